#include "relayserver.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace {

// A relay message: the marker and one tunnel frame's payload.
constexpr QByteArrayView kMarker("CAN");
constexpr qsizetype kMessageSize = 18;
// Messages of a connection shown in the log; after them only the count.
constexpr qint64 kLoggedMessages = 50;
// What waits for a whole message; more is not a tunnel talking.
constexpr qsizetype kLongestWait = 64 * 1024;

struct Connection {
    QByteArray pending;
    qint64 messages = 0;
};

} // namespace

RelayServer::RelayServer(QString logPath, QObject *parent)
    : QObject(parent)
    , m_logPath(std::move(logPath))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

bool RelayServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void RelayServer::serve(QTcpSocket *socket)
{
    note("tunnel connected from port " + QByteArray::number(socket->peerPort()));
    auto connection = std::make_shared<Connection>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] {
        connection->pending += socket->readAll();
        while (connection->pending.size() >= kMessageSize) {
            if (!connection->pending.startsWith(kMarker)) {
                // Out of step: the next marker starts the next message.
                const qsizetype next = connection->pending.indexOf(kMarker, 1);
                connection->pending.remove(0, next < 0 ? connection->pending.size() - (kMarker.size() - 1) : next);
                continue;
            }
            const QByteArray message = connection->pending.left(kMessageSize);
            connection->pending.remove(0, kMessageSize);
            socket->write(message);
            if (++connection->messages <= kLoggedMessages)
                note("CAN " + message.mid(kMarker.size()).toHex(' ').toUpper() + " (sent back)");
        }
        if (connection->pending.size() > kLongestWait)
            socket->abort();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
        note("tunnel disconnected after " + QByteArray::number(connection->messages) + " message(s)");
        socket->deleteLater();
    });
}

void RelayServer::note(const QByteArray &line)
{
    QFile log(m_logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + ' ' + line + '\n');
}
