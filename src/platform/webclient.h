#pragma once

#include "platform/localfile.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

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

// The web as the flows see it: a URL fetched as text, a URL downloaded to a
// file. Both calls return when the transfer has ended.
class WebClient {
public:
    virtual ~WebClient() = default;

    // The body of a 2xx reply. Anything else fails, with the HTTP status when
    // the server answered.
    virtual WebTextResult fetchText(const QUrl &url) = 0;

    // Bytes received so far and the total, -1 while the server has not said.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // `ok` when the file was fetched and written, else the reason. The body
    // goes to disk as it arrives, within the limit of its `kind` (by default
    // a text file's, unchecked), and `progress` (if given) hears how far it
    // is; an existing file at `localPath` is replaced only on success.
    [[nodiscard]] virtual DownloadResult downloadToFile(const QUrl &url, const QString &localPath,
                                                        const DownloadKind &kind = {}, const Progress &progress = {}) = 0;
};
