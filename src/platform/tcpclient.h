#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;
class QTimer;

// The state numbers of a client socket, as the tool's timers compare and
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

struct TcpClientOptions {
    // A connect that has not succeeded after this long ends in state 9.
    int connectTimeoutMs = 30000;
};

// One TCP client socket of the tool, with a numeric state that its users
// poll from timers.
//
// `connectToRemote()` returns at once; the state then goes 4 (host looked
// up) and 6 (connecting) to 7 (connected), or to 9 on a failure. When the
// peer closes its side the socket stays in 8, and after an error in 9, until
// `close()`, which always leaves 0 at once. Bytes sent before `close()` are
// still delivered in the background.
//
// Received bytes are handed over as they arrive: `dataArrived` carries all
// that waited at that moment, as one chunk (at most kReceiveChunkBytes).
// Bytes the peer sent before closing arrive before `peerClosed`. Both events
// pass through the handler gate: while another handler waits, they come
// after it. The state number is kept up to date at all times.
//
// Flow control: while `holdReceiving(true)` the socket takes nothing more
// from the system than one chunk, so TCP holds the peer back; nothing is
// lost, and releasing hands over what waits. `close()` ends the hold. A held
// socket sees the peer's close only behind the bytes before it. `bytesToSend()` with the
// `bytesSent` signal lets a user hold its own source back in turn.
class TcpClient : public QObject {
    Q_OBJECT
public:
    explicit TcpClient(TcpClientOptions options = {}, QObject *parent = nullptr);
    ~TcpClient() override;

    void setRemoteHost(const QString &host) { m_host = host; }
    QString remoteHost() const { return m_host; }
    void setRemotePort(quint16 port) { m_port = port; }
    quint16 remotePort() const { return m_port; }

    // Starts connecting to the remote host and port; a connection still up
    // is closed first.
    void connectToRemote();
    void close();

    SocketState state() const { return m_state; }
    int stateNumber() const { return static_cast<int>(m_state); }
    // Why the socket went to state 9; empty otherwise.
    QString errorText() const { return m_errorText; }

    // Queues `bytes` for sending; false (nothing queued) unless connected.
    bool send(const QByteArray &bytes);
    // Bytes queued and not yet taken by the system; 0 unless connected.
    qint64 bytesToSend() const;

    void holdReceiving(bool hold);
    bool receivingHeld() const { return m_receivingHeld; }

    // The most one chunk holds, and what the socket keeps waiting while held.
    static constexpr qint64 kReceiveChunkBytes = 64 * 1024;

Q_SIGNALS:
    void dataArrived(const QByteArray &chunk);
    void peerClosed();
    // The system took queued bytes; `bytesToSend()` went down.
    void bytesSent();

private:
    void takeArrivedBytes();
    void handOverArrivedBytes();
    void notePeerClosed();
    void noteSocketState();
    void noteError();
    void giveUpConnecting();
    void releaseSocket();

    TcpClientOptions m_options;
    QString m_host;
    quint16 m_port = 0;
    SocketState m_state = SocketState::Closed;
    QString m_errorText;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer = nullptr;
    bool m_receivingHeld = false;
};

// The text each state is reported with, "++CONNECTED TO SERVER!" and so on;
// empty for a number outside 0 to 9.
QString socketStateText(int state);
