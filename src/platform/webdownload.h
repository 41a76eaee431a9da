#pragma once

#include "platform/localfile.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

// Outcome of one web transfer; `errorText` is a sentence the user can act on.
struct WebResult {
    bool ok = false;
    int httpStatus = 0;    // 0 when no HTTP reply came
    QString errorText;     // empty when ok
};

struct WebTextResult : WebResult {
    QByteArray body;       // one byte per character, as the server sent it
};

// What a download saw of the body it wrote.
struct DownloadResult : WebResult {
    qint64 bytes = 0;      // body bytes written, when ok
    QByteArray sha256;     // of the body as it arrived, when ok (32 bytes)
    bool fileFailed = false; // the local file could not be made or written
};

// How many bytes of a body's start a DownloadKind's check sees.
inline constexpr qsizetype kDownloadStartBytes = 512;

// What one kind of download may bring. The default fits the tool's text
// files (connection data and the like).
struct DownloadKind {
    // At most this many bytes of body: a larger announced Content-Length is
    // refused before the body comes, and a body that grows past it is cut
    // off there. The error text names the limit.
    qint64 maxBytes = localfile::kTextFileLimit;
    // Asked once per successful reply with its Content-Type (as sent, empty
    // when none) and the first kDownloadStartBytes bytes of its body (all of
    // it when shorter, so an empty body is seen too). A sentence refuses the
    // body: the transfer stops, the sentence is the error text and the file
    // stays as it was.
    using Check = std::function<std::optional<QString>(const QByteArray &contentType, const QByteArray &start)>;
    Check check;
};

struct WebDownloadOptions {
    // PEM bundle trusted in addition to the system store; empty for none.
    QString caCertificatesFile;
    // Inactivity limits: a transfer that moves no byte for this long fails;
    // 0 turns the limit off. Text replies are small, so 15 s of silence means
    // the server is stuck; installers are large and may come over slow
    // links, so a download gets 60 s.
    int textTimeoutMs = 15000;
    int downloadTimeoutMs = 60000;
    // Caps on a text fetch only: a body larger than this many bytes, or a
    // fetch taking longer than this in all (redirects included), fails even
    // while bytes keep coming; 0 turns a cap off. Version notes and news are
    // a few kilobytes, so more is a wrong address or a misbehaving server.
    qint64 textMaxBytes = localfile::kTextFileLimit;
    int textTotalTimeoutMs = 30000;
};

// The web client: fetch a URL as text, download a URL to a file.
//
// Both calls are synchronous for the caller: they run a local event loop that
// keeps painting and socket traffic going but takes no user input, and return
// when the transfer has ended. A download succeeds only for a 2xx reply whose
// body was written whole; the file is written under a temporary name and
// renamed, so a failed download never leaves a partial or error-page file,
// and a symbolic link in the file's place is refused, never written through.
// HTTPS verifies certificates against the system store plus the configured
// bundle (read up to 1 MiB); a certificate error fails the transfer.
// Redirects are followed up to five times, but none may lead from HTTPS to
// HTTP. Nothing is cached: every call asks the server. Every body has a byte
// limit (a larger announced Content-Length is refused before the body comes):
// a text fetch `textMaxBytes`, a download its kind's `maxBytes`; bodies are
// taken as they arrive and never pile up in memory. A text fetch also stops
// after `textTotalTimeoutMs`; downloads know only the inactivity limit. The
// error text names the limit that struck. Failures are logged as warnings in
// lcPlatform.
class WebDownload {
public:
    explicit WebDownload(WebDownloadOptions options = {});
    ~WebDownload();
    WebDownload(const WebDownload &) = delete;
    WebDownload &operator=(const WebDownload &) = delete;

    // The body of a 2xx reply of at most `textMaxBytes`. Anything else fails,
    // with the HTTP status when the server answered.
    WebTextResult fetchText(const QUrl &url);

    // Bytes received so far and the total, -1 while the server has not said.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // `ok` when the file was fetched and written, else the reason. The body
    // is streamed to disk as it arrives, within the limit of its `kind` (by
    // default a text file's, unchecked), and `progress` (if given) hears how
    // far it is; an existing file at `localPath` is replaced only on success.
    [[nodiscard]] DownloadResult downloadToFile(const QUrl &url, const QString &localPath, const DownloadKind &kind = {},
                                                const Progress &progress = {});

private:
    QNetworkRequest makeRequest(const QUrl &url, int timeoutMs) const;

    WebDownloadOptions m_options;
    QList<QSslCertificate> m_extraCaCertificates;
    // What HTTPS trusts: the system store plus the bundle.
    QSslConfiguration m_sslConfiguration;
    QNetworkAccessManager *m_manager;
};

// A URL on one of the tool's web servers, e.g. https://host:port/path.
// `port` 0 means the scheme's default (no port in the URL); a `path` without
// a leading slash gets one, and may end in a query ("/check?version=1.05").
QUrl webServerUrl(const QString &scheme, const QString &host, int port, const QString &path);
