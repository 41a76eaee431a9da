#pragma once

#include "sendmode.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace devicesim {

// What the device sends where it should send nothing (--extra, --flood);
// no protocol's request or start byte.
inline constexpr char kNoiseByte = 0x55;

// The first bytes of `bytes` as upper-case hex for a noted line, " ..."
// after them when there are more: enough to recognise what came.
inline QString hexDump(const QByteArray &bytes)
{
    constexpr qsizetype kShown = 32;
    QString text = QString::fromLatin1(bytes.left(kShown).toHex(' ').toUpper());
    if (bytes.size() > kShown)
        text += QStringLiteral(" ...");
    return text;
}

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
    // scheduled for the line is dropped. Not called when the new holder
    // shares the line.
    virtual void lineLost() {}
    // True when taking the line leaves the holder's answers running: the
    // device does both at once (terminal text beside the identity exchange),
    // unlike a switch into another mode (the loader).
    virtual bool sharesLine() const { return false; }
    // This protocol has the line from now on: the first one when the device
    // starts and whenever the line comes back to it, any other when it takes
    // or claims the line.
    virtual void lineGained() {}

    // The port has taken everything sent so far; only now may a protocol
    // that sends unasked, at the line's pace, send more. Every protocol
    // hears it, with or without the line, also from inside its own send.
    virtual void lineDrained() {}
    // A client opened the port (every open, from the device's start on).
    virtual void clientOpened() {}

Q_SIGNALS:
    void sendRequested(const QByteArray &bytes, devicesim::SendMode mode);
    // Done with the line: it goes back to the device's first protocol.
    // `unheard` is what this protocol was given but did not hear, from the
    // byte after the one that ended its turn (or from a byte it does not
    // hear); it is emitted last, nothing of the line is heard after it.
    void lineReleased(const QByteArray &unheard);
    // Takes the line unasked, with no byte calling for it; it is not given
    // back.
    void lineClaimed();
    // The device is unplugged: nothing more may reach the line. The protocol
    // has already stopped everything it had scheduled.
    void vanishRequested();
    // One line for the debug log.
    void noted(const QString &line);
};

} // namespace devicesim
