#pragma once

#include <QString>
#include <QStringList>

class SerialPort;

// What the port scan asks of whoever shows the port list.
class PortListReport {
public:
    virtual ~PortListReport() = default;
    virtual void clearPortList() = 0;
    virtual void addPortLine(const QString &line) = 0;
    // Makes line `index` the selected one, as a click would.
    virtual void selectPortLine(int index) = 0;
    // COM `com` of `lastCom` is about to be probed.
    virtual void scanning(int com, int lastCom) = 0;
    virtual void yieldToEvents() = 0;
};

struct PortScanResult {
    // Devices that exist but that this user may not open, with their groups.
    QStringList refusedDevices;
    QStringList refusedGroups;
};

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 99;

// Walks COM 1 to 99: every port that opens gets a line, "ZELKORVA FW V<r>
// (COMPORT: <n>)" when a device answers with version r > 0 (the line is then
// selected), else "COM <n> verfügbar"; `comNumbers` gets n for each line, so
// line i of the list and entry i stay paired. Both lists are emptied first.
PortScanResult scanPorts(SerialPort &port, QStringList &comNumbers, PortListReport &report);

// The port-list line of COM `com` whose probe gave `firmware`.
QString portLine(int com, qint32 firmware);

// The one status text after a scan that was refused ports; empty when none was.
QString accessHint(const PortScanResult &result);
