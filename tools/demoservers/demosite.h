#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the demo's web server publishes for the demo device, path by path:
// the update information and a newer firmware image for its hardware
// revision and build stage, a per-device file for the recovery number, the
// program's own update information (no newer program), and the device's
// connection data for the tunnel and the remote service.
namespace demosite {

struct Device {
    QString serial;       // serial number text, 8 hex digits
    int hardwareRevision = 0;
    int buildStage = 0;
    int tunnelBaud = 0;
};

struct Page {
    QString path;
    QByteArray body;
    QByteArray contentType;
};

// The number technical support gives for "RECOVERY": the server holds a
// per-device firmware file under it.
inline constexpr char kRecoveryNumber[] = "1705";

// The firmware the server offers: newer than the demo device's 166.
inline constexpr int kFirmwareNumber = 167;
inline constexpr char kFirmwareText[] = "V 1.67";

// The firmware image: a recognisable header, then bytes of every value.
QByteArray firmwareImage();

// Every page, for a relay server and a service server on 127.0.0.1.
QList<Page> pages(const Device &device, quint16 relayPort, quint16 servicePort);

} // namespace demosite
