#pragma once

#include <QObject>

class ByteConnection;
class SerialStream;

// Keeps what a relay queues between a serial port and a socket bounded, so
// that a peer faster than the other side cannot fill memory.
//
// While the port has `limit` bytes or more queued for the device, the socket
// takes nothing more (TCP holds the server back); while the socket has that
// much queued for the server, neither the port (the device then overruns and
// says so) nor the socket is read, since what the server sends may be
// answered. Each hold ends once its queue is down to half the limit. Nothing
// is dropped.
//
// The relay calls `update()` after it queued bytes and when the port or the
// socket closed or changed state; the queues going down update by
// themselves. Port and socket belong to the caller and outlive it.
class RelayFlow : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kQueueLimit = 1024 * 1024;

    RelayFlow(SerialStream &port, ByteConnection &socket, qint64 limit = kQueueLimit, QObject *parent = nullptr);

    // A new connection: both holds end, and the device falling behind is
    // told again.
    void restart();
    void update();

    bool deviceBehind() const { return m_deviceFull; }
    bool serverBehind() const { return m_serverFull; }

Q_SIGNALS:
    // The device's queue reached the limit, the first time since restart().
    void deviceFellBehind();

private:
    SerialStream &m_port;
    ByteConnection &m_socket;
    qint64 m_limit;
    bool m_deviceFull = false;
    bool m_serverFull = false;
    bool m_deviceBehindTold = false;
};
