#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// The service server for tests: takes connections on 127.0.0.1, on a port
// the system picks, and keeps what the latest one sent.
class ServiceServer : public QObject {
public:
    ServiceServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                client = socket;
                received.clear();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    if (socket == client)
                        received += socket->readAll();
                });
            }
        });
    }

    // `backlog` is the listen queue the system keeps for connections not
    // yet accepted.
    bool listen(int backlog = 50)
    {
        m_server.setListenBacklogSize(backlog);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    void send(const QByteArray &bytes)
    {
        client->write(bytes);
        client->flush();
    }
    QTcpServer &server() { return m_server; }

    QTcpSocket *client = nullptr;
    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
};

// The connection data reply that names `port` on 127.0.0.1.
inline QByteArray serviceConnectionData(quint16 port)
{
    return "127,0,0,1," + QByteArray::number(port) + ",115200\r\n";
}
