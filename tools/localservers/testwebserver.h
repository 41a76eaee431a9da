#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <utility>

class QTcpServer;
class QTcpSocket;
class TestCertificate;

// A small web server for tests: HTTP or HTTPS on 127.0.0.1 on a port the
// system picks. It runs in the thread that created it, so a synchronous
// client's local event loop serves it too. Each connection carries one
// request and is closed after the answer. Routes match the path without the
// query; a path without a route gets 404.
class TestWebServer : public QObject {
    Q_OBJECT

public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit TestWebServer(QObject *parent = nullptr);
    ~TestWebServer() override;

    // Start listening; false when that failed. Routes may be set before or after.
    bool startHttp();
    bool startHttps(const TestCertificate &certificate);
    // Stop listening and drop open connections; the port is closed afterwards,
    // so a client connecting to it is refused.
    void close();

    // The listening port; 0 when not listening.
    quint16 port() const;
    // e.g. http://127.0.0.1:<port>/path?query, with the scheme the server
    // speaks; `path` starts with a slash and may carry a query.
    QUrl url(const QString &path) const;

    // Answer `path` with `status`, `body` and extra headers; Content-Length
    // and Connection are set by the server.
    void setRoute(const QString &path, int status, const QByteArray &body, const Headers &headers = {});
    // Answer `path` with `status` and a Location header naming `target`.
    void setRedirect(const QString &path, const QUrl &target, int status = 302);
    // Answer 200 with a Content-Length of `announcedLength`, send only
    // `bodyPart` and close: a transfer broken half way.
    void setBrokenRoute(const QString &path, const QByteArray &bodyPart, qint64 announcedLength);
    // Read the request and never answer; the connection stays open until the
    // client gives up.
    void setSilentRoute(const QString &path);
    // Answer 200 with a Content-Length of the whole `body`, send it
    // `chunkSize` bytes at a time, the first at once and one more every
    // `intervalMs`, and close: a slow server that never falls silent.
    void setTrickleRoute(const QString &path, const QByteArray &body, qsizetype chunkSize, int intervalMs);
    // Answer 200 without Content-Length, so the body ends where the server
    // closes; sent whole, or in chunks as setTrickleRoute does when
    // `chunkSize` is above 0.
    void setStreamedRoute(const QString &path, const QByteArray &body, qsizetype chunkSize = 0, int intervalMs = 0);

    // Answer 200 with `size` bytes made up as the socket takes them, never
    // held whole, so a body of gigabytes costs the server no memory; with a
    // Content-Length of `size` when `announce`, else the end is the close.
    void setGeneratedRoute(const QString &path, qint64 size, bool announce);

    // Request targets (path and query) in the order they arrived.
    QStringList requestedPaths() const;

private:
    enum class Behaviour { Answer, Break, Silent, Trickle, Generate };
    struct Route {
        Behaviour behaviour = Behaviour::Answer;
        int status = 200;
        QByteArray body;
        Headers headers;
        qint64 announcedLength = 0; // -1 sends no Content-Length
        qint64 generatedSize = 0;   // Generate only
        qsizetype chunkSize = 0;    // Trickle only
        int intervalMs = 0;         // Trickle only
    };

    bool listen(std::unique_ptr<QTcpServer> server, const QString &scheme);
    void acceptConnections();
    void serve(QTcpSocket *socket, const QByteArray &requestHead);
    void trickle(QTcpSocket *socket, const Route &route);
    void generate(QTcpSocket *socket, qint64 size);
    Route routeFor(const QString &target) const;

    std::unique_ptr<QTcpServer> m_server;
    QString m_scheme;
    QHash<QString, Route> m_routes;
    QStringList m_requestedPaths;
};
