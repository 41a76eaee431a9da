#pragma once

#include "platform/localfile.h"
#include "platform/webclient.h"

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
class WebDownload : public WebClient {
public:
    explicit WebDownload(WebDownloadOptions options = {});
    ~WebDownload() override;
    WebDownload(const WebDownload &) = delete;
    WebDownload &operator=(const WebDownload &) = delete;

    // WebClient; a text body is at most `textMaxBytes`.
    WebTextResult fetchText(const QUrl &url) override;
    [[nodiscard]] DownloadResult downloadToFile(const QUrl &url, const QString &localPath, const DownloadKind &kind = {},
                                                const Progress &progress = {}) override;

private:
    QNetworkRequest makeRequest(const QUrl &url, int timeoutMs);
    const QSslConfiguration &sslConfiguration();

    WebDownloadOptions m_options;
    QList<QSslCertificate> m_extraCaCertificates;
    // What HTTPS trusts: the system store plus the bundle, joined at the
    // first request.
    QSslConfiguration m_sslConfiguration;
    bool m_trustJoined = false;
    QNetworkAccessManager *m_manager;
};

// A URL on one of the tool's web servers, e.g. https://host:port/path.
// `port` 0 means the scheme's default (no port in the URL); a `path` without
// a leading slash gets one, and may end in a query ("/check?version=1.05").
QUrl webServerUrl(const QString &scheme, const QString &host, int port, const QString &path);
