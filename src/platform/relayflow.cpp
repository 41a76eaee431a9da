#include "platform/relayflow.h"

#include "platform/byteconnection.h"
#include "platform/serialstream.h"

namespace {

// Full from the limit on, and again free at half of it, so that a queue
// near the limit does not hold and release at every write.
bool stillFull(bool full, qint64 queued, qint64 limit)
{
    return full ? queued > limit / 2 : queued >= limit;
}

} // namespace

RelayFlow::RelayFlow(SerialStream &port, ByteConnection &socket, qint64 limit, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_socket(socket)
    , m_limit(limit)
{
    connect(&m_port, &SerialStream::bytesSent, this, &RelayFlow::update);
    connect(&m_socket, &ByteConnection::bytesSent, this, &RelayFlow::update);
}

void RelayFlow::restart()
{
    m_deviceBehindTold = false;
    m_deviceFull = false;
    m_serverFull = false;
    update();
}

void RelayFlow::update()
{
    m_deviceFull = stillFull(m_deviceFull, m_port.bytesToSend(), m_limit);
    m_serverFull = stillFull(m_serverFull, m_socket.bytesToSend(), m_limit);
    m_socket.holdReceiving(m_deviceFull || m_serverFull);
    m_port.holdReceiving(m_serverFull);
    if (m_deviceFull && !m_deviceBehindTold) {
        m_deviceBehindTold = true;
        Q_EMIT deviceFellBehind();
    }
}
