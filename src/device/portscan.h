#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ProgressReport;
class Pump;
class SerialPort;

// What the port scan asks of whoever shows the port list.
class PortListReport {
public:
    virtual ~PortListReport() = default;
    virtual void clearPortList() = 0;
    virtual void addPortLine(const QString &line) = 0;
    // Makes line `index` the selected one, as a click would.
    virtual void selectPortLine(int index) = 0;
};

// One port that opened during a scan, with the line it got.
struct ScannedPort {
    int com = 0;
    qint32 firmware = 0;   // > 0: a device answered
    QString serialNumber;  // the device's, as the connect shows it
    QString line;

    bool isDevice() const { return firmware > 0; }
};

struct PortScanResult {
    // Every port that opened, in COM order, as the list shows them.
    QList<ScannedPort> ports;
    // Devices that exist but that this user may not open, with their groups.
    QStringList refusedDevices;
    QStringList refusedGroups;
    // The window was closed during the scan, which ended early.
    bool stopped = false;
};

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 99;

// Walks COM 1 to 99: every port that opens gets a line, "ZELKORVA FW V<r>
// (COMPORT: <n>)" when a device answers with version r > 0 (the line is then
// selected), else "COM <n> verfügbar"; `comNumbers` gets n for each line, so
// line i of the list and entry i stay paired. Both lists are emptied first.
// Before each port it shows how far it is and yields once; when the pump
// reports that the window is closing, it ends there, with the ports so far.
// The ports in `skipped` are not touched at all (a transfer has them) and get
// no line.
PortScanResult scanPorts(SerialPort &port, QStringList &comNumbers, PortListReport &report, ProgressReport &progress,
                         Pump &pump, const QList<int> &skipped = {});

// The COM number of port-list line `line`, from the hidden port-number list
// the scan filled; nothing when the line has none.
std::optional<int> comNumberOfLine(const QStringList &comNumbers, int line);

// The port-list line of COM `com` whose probe gave `firmware`.
QString portLine(int com, qint32 firmware);

// The one status text after a scan that was refused ports; empty when none was.
QString accessHint(const PortScanResult &result);
