#include "platform/webdownload.h"

#include "platform/handlergate.h"
#include "platform/platformlog.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <utility>

namespace {

// Enough for a moved download page; more than that is a loop or a misconfigured server.
constexpr int kMaxRedirects = 5;
// What Qt's network thread may hold for a reply before it stops reading the
// socket: a body never piles up in memory while the window thread writes.
constexpr qint64 kReplyBufferBytes = 1024 * 1024;

using ReplyPtr = std::unique_ptr<QNetworkReply>;

// Why the adapter itself ended a reply. Qt reports every abort, its own
// inactivity time-out included, as OperationCanceledError, so the reason is
// kept beside the reply.
enum class Stop { None, SizeLimit, TotalTime };

bool isSuccessStatus(int httpStatus)
{
    return httpStatus >= 200 && httpStatus <= 299;
}

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString urlForLog(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString durationText(qint64 ms)
{
    if (ms >= 1000 && ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

// The one place where a failed transfer becomes a sentence for the user.
// `limit` is the cap that `stop` names, in bytes or milliseconds.
QString errorSentence(QNetworkReply::NetworkError error, int httpStatus, Stop stop = Stop::None, qint64 limit = 0)
{
    switch (stop) {
    case Stop::SizeLimit:
        return QStringLiteral("Antwort des Servers zu groß (mehr als %1); die Übertragung wurde abgebrochen.")
            .arg(localfile::byteCountText(limit));
    case Stop::TotalTime:
        return QStringLiteral("Zeitüberschreitung: Die Übertragung dauerte länger als %1; bitte später erneut versuchen.")
            .arg(durationText(limit));
    case Stop::None:
        break;
    }
    const QString status = QString::number(httpStatus);
    switch (error) {
    case QNetworkReply::NoError:
        // No network error but no 2xx either, e.g. a 3xx that was not followed.
        return QStringLiteral("Unerwartete Antwort des Servers (HTTP %1).").arg(status);
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Server nicht erreichbar (Verbindung abgelehnt); bitte Adresse und Port prüfen.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Der Server hat die Verbindung vorzeitig getrennt; bitte später erneut versuchen.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Server nicht gefunden; bitte Servername und Internetverbindung prüfen.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // The adapter's own aborts are named above; what is left is Qt's
        // inactivity time-out.
        return QStringLiteral("Zeitüberschreitung: Der Server antwortet nicht; bitte später erneut versuchen.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Zertifikat des Servers nicht vertrauenswürdig; die sichere Verbindung wurde abgelehnt.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("Netzwerk nicht verfügbar; bitte die Netzwerkverbindung prüfen.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Zu viele Weiterleitungen; bitte die Serveradresse prüfen.");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Der Server leitet von HTTPS auf unverschlüsseltes HTTP um; die Übertragung wurde abgebrochen.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Proxy-Server nicht erreichbar oder verweigert den Zugang; bitte die Proxy-Einstellungen prüfen.");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("Datei nicht gefunden (HTTP %1).").arg(status);
    case QNetworkReply::ContentGoneError:
        return QStringLiteral("Datei nicht mehr auf dem Server vorhanden (HTTP %1).").arg(status);
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
        return QStringLiteral("Zugriff vom Server verweigert (HTTP %1).").arg(status);
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("Der Server verlangt eine Anmeldung (HTTP %1).").arg(status);
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("Der Server lehnt die Anfrage ab (HTTP %1).").arg(status);
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("Fehler auf dem Server (HTTP %1); bitte später erneut versuchen.").arg(status);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        // With a status, the server answered: its redirect named no usable
        // address (Qt follows a missing Location to an empty URL).
        if (httpStatus != 0)
            return QStringLiteral("Der Server leitet auf eine fehlende oder ungültige Adresse um (HTTP %1); bitte die Serveradresse prüfen.")
                .arg(status);
        return QStringLiteral("Ungültige Adresse; nur http- und https-Adressen werden unterstützt.");
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure:
        break;
    }
    return QStringLiteral("Übertragung fehlgeschlagen (Netzwerkfehler); bitte die Verbindung prüfen.");
}

bool isUsableUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

WebResult unusableUrlResult(const QUrl &url)
{
    qCWarning(lcPlatform) << "Not a web address:" << urlForLog(url);
    WebResult result;
    result.errorText = errorSentence(QNetworkReply::ProtocolUnknownError, 0);
    return result;
}

// Outcome of a finished reply that delivered `bodyBytes` bytes of body; a
// `stop` other than None fails it with the cap `limit` in the sentence.
WebResult networkResult(const QNetworkReply *reply, qint64 bodyBytes, Stop stop = Stop::None, qint64 limit = 0)
{
    WebResult result;
    result.httpStatus = httpStatusOf(reply);
    QNetworkReply::NetworkError error = reply->error();
    // Qt sometimes ends a reply without error when the server closes the
    // connection before the announced length. Qt drops Content-Length when it
    // unpacks a compressed body, so where it is left it counts our bytes.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (error == QNetworkReply::NoError && isSuccessStatus(result.httpStatus) && announced.isValid()
        && announced.toLongLong() != bodyBytes)
        error = QNetworkReply::RemoteHostClosedError;
    if (stop == Stop::None && error == QNetworkReply::NoError && isSuccessStatus(result.httpStatus)) {
        result.ok = true;
        return result;
    }
    result.errorText = errorSentence(error, result.httpStatus, stop, limit);
    const QString cap = stop == Stop::SizeLimit ? QStringLiteral(", stopped at the cap of %1 bytes").arg(limit)
                      : stop == Stop::TotalTime ? QStringLiteral(", stopped at the cap of %1 ms").arg(limit)
                                                : QString();
    // The caller decides whether a failure is worth a warning: a missing
    // per-device file is the normal case.
    qCInfo(lcPlatform).nospace()
        << "Transfer of " << urlForLog(reply->request().url()) << " failed: HTTP " << result.httpStatus << ", "
        << error << " (" << reply->errorString() << "), " << bodyBytes << " of "
        << (announced.isValid() ? announced.toLongLong() : -1) << " bytes" << qUtf8Printable(cap);
    return result;
}

// Runs a local event loop until `reply` has finished; the window keeps
// painting, but clicks, keys and the tool's other handlers wait until the
// transfer is over.
void waitForFinished(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            qCInfo(lcPlatform).noquote() << "TLS error from" << urlForLog(reply->url()) << ":" << error.errorString();
    });
    if (reply->isFinished())
        return;
    // The tool's other handlers wait too, as they would for a blocking call.
    const handlergate::Wait wait;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// True when the reply announces a body larger than `maxBytes`.
bool announcesMoreThan(const QNetworkReply *reply, qint64 maxBytes)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return isSuccessStatus(httpStatusOf(reply)) && announced.isValid() && announced.toLongLong() > maxBytes;
}

QList<QSslCertificate> loadCaBundle(const QString &fileName)
{
    if (fileName.isEmpty())
        return {};
    // A bundle is a few hundred kilobytes at most; anything else named here
    // (a device, a huge file) must not be read whole.
    const localfile::ReadResult read = localfile::readWholeFile(fileName, localfile::kTextFileLimit);
    if (!read.bytes) {
        qCWarning(lcPlatform) << "CA bundle ignored, cannot read" << fileName << ":" << read.errorText;
        return {};
    }
    QList<QSslCertificate> certificates = QSslCertificate::fromData(*read.bytes, QSsl::Pem);
    certificates.removeIf([](const QSslCertificate &certificate) { return certificate.isNull(); });
    if (certificates.isEmpty())
        qCWarning(lcPlatform) << "CA bundle ignored, no PEM certificate in" << fileName;
    return certificates;
}

// The system's CA store, read once a process: reading it parses every
// certificate of the system (a quarter of a second), and every session's
// web client with a CA bundle of its own needs it.
const QList<QSslCertificate> &systemCaCertificates()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

} // namespace

WebDownload::WebDownload(WebDownloadOptions options)
    : m_options(std::move(options)),
      m_extraCaCertificates(loadCaBundle(m_options.caCertificatesFile)),
      m_sslConfiguration(QSslConfiguration::defaultConfiguration()),
      m_manager(new QNetworkAccessManager)
{
}

WebDownload::~WebDownload()
{
    delete m_manager;
}

const QSslConfiguration &WebDownload::sslConfiguration()
{
    // Name the system store explicitly: once the list is changed, Qt no
    // longer loads it on demand. Read only when a request goes out, since
    // most runs of the command line never go online.
    if (!m_trustJoined && !m_extraCaCertificates.isEmpty())
        m_sslConfiguration.setCaCertificates(systemCaCertificates() + m_extraCaCertificates);
    m_trustJoined = true;
    return m_sslConfiguration;
}

QNetworkRequest WebDownload::makeRequest(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(timeoutMs > 0 ? timeoutMs : 0);
    request.setSslConfiguration(sslConfiguration());
    return request;
}

WebTextResult WebDownload::fetchText(const QUrl &url)
{
    WebTextResult result;
    if (!isUsableUrl(url)) {
        static_cast<WebResult &>(result) = unusableUrlResult(url);
        return result;
    }
    const qint64 maxBytes = m_options.textMaxBytes;
    const int totalMs = m_options.textTotalTimeoutMs;
    const ReplyPtr reply(m_manager->get(makeRequest(url, m_options.textTimeoutMs)));
    reply->setReadBufferSize(kReplyBufferBytes);
    Stop stop = Stop::None;
    const auto stopFor = [&](Stop why) {
        if (stop != Stop::None)
            return;
        stop = why;
        if (!reply->isFinished())
            reply->abort();
    };
    // Taking the body as it arrives keeps an oversized one from piling up
    // in the reply's buffer.
    const auto readArrived = [&]() {
        if (!reply->isOpen())
            return; // aborted
        result.body += reply->readAll();
        if (maxBytes > 0 && result.body.size() > maxBytes)
            stopFor(Stop::SizeLimit);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), readArrived);
    if (maxBytes > 0) {
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&]() {
            if (announcesMoreThan(reply.get(), maxBytes))
                stopFor(Stop::SizeLimit);
        });
    }
    // The inactivity time-out restarts with every byte, so a server that
    // trickles needs a clock of its own. Precise, so that it never strikes
    // before the time the sentence names.
    QTimer deadline;
    if (totalMs > 0) {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&]() {
            // The reply may have ended in the same pass of the event loop.
            if (!reply->isFinished())
                stopFor(Stop::TotalTime);
        });
        deadline.start(totalMs);
    }
    waitForFinished(reply.get());
    deadline.stop();
    readArrived();
    const qint64 limit = stop == Stop::SizeLimit ? maxBytes : totalMs;
    static_cast<WebResult &>(result) = networkResult(reply.get(), result.body.size(), stop, limit);
    if (!result.ok)
        result.body.clear();
    return result;
}

DownloadResult WebDownload::downloadToFile(const QUrl &url, const QString &localPath, const DownloadKind &kind,
                                           const Progress &progress)
{
    DownloadResult outcome;
    if (!isUsableUrl(url)) {
        static_cast<WebResult &>(outcome) = unusableUrlResult(url);
        return outcome;
    }

    // Opening first means a target that cannot be written costs no transfer.
    localfile::SafeFileWriter file(localPath);
    if (const localfile::WriteResult opened = file.open(); !opened.ok) {
        qCWarning(lcPlatform) << "No download of" << urlForLog(url) << "to" << localPath << ":" << opened.errorText;
        outcome.errorText = opened.errorText;
        outcome.fileFailed = true;
        return outcome;
    }

    const ReplyPtr reply(m_manager->get(makeRequest(url, m_options.downloadTimeoutMs)));
    reply->setReadBufferSize(kReplyBufferBytes);
    Stop stop = Stop::None;
    std::optional<QString> refusal;
    bool writeFailed = false;
    qint64 written = 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray start;
    bool checked = !kind.check;
    const auto stopTransfer = [&]() {
        if (!reply->isFinished())
            reply->abort();
    };
    const auto checkStart = [&]() {
        if (checked)
            return;
        checked = true;
        refusal = kind.check(reply->rawHeader("Content-Type"), start);
        if (refusal)
            stopTransfer();
    };
    const auto writeArrived = [&]() {
        if (!reply->isOpen())
            return; // aborted
        const QByteArray chunk = reply->readAll();
        // An error page must not end up in the file.
        if (writeFailed || refusal || stop != Stop::None || chunk.isEmpty() || !isSuccessStatus(httpStatusOf(reply.get())))
            return;
        if (chunk.size() > kind.maxBytes - written) {
            stop = Stop::SizeLimit;
            stopTransfer();
            return;
        }
        if (!file.write(chunk)) {
            writeFailed = true;
            stopTransfer();
            return;
        }
        hash.addData(chunk);
        written += chunk.size();
        if (!checked) {
            start += chunk.left(kDownloadStartBytes - start.size());
            if (start.size() >= kDownloadStartBytes)
                checkStart();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), writeArrived);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&]() {
        if (stop == Stop::None && announcesMoreThan(reply.get(), kind.maxBytes)) {
            stop = Stop::SizeLimit;
            stopTransfer();
        }
    });
    if (progress)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), progress);
    waitForFinished(reply.get());
    writeArrived();

    if (writeFailed) {
        // The writer's sentence comes with the commit below.
        outcome.httpStatus = httpStatusOf(reply.get());
    } else {
        static_cast<WebResult &>(outcome) = networkResult(reply.get(), written, stop, kind.maxBytes);
        // A body shorter than the start the check wants is looked at whole.
        if (outcome.ok)
            checkStart();
        if (refusal) {
            qCInfo(lcPlatform).noquote() << "Download of" << urlForLog(url) << "refused:" << *refusal;
            outcome.ok = false;
            outcome.errorText = *refusal;
        }
        if (!outcome.ok) {
            file.cancel();
            return outcome;
        }
    }
    const localfile::WriteResult committed = file.commit();
    if (!committed.ok) {
        outcome.ok = false;
        outcome.errorText = committed.errorText;
        outcome.fileFailed = true;
        return outcome;
    }
    outcome.bytes = written;
    outcome.sha256 = hash.result();
    return outcome;
}

QUrl webServerUrl(const QString &scheme, const QString &host, int port, const QString &path)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    if (port != 0)
        url.setPort(port);
    const qsizetype queryStart = path.indexOf(QLatin1Char('?'));
    const QString pathOnly = path.left(queryStart);
    url.setPath(pathOnly.startsWith(QLatin1Char('/')) ? pathOnly : QLatin1Char('/') + pathOnly);
    if (queryStart >= 0)
        url.setQuery(path.mid(queryStart + 1));
    return url;
}
