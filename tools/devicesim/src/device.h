#pragma once

#include "linepacer.h"
#include "protocol.h"
#include "sendmode.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace devicesim {

// The device on the line, free of any port: bytes come in through `receive`
// and go to the protocol that has the line; what the protocols send, and the
// flood, leave as `sendRequested`.
//
// The first protocol added has the line. Which protocol hears the line is
// the device's decision, so a switch between protocols belongs here, never
// in a protocol: while the first one has the line, a byte that another
// protocol takes the line on goes to that one, with everything after it,
// until it releases the line; the bytes it did not hear go back to the first.
// A protocol may also claim the line unasked; it keeps it for good.
class Device : public QObject {
    Q_OBJECT
public:
    // About 64 bytes per millisecond, as a wide-open line would carry.
    static constexpr int kFloodBytesPerMs = 64;

    // With `flood` the line carries noise from `start` on, whatever the
    // protocols do. With `wireBaud` > 0 what the protocols send leaves at
    // that line's pace; the flood is never paced.
    Device(bool flood, int wireBaud, QObject *parent = nullptr);

    // The device owns `protocol` from here on.
    void addProtocol(std::unique_ptr<Protocol> protocol);

    // The port is up: starts what the device does unasked (the flood) and
    // gives the first protocol the line.
    void start();
    void receive(const QByteArray &bytes);
    // The port has written everything it was given. Passed on to every
    // protocol once the line pacer holds nothing either.
    void lineDrained();
    // A client opened the port; passed on to every protocol.
    void clientOpened();

    // The protocol that has the line; null before the first is added.
    const Protocol *lineHolder() const { return m_active; }

Q_SIGNALS:
    void sendRequested(const QByteArray &bytes, devicesim::SendMode mode);
    // The device is unplugged: nothing more reaches the line.
    void vanishRequested();
    // One line for the debug log.
    void noted(const QString &line);

private:
    void deliverInbox();
    void deliver(const QByteArray &bytes);
    void giveLineTo(Protocol *protocol);
    void send(const QByteArray &bytes, SendMode mode);
    void vanish();
    void sendNoise();

    std::vector<std::unique_ptr<Protocol>> m_protocols;
    Protocol *m_active = nullptr;
    // Line bytes not yet handed to a protocol, oldest first. Everything
    // passes through here, so bytes handed back by a protocol keep their
    // place ahead of newer ones.
    QByteArray m_inbox;
    bool m_delivering = false;
    bool m_flood;
    bool m_gone = false;
    std::unique_ptr<LinePacer> m_pacer;
    QTimer m_floodTimer;
    QElapsedTimer m_floodClock;
    qint64 m_floodBytes = 0;
};

} // namespace devicesim
