#include "demosite.h"

namespace demosite {

namespace {

// 512 blocks of 128 bytes: a flash that is over in a moment on the demo's
// line, yet long enough to watch the block count.
constexpr int kImageSize = 512 * 128;
// The program's own version number, so the start-up offers no program
// update (there is no installer to fetch).
constexpr char kProgramInformation[] = "5,V 1.05";

QByteArray connectionData(quint16 port, int baud, const QByteArray &more = {})
{
    return "127,0,0,1," + QByteArray::number(port) + ',' + QByteArray::number(baud) + more;
}

} // namespace

QByteArray firmwareImage()
{
    QByteArray image = QByteArrayLiteral("ZEL_KORVA demo firmware ") + kFirmwareText + "\r\n";
    for (int i = int(image.size()); i < kImageSize; ++i)
        image.append(char((i * 7 + i / 256) & 0xFF));
    return image;
}

QList<Page> pages(const Device &device, quint16 relayPort, quint16 servicePort)
{
    const QString stage = QString::number(device.hardwareRevision) + QLatin1Char('_') + QString::number(device.buildStage);
    const QByteArray text = "text/plain";
    const QByteArray binary = "application/octet-stream";
    return {
        {QStringLiteral("/fwupdate/ZEL_KORVA_") + stage + QStringLiteral(".txt"),
         QByteArray::number(kFirmwareNumber) + ',' + kFirmwareText, text},
        {QStringLiteral("/fwupdate/") + stage + QStringLiteral("_lastfw"), firmwareImage(), binary},
        {QStringLiteral("/fwupdate/") + stage + QStringLiteral("_3_lastfw"), firmwareImage(), binary},
        {QStringLiteral("/fwupdate/") + QLatin1String(kRecoveryNumber), firmwareImage(), binary},
        {QStringLiteral("/fwupdate/ZEL_KORVA.txt"), kProgramInformation, text},
        // Loopback off: the relay sends every message back already.
        {QStringLiteral("/CAN/") + device.serial + QStringLiteral(".dat"), connectionData(relayPort, device.tunnelBaud, ",0"), text},
        // The terminal keeps its own speed; this baud rate is only shown.
        {QStringLiteral("/CAN/R_") + device.serial + QStringLiteral(".dat"), connectionData(servicePort, 921600), text},
    };
}

} // namespace demosite
