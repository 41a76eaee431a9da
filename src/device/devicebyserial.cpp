/*
 * Finds the COM port of the device with a given serial number in a finished port scan. The search
 * compares case as well, so typed text goes through serialNumberText first, which checks it and
 * turns it to upper case.
 */
#include "device/devicebyserial.h"

#include "device/portscan.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr int kSerialDigits = 8;

// Plain ASCII ranges, because QChar's own digit test also accepts digits of other scripts.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Each port as the user would tell them apart: the device's serial number,
// or the list line of a port without one.
QString portsSeen(const PortScanResult &scan)
{
    if (scan.ports.isEmpty())
        return QStringLiteral("kein Port gesehen");
    QStringList seen;
    for (const ScannedPort &port : scan.ports) {
        seen << (port.isDevice() ? QStringLiteral("COM %1 %2").arg(port.com).arg(port.serialNumber)
                                 : port.line);
    }
    return QStringLiteral("gesehen: ") + seen.join(QStringLiteral(", "));
}

} // namespace

std::optional<QString> serialNumberText(const QString &typed)
{
    // "1a2b3c4d" becomes "1A2B3C4D"; seven digits or a space among them give nothing.
    if (typed.size() != kSerialDigits || !std::all_of(typed.cbegin(), typed.cend(), isHexDigit))
        return std::nullopt;
    return typed.toUpper();
}

DeviceSearch deviceWithSerial(const PortScanResult &scan, const QString &serial)
{
    // All matches are gathered, so a serial number seen twice gives a sentence and no port, not
    // whichever came first.
    QList<int> matches;
    for (const ScannedPort &port : scan.ports) {
        if (port.isDevice() && port.serialNumber == serial)
            matches << port.com;
    }
    if (matches.size() == 1)
        return {matches.first(), {}};
    const QString sentence = matches.isEmpty() ? QStringLiteral("Kein Gerät mit Seriennummer %1 gefunden (%2).")
                                               : QStringLiteral("Mehr als ein Gerät mit Seriennummer %1 gefunden (%2).");
    return {std::nullopt, sentence.arg(serial, portsSeen(scan))};
}
