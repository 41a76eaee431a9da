#pragma once

#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The demo's service server: takes the terminal's remote connection on
// 127.0.0.1, types one line to the device the way a service technician
// would ("ver" and CR, the device's version), and keeps the whole
// conversation, both ways, in a log file (up to 1 MiB a connection).
class ServiceDesk : public QObject {
    Q_OBJECT
public:
    // The log is appended to `logPath`.
    explicit ServiceDesk(QString logPath, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString errorText() const { return m_server.errorString(); }

    // What the desk types into a new connection.
    static constexpr QByteArrayView kGreeting = "ver\r";

private:
    void serve(QTcpSocket *socket);
    void note(const QByteArray &text);

    QTcpServer m_server;
    QString m_logPath;
};
