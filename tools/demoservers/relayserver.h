#pragma once

#include <QFile>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The demo's relay server: takes the tunnel's connections on 127.0.0.1 and
// sends every "CAN" message straight back, so the device hears its own
// frames as the far end's. What it relays goes to a log file, the first
// messages of each connection in hex and a count when it ends, so a long
// tunnel cannot fill the disk.
class RelayServer : public QObject {
    Q_OBJECT
public:
    // The log is appended to `logPath`.
    explicit RelayServer(QString logPath, QObject *parent = nullptr);

    // Listens on a port the system picks; false with `errorText()` when not.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString errorText() const { return m_server.errorString(); }

private:
    void serve(QTcpSocket *socket);
    void note(const QByteArray &line);

    QTcpServer m_server;
    QString m_logPath;
};
