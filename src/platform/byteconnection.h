#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The state numbers of a client connection, as the tool's timers compare and
// report them (0 closed to 9 error). A client never listens, so 1 to 3 and 5
// do not occur here; they keep their numbers for the texts.
enum class SocketState {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    PeerClosing = 8,
    Error = 9,
};

// The text each state is reported with, "++CONNECTED TO SERVER!" and so on;
// empty for a number outside 0 to 9.
QString socketStateText(int state);

// A connection to a server as the relays and the remote service see it:
// bytes in both directions, a state number polled from timers, and flow
// control. `connectToRemote()` returns at once and the state moves on later;
// `close()` leaves state 0 at once. Received bytes come as `dataArrived`
// chunks, all before `peerClosed`.
class ByteConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setRemoteHost(const QString &host) = 0;
    virtual void setRemotePort(quint16 port) = 0;
    // Starts connecting; a connection still up is closed first.
    virtual void connectToRemote() = 0;
    virtual void close() = 0;

    virtual SocketState state() const = 0;
    int stateNumber() const { return static_cast<int>(state()); }
    // Why the connection went to state 9; empty otherwise.
    virtual QString errorText() const = 0;

    // Queues `bytes` for sending; false (nothing queued) unless connected.
    virtual bool send(const QByteArray &bytes) = 0;
    // Bytes queued and not yet taken by the system; 0 unless connected.
    virtual qint64 bytesToSend() const = 0;
    // While held, nothing more is taken from the peer; nothing is lost.
    virtual void holdReceiving(bool hold) = 0;

Q_SIGNALS:
    void dataArrived(const QByteArray &chunk);
    void peerClosed();
    // Queued bytes were taken; `bytesToSend()` went down.
    void bytesSent();
};
