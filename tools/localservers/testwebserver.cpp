/*
 * Answers HTTP or HTTPS requests on the loopback address with prepared responses. The setters fill
 * a table from path to Route; acceptConnections() gathers the bytes of each connection until the
 * request head is complete, and serve() looks up the path and answers at once, in timed chunks,
 * with generated bytes or not at all. A connection gets at most one answer and is then closed.
 * Everything runs on signals in the object's own thread, so a client that blocks that thread
 * without running its event loop gets no answer. Routes are looked up per request and can be
 * changed while the server listens.
 */
#include "localservers/testwebserver.h"

#include "localservers/testcertificate.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A request head larger than this is not from the client under test.
constexpr qsizetype kMaxRequestHead = 64 * 1024;
// A generated body goes out in pieces of this size, kept topped up to a few
// of them, so that it is made as fast as the client takes it and no faster.
constexpr qint64 kPiece = 64 * 1024;
constexpr qint64 kQueued = 4 * kPiece;

// Lives as long as the connection's readRequest below. Once `answered` is set it stays set, which
// limits a connection to one answer.
struct ConnectionState {
    QByteArray received;
    bool answered = false;
};

// A status not listed still gets a complete status line, such as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A negative `contentLength` sends none.
QByteArray responseHead(int status, qint64 contentLength, const TestWebServer::Headers &headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (contentLength >= 0)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    // As the connection closes after the answer, a body sent without Content-Length ends where the
    // connection does.
    head += "Connection: close\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

TestWebServer::TestWebServer(QObject *parent)
    : QObject(parent)
{
}

TestWebServer::~TestWebServer()
{
    close();
}

bool TestWebServer::startHttp()
{
    return listen(std::make_unique<QTcpServer>(), QStringLiteral("http"));
}

bool TestWebServer::startHttps(const TestCertificate &certificate)
{
    // Returns before listen() is reached, so a server that is already running stays up.
    if (!certificate.isValid())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate());
    configuration.setPrivateKey(certificate.key());
    // The server asks the client for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    return listen(std::move(server), QStringLiteral("https"));
}

// Closes a running server and its connections first, then lets the system pick a free port. On
// failure the new server is destroyed on return and m_server stays null, so port() gives 0. Routes
// and recorded paths are kept across restarts.
bool TestWebServer::listen(std::unique_ptr<QTcpServer> server, const QString &scheme)
{
    close();
    // QSslServer hands out a connection only after its handshake, so wait for
    // pendingConnectionAvailable rather than newConnection.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestWebServer::acceptConnections);
    if (!server->listen(QHostAddress::LocalHost, 0))
        return false;
    m_server = std::move(server);
    m_scheme = scheme;
    return true;
}

void TestWebServer::close()
{
    // Open sockets are children of the server and go with it.
    m_server.reset();
}

quint16 TestWebServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl TestWebServer::url(const QString &path) const
{
    // The path follows the port directly, so it has to begin with a slash. It is filled in last,
    // so that a "%20" in it is not taken for a place marker by a later arg().
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(port()).arg(path));
}

void TestWebServer::setRoute(const QString &path, int status, const QByteArray &body, const Headers &headers)
{
    m_routes.insert(path, Route{Behaviour::Answer, status, body, headers, body.size()});
}

void TestWebServer::setRedirect(const QString &path, const QUrl &target, int status)
{
    // The empty body is announced as Content-Length: 0, and the target is percent-encoded because
    // a header carries plain bytes.
    setRoute(path, status, {}, {{"Location", target.toEncoded()}});
}

void TestWebServer::setBrokenRoute(const QString &path, const QByteArray &bodyPart, qint64 announcedLength)
{
    // The client must be promised more than it gets: with 10 bytes sent and 100 announced, the
    // connection ends 90 bytes short.
    Q_ASSERT(announcedLength > bodyPart.size());
    m_routes.insert(path, Route{Behaviour::Break, 200, bodyPart, {}, announcedLength});
}

void TestWebServer::setSilentRoute(const QString &path)
{
    m_routes.insert(path, Route{Behaviour::Silent, 0, {}, {}, 0});
}

void TestWebServer::setTrickleRoute(const QString &path, const QByteArray &body, qsizetype chunkSize, int intervalMs)
{
    // A chunk of 0 bytes would never advance the count in trickle(), and the answer would never
    // end.
    Q_ASSERT(chunkSize > 0);
    Route route;
    route.behaviour = Behaviour::Trickle;
    route.body = body;
    route.announcedLength = body.size();
    route.chunkSize = chunkSize;
    route.intervalMs = intervalMs;
    m_routes.insert(path, route);
}

void TestWebServer::setStreamedRoute(const QString &path, const QByteArray &body, qsizetype chunkSize, int intervalMs)
{
    Route route;
    route.behaviour = Behaviour::Trickle;
    route.body = body;
    // Sends no Content-Length, so the client learns of the end only from the close.
    route.announcedLength = -1;
    // Zero or less means the whole body in one chunk, which also keeps trickle() from being given
    // a size that never advances.
    route.chunkSize = chunkSize > 0 ? chunkSize : body.size();
    route.intervalMs = intervalMs;
    m_routes.insert(path, route);
}

void TestWebServer::setGeneratedRoute(const QString &path, qint64 size, bool announce)
{
    Route route;
    route.behaviour = Behaviour::Generate;
    route.announcedLength = announce ? size : -1;
    // Only the size is stored; generate() makes the bytes while sending, so a huge body takes no
    // matching memory.
    route.generatedSize = size;
    m_routes.insert(path, route);
}

QStringList TestWebServer::requestedPaths() const
{
    return m_requestedPaths;
}

void TestWebServer::acceptConnections()
{
    // One signal may stand for several waiting connections, so all of them are taken.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        auto state = std::make_shared<ConnectionState>();
        const auto readRequest = [this, socket, state]() {
            // Whatever follows the first request is read and dropped; a second request on the same
            // connection is not served.
            if (state->answered) {
                socket->readAll();
                return;
            }
            state->received += socket->readAll();
            // What cannot begin a request line, such as a TLS handshake, is
            // refused at once, as real servers do, not waited out.
            if (!state->received.isEmpty() && !(state->received.front() >= 'A' && state->received.front() <= 'Z')) {
                state->answered = true;
                socket->write(responseHead(400, 0, {}));
                socket->disconnectFromHost();
                return;
            }
            const qsizetype headEnd = state->received.indexOf("\r\n\r\n");
            // The head is still incomplete, so the next readyRead carries on from here. Beyond 64
            // KiB without an end the connection is dropped with no answer.
            if (headEnd < 0) {
                if (state->received.size() > kMaxRequestHead)
                    socket->abort();
                return;
            }
            // Only GET and HEAD are expected; a request body is not read.
            state->answered = true;
            serve(socket, state->received.left(headEnd));
        };
        connect(socket, &QIODevice::readyRead, socket, readRequest);
        // Deletion is deferred because abort() or disconnectFromHost() can emit disconnected while
        // readRequest is still using the socket.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // The request may have come with the handshake, before readyRead was connected.
        readRequest();
    }
}

void TestWebServer::serve(QTcpSocket *socket, const QByteArray &requestHead)
{
    const QList<QByteArray> requestLine = requestHead.left(requestHead.indexOf("\r\n")).split(' ');
    // Method, target and version are expected, as in "GET /a?b=1 HTTP/1.1". Any other count is
    // refused with 400 and does not show up in requestedPaths().
    if (requestLine.size() != 3) {
        socket->write(responseHead(400, 0, {}));
        socket->disconnectFromHost();
        return;
    }
    const QString target = QString::fromLatin1(requestLine.at(1));
    // Recorded with its query and before the lookup, so silent and unknown paths are listed too.
    m_requestedPaths.append(target);
    const Route route = routeFor(target);
    switch (route.behaviour) {
    // Neither writes nor closes: the connection stays open until the client leaves or the server
    // is closed.
    case Behaviour::Silent:
        return;
    case Behaviour::Answer:
    case Behaviour::Break:
        socket->write(responseHead(route.status, route.announcedLength, route.headers));
        // HEAD gets the same head, length included, but no body.
        if (requestLine.at(0) != "HEAD")
            socket->write(route.body);
        // Closes once the written bytes are out, so a broken route ends short.
        socket->disconnectFromHost();
        return;
    case Behaviour::Trickle:
        socket->write(responseHead(route.status, route.announcedLength, route.headers));
        if (requestLine.at(0) == "HEAD")
            socket->disconnectFromHost();
        else
            trickle(socket, route);
        return;
    case Behaviour::Generate:
        socket->write(responseHead(route.status, route.announcedLength, route.headers));
        if (requestLine.at(0) == "HEAD")
            socket->disconnectFromHost();
        else
            generate(socket, route.generatedSize);
        return;
    }
}

void TestWebServer::trickle(QTcpSocket *socket, const Route &route)
{
    // A child of the socket, so it ends with the connection when the client
    // gives up.
    auto *timer = new QTimer(socket);
    // sendNext exists twice, as the copy held by the connection and as the local one called at the
    // end. The shared counter makes both count the same bytes.
    auto sent = std::make_shared<qsizetype>(0);
    // Body and chunk size are captured by value because the route ends with serve() while the
    // timer goes on.
    const auto sendNext = [socket, timer, sent, body = route.body, chunkSize = route.chunkSize]() {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // mid() cuts the last chunk short: 10 bytes in chunks of 4 go out as 4, 4 and 2.
        const QByteArray chunk = body.mid(*sent, chunkSize);
        socket->write(chunk);
        *sent += chunk.size();
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    };
    connect(timer, &QTimer::timeout, socket, sendNext);
    timer->setTimerType(Qt::PreciseTimer);
    // Started before the direct call, so that a body that fits into the first chunk can stop it
    // again. That chunk goes out at once; the interval only spaces the later ones.
    timer->start(route.intervalMs);
    sendNext();
}

void TestWebServer::generate(QTcpSocket *socket, qint64 size)
{
    // Built once and shared by all connections. The body repeats this piece every 64 KiB.
    static const QByteArray piece = [] {
        QByteArray bytes(kPiece, Qt::Uninitialized);
        // The first term alone would repeat every 256 bytes; the second shifts the pattern, so
        // that byte 0 is 0 but byte 256 is 1.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 + i / 251);
        return bytes;
    }();
    auto sent = std::make_shared<qint64>(0);
    const auto topUp = [socket, sent, size]() {
        // bytesWritten still fires while the rest of the queue drains after disconnectFromHost();
        // this ends those calls.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A size of 100000 goes out as 65536 and 34464 bytes. As the queue is checked before each
        // write, it can exceed kQueued by up to one piece.
        while (*sent < size && socket->bytesToWrite() < kQueued) {
            const qint64 step = std::min(kPiece, size - *sent);
            socket->write(piece.constData(), step);
            *sent += step;
        }
        // Also closes at once for a size of 0, where the loop never runs.
        if (*sent >= size)
            socket->disconnectFromHost();
    };
    // Each bytesWritten means room in the queue, which ties the refill to the client's pace; the
    // direct call queues the first pieces.
    connect(socket, &QIODevice::bytesWritten, socket, topUp);
    topUp();
}

// The query is ignored, so "/a?b=1" finds the route "/a"; otherwise the path must match exactly.
// An unknown path gets a 404 with a short text.
TestWebServer::Route TestWebServer::routeFor(const QString &target) const
{
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    const auto found = m_routes.constFind(path);
    if (found != m_routes.cend())
        return *found;
    const QByteArray body = "not found";
    return Route{Behaviour::Answer, 404, body, {}, body.size()};
}
