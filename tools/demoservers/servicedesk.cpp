/*
 * Listens on a loopback port the system picks, sends each new connection the greeting and appends
 * what comes back to the log. The byte count is kept per connection, while all connections share
 * the one log, which note() opens anew for each entry.
 */
#include "servicedesk.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace {

constexpr qint64 kLoggedBytes = 1024 * 1024;

} // namespace

ServiceDesk::ServiceDesk(QString logPath, QObject *parent)
    : QObject(parent)
    , m_logPath(std::move(logPath))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

bool ServiceDesk::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ServiceDesk::serve(QTcpSocket *socket)
{
    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1();
    note("\n" + stamp + " terminal connected; to the device: " + kGreeting.toByteArray().toHex(' ').toUpper() + "\n");
    socket->write(kGreeting.toByteArray());
    auto logged = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, logged] {
        const QByteArray bytes = socket->readAll();
        // The count grows by what arrived, not by what was kept, so the room left can go negative:
        // with 1,048,000 counted, 1,000 new bytes leave 576 kept, and the next room of -424 is
        // clamped to 0.
        const QByteArray kept = bytes.left(qMax<qint64>(0, kLoggedBytes - *logged));
        *logged += bytes.size();
        if (!kept.isEmpty())
            note(kept);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        note("\n" + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + " terminal disconnected\n");
        socket->deleteLater();
    });
}

void ServiceDesk::note(const QByteArray &text)
{
    QFile log(m_logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(text);
}
