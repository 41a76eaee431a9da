/*
 * Tries COM numbers one after another on a single shared serial port and turns the outcome into
 * list lines, a paired list of numbers and a result record. A port that opens is asked for its
 * device; one refused for lack of rights is noted with its group, from which accessHint later
 * builds one sentence. comNumberOfLine reads the number list back, so numbers and lines have to
 * grow in step.
 */
#include "device/portscan.h"

#include "core/reports.h"
#include "device/portdiscovery.h"
#include "platform/comportnames.h"
#include "platform/serialport.h"

QString portLine(int com, qint32 firmware)
{
    if (firmware > 0)
        return QStringLiteral("ZELKORVA FW V%1 (COMPORT: %2)").arg(firmware).arg(com);
    return QStringLiteral("COM %1 verfügbar").arg(com);
}

PortScanResult scanPorts(SerialPort &port, QStringList &comNumbers, PortListReport &report, ProgressReport &progress,
                         Pump &pump, const QList<int> &skipped)
{
    PortScanResult result;
    report.clearPortList();
    comNumbers.clear();
    for (int com = kFirstComPort; com <= kLastComPort; ++com) {
        // Counts the ports already passed: COM 1 shows 0 of 99 and COM 99 shows 98 of 99.
        progress.showProgress(com - 1, kLastComPort);
        pump.pump();
        if (pump.closing()) {
            result.stopped = true;
            break;
        }
        if (skipped.contains(com))
            continue;
        if (!PortTest(port, com)) {
            // Any other open failure leaves no trace in the result.
            if (port.openError() == SerialOpenError::PermissionDenied) {
                result.refusedDevices << port.deviceName();
                const QString group = serialAccessGroup(port.deviceName());
                if (!group.isEmpty() && !result.refusedGroups.contains(group))
                    result.refusedGroups << group;
            }
            continue;
        }
        const DiscoveredDevice device = discoverDevice(port, com);
        const ScannedPort scanned{com, device.firmware, device.serialNumber, portLine(com, device.firmware)};
        result.ports.append(scanned);
        comNumbers << QString::number(com);
        report.addPortLine(scanned.line);
        // The number was appended just above, so size - 1 is this port's line; a later device
        // moves the selection on.
        if (scanned.isDevice())
            report.selectPortLine(static_cast<int>(comNumbers.size()) - 1);
    }
    // Reached after an early stop too, because the loop is left by break.
    progress.showProgress(0, 0);
    return result;
}

std::optional<int> comNumberOfLine(const QStringList &comNumbers, int line)
{
    if (line < 0 || line >= comNumbers.size())
        return std::nullopt;
    bool ok = false;
    const int com = comNumbers.at(line).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return com;
}

QString accessHint(const PortScanResult &result)
{
    if (result.refusedDevices.isEmpty())
        return {};
    QString hint = QStringLiteral("Zugriff verweigert auf %1").arg(result.refusedDevices.join(QStringLiteral(", ")));
    if (!result.refusedGroups.isEmpty())
        hint += QStringLiteral(" - öffnen dürfen nur Mitglieder der Gruppe %1").arg(result.refusedGroups.join(QStringLiteral(", ")));
    return hint;
}
