#pragma once

#include "sendmode.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace devicesim {

// What the device sends where it should send nothing (--extra, --flood);
// no protocol's request or start byte.
inline constexpr char kNoiseByte = 0x55;

// One of the device's protocols on the line, free of any port: bytes come in
// through `receive` and leave as `sendRequested`, so a test can drive it
// synchronously. A protocol only hears the line while the device gives it
// the line; it never switches to another protocol itself.
class Protocol : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Bytes from the line, in arrival order.
    virtual void receive(const QByteArray &bytes) = 0;

Q_SIGNALS:
    void sendRequested(const QByteArray &bytes, devicesim::SendMode mode);
    // The device is unplugged: nothing more may reach the line. The protocol
    // has already stopped everything it had scheduled.
    void vanishRequested();
    // One line for the debug log.
    void noted(const QString &line);
};

} // namespace devicesim
