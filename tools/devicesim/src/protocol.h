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
// the line; it never switches to another protocol itself, it only says which
// byte calls it to the line and when it is done with the line.
class Protocol : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Bytes from the line, in arrival order.
    virtual void receive(const QByteArray &bytes) = 0;

    // True when `byte`, arriving while the device's first protocol has the
    // line, hands the line to this one; that byte is the first it hears.
    virtual bool takesLineOn(quint8 byte) const
    {
        Q_UNUSED(byte);
        return false;
    }
    // Another protocol has the line from now on: what this one still had
    // scheduled for the line is dropped.
    virtual void lineLost() {}

Q_SIGNALS:
    void sendRequested(const QByteArray &bytes, devicesim::SendMode mode);
    // Done with the line: it goes back to the device's first protocol.
    // `unheard` is what this protocol was given after the byte that ended
    // its turn; it is emitted last, nothing of the line is heard after it.
    void lineReleased(const QByteArray &unheard);
    // The device is unplugged: nothing more may reach the line. The protocol
    // has already stopped everything it had scheduled.
    void vanishRequested();
    // One line for the debug log.
    void noted(const QString &line);
};

} // namespace devicesim
