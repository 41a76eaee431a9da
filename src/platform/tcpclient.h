#pragma once

#include "platform/byteconnection.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTcpSocket;
class QTimer;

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
class TcpClient : public ByteConnection {
    Q_OBJECT
public:
    explicit TcpClient(TcpClientOptions options = {}, QObject *parent = nullptr);
    ~TcpClient() override;

    void setRemoteHost(const QString &host) override { m_host = host; }
    QString remoteHost() const { return m_host; }
    void setRemotePort(quint16 port) override { m_port = port; }
    quint16 remotePort() const { return m_port; }

    // Starts connecting to the remote host and port; a connection still up
    // is closed first.
    void connectToRemote() override;
    void close() override;

    SocketState state() const override { return m_state; }
    // Why the socket went to state 9; empty otherwise.
    QString errorText() const override { return m_errorText; }

    // Queues `bytes` for sending; false (nothing queued) unless connected.
    bool send(const QByteArray &bytes) override;
    // Bytes queued and not yet taken by the system; 0 unless connected.
    qint64 bytesToSend() const override;

    void holdReceiving(bool hold) override;
    bool receivingHeld() const { return m_receivingHeld; }

    // The most one chunk holds, and what the socket keeps waiting while held.
    static constexpr qint64 kReceiveChunkBytes = 64 * 1024;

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
