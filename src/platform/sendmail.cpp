#include "platform/sendmail.h"

#include "platform/localfile.h"
#include "platform/platformlog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Implicit TLS ("smtps") is what this port is assigned to; every other port
// starts in the clear and upgrades with STARTTLS.
constexpr quint16 kImplicitTlsPort = 465;

// The tool's files are small (an ".eep" of about 1 KiB), but
// "terminal_log.txt" grows with the terminal text. 16 MiB becomes about 22 MB
// in base64, within the 25 MB most mail servers accept, and bounds what one
// mail holds in memory.
constexpr qint64 kAttachmentLimit = 16 * localfile::kMiB;

// The longest wait for the server between two looks at the abort request.
constexpr int kAbortLookMs = 100;

// 45 bytes of UTF-8 make 60 characters of base64, so an encoded word with
// its frame stays within the 75 characters a word may have.
constexpr qsizetype kEncodedWordBytes = 45;

const QString kReportBody = QStringLiteral("Datenlog anbei");

struct CurlDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
// CURLM and CURL are the same type to the compiler: a deleter of its own.
struct MultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, CurlDeleter>;

// curl_global_init is not thread-safe; a function-local static runs it once.
CURLcode globalInit()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

void append(ListPtr &list, const QByteArray &line)
{
    curl_slist *longer = curl_slist_append(list.get(), line.constData());
    if (longer) {
        list.release();
        list.reset(longer);
    }
}

// Blanks only, as the path is typed or stored; other white space stays part
// of the name.
QString withoutOuterBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

// A header value must stay on its line, or it could start headers of its own.
QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The subject as it goes on the wire: unchanged when it is printable ASCII,
// else as UTF-8 encoded words that never split a character.
QByteArray subjectHeaderValue(const QString &subject)
{
    if (isPrintableAscii(subject))
        return subject.toLatin1();
    QByteArrayList words;
    QByteArray word;
    for (qsizetype i = 0; i < subject.size(); ++i) {
        qsizetype length = 1;
        if (subject.at(i).isHighSurrogate() && i + 1 < subject.size() && subject.at(i + 1).isLowSurrogate())
            length = 2;
        const QByteArray character = subject.mid(i, length).toUtf8();
        i += length - 1;
        if (word.size() + character.size() > kEncodedWordBytes) {
            words << word;
            word.clear();
        }
        word += character;
    }
    words << word;
    QByteArray value;
    for (const QByteArray &bytes : std::as_const(words)) {
        if (!value.isEmpty())
            value += ' ';
        value += "=?UTF-8?B?" + bytes.toBase64() + "?=";
    }
    return value;
}

// "Name <box@host>" gives box@host; a bare address is taken whole.
QString bareAddress(const QString &address)
{
    const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = open < 0 ? -1 : address.indexOf(QLatin1Char('>'), open);
    return (close > open ? address.mid(open + 1, close - open - 1) : address).trimmed();
}

QByteArray messageId(const QString &senderAddress)
{
    const qsizetype at = senderAddress.lastIndexOf(QLatin1Char('@'));
    QString domain = at < 0 ? QString() : senderAddress.mid(at + 1);
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    return '<' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toUtf8() + '>';
}

QString curlFailureText(CURLcode code, const char *detail)
{
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    const QString more = QString::fromUtf8(detail).trimmed();
    if (!more.isEmpty() && more != text)
        text += QStringLiteral(" (") + more + QLatin1Char(')');
    return text;
}

// The configured bundle's PEM text, read once before the connection opens
// and only when it is a regular file within the limit of the tool's text
// files, so a bundle setting that names a device cannot stall or exhaust the
// mail. An unusable bundle is ignored with a warning, as for the web client.
QByteArray readCaBundle(const QString &path)
{
    if (path.isEmpty())
        return {};
    localfile::ReadResult read = localfile::readWholeFile(path, localfile::kTextFileLimit);
    if (!read.bytes) {
        qCWarning(lcPlatform) << "CA bundle ignored:" << read.errorText;
        return {};
    }
    return *read.bytes;
}

// Adds the bundle's certificates to the store libcurl has filled from the
// system, right before each TLS handshake.
CURLcode addCaBundle(CURL *, void *sslContext, void *bundleText)
{
    const QByteArray &pem = *static_cast<const QByteArray *>(bundleText);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    STACK_OF(X509_INFO) *infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int added = 0;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
    }
    if (infos)
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0)
        qCWarning(lcPlatform) << "CA bundle ignored, no PEM certificate in it";
    return CURLE_OK;
}

struct Attachment {
    QByteArray name;
    QByteArray content;
};

// Reads the attachment before anything goes to the server, so that a missing
// file costs no connection and sends nothing.
std::optional<Attachment> readAttachment(const QString &path, QString &errorText)
{
    localfile::ReadResult read = localfile::readWholeFile(path, kAttachmentLimit);
    if (read.bytes)
        return Attachment{QFileInfo(path).fileName().toUtf8(), std::move(*read.bytes)};
    const QFileInfo file(path);
    if (file.isFile() && file.size() > kAttachmentLimit)
        errorText = QStringLiteral("Die Anlage %1 ist zu groß: eine Mail nimmt höchstens %2 mit.")
                        .arg(QDir::toNativeSeparators(path), localfile::byteCountText(kAttachmentLimit));
    else
        errorText = QStringLiteral("Die Anlage %1 kann nicht gelesen werden: %2")
                        .arg(QDir::toNativeSeparators(path), read.errorText);
    return std::nullopt;
}

QByteArray serverUrl(const QString &host, quint16 port, bool implicitTls)
{
    QUrl url;
    url.setScheme(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"));
    url.setHost(host);
    url.setPort(port);
    return url.toEncoded();
}

// The server offered no STARTTLS, or refused it: said in the user's terms,
// with the setting that would allow the plain login.
QString plainLoginRefusedText(const QString &curlText)
{
    return QStringLiteral("%1: Der Mailserver bietet keine Verschlüsselung (STARTTLS) an, und unverschlüsselt meldet "
                          "sich das Programm nicht an. Die Einstellung MailAllowPlainLogin=true erlaubt die Anmeldung "
                          "ohne Verschlüsselung.")
        .arg(curlText);
}

QString abortedText()
{
    return QStringLiteral("Der Mailversand wurde abgebrochen; die Mail ist nicht gesendet.");
}

// Decides when a mail must stop before libcurl would: on the caller's abort
// request, or when the mail's time is up. libcurl asks it through its
// progress callback, also inside its blocking waits for the server's answer
// to the message and to QUIT (which ignore CURLOPT_TIMEOUT_MS and would
// wait 120 s); the loop in perform() asks it between its short waits. On the
// first "stop" the connection's sockets are shut down, so that whatever
// libcurl waits for ends at once and no QUIT is waited for.
class MailWatch {
public:
    MailWatch(const std::function<bool()> &abortRequested, int totalTimeoutMs)
        : m_abortRequested(abortRequested)
        , m_deadline(totalTimeoutMs > 0 ? QDeadlineTimer(totalTimeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever))
    {
    }

    bool mustStop()
    {
        if (!m_aborted && !m_overdue) {
            m_aborted = m_abortRequested && m_abortRequested();
            m_overdue = !m_aborted && m_deadline.hasExpired();
            if (m_aborted || m_overdue)
                shutDownSockets();
        }
        return m_aborted || m_overdue;
    }
    bool aborted() const { return m_aborted; }
    bool overdue() const { return m_overdue; }

    static int progress(void *watch, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<MailWatch *>(watch)->mustStop() ? 1 : 0;
    }
    // Connection attempts may overlap (IPv6 and IPv4), so all are known.
    static int socketOpened(void *watch, curl_socket_t socket, curlsocktype)
    {
        static_cast<MailWatch *>(watch)->m_sockets.push_back(socket);
        return CURL_SOCKOPT_OK;
    }
    // Forgets the socket before it is closed, so that a number the system
    // hands out again is never shut down.
    static int socketClosed(void *watch, curl_socket_t socket)
    {
        std::erase(static_cast<MailWatch *>(watch)->m_sockets, socket);
        return closeSocket(socket);
    }

private:
    void shutDownSockets()
    {
        for (const curl_socket_t socket : m_sockets)
            ::shutdown(socket, kShutBoth);
    }
    static int closeSocket(curl_socket_t socket)
    {
#ifdef Q_OS_WIN
        return ::closesocket(socket);
#else
        return ::close(socket);
#endif
    }

#ifdef Q_OS_WIN
    static constexpr int kShutBoth = SD_BOTH;
#else
    static constexpr int kShutBoth = SHUT_RDWR;
#endif

    const std::function<bool()> &m_abortRequested;
    const QDeadlineTimer m_deadline;
    std::vector<curl_socket_t> m_sockets;
    bool m_aborted = false;
    bool m_overdue = false;
};

struct Transfer {
    // Set from the transfer's end; a failure until then.
    CURLcode code = CURLE_FAILED_INIT;
    QString multiError;   // the multi interface itself failed
};

// curl_easy_perform, but with a look at `watch` at least every kAbortLookMs
// while libcurl waits for the server in between its steps.
Transfer perform(CURL *curl, MailWatch &watch)
{
    Transfer transfer;
    const MultiPtr multi(curl_multi_init());
    if (!multi) {
        transfer.multiError = QString::fromUtf8(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
        return transfer;
    }
    if (const CURLMcode added = curl_multi_add_handle(multi.get(), curl); added != CURLM_OK) {
        transfer.multiError = QString::fromUtf8(curl_multi_strerror(added));
        return transfer;
    }
    int running = 1;
    CURLMcode step = CURLM_OK;
    while (step == CURLM_OK && !watch.mustStop()) {
        step = curl_multi_perform(multi.get(), &running);
        if (step != CURLM_OK || running == 0)
            break;
        step = curl_multi_poll(multi.get(), nullptr, 0, kAbortLookMs, nullptr);
    }
    if (step != CURLM_OK)
        transfer.multiError = QString::fromUtf8(curl_multi_strerror(step));
    int queued = 0;
    while (const CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            transfer.code = message->data.result;
    }
    // Before the multi handle goes; a transfer still under way ends here,
    // its connection closed without a QUIT.
    curl_multi_remove_handle(multi.get(), curl);
    return transfer;
}

} // namespace

QString SendMail(const QString &recipient, const QString &subject, const QString &sender, const QString &body,
                 const QString &host, quint16 port, const QString &user, const QString &password,
                 const QString &attachmentPath, bool useSsl, const SendMailOptions &options)
{
    const QString server = QStringLiteral("%1:%2").arg(host).arg(port);
    const auto failed = [&](const QString &text) {
        qCWarning(lcPlatform).noquote() << "Mail to" << recipient << "over" << server << "failed:" << text;
        return text;
    };

    std::optional<Attachment> attachment;
    const QString attachmentFile = withoutOuterBlanks(attachmentPath);
    if (!attachmentFile.isEmpty()) {
        QString errorText;
        attachment = readAttachment(attachmentFile, errorText);
        if (!attachment)
            return failed(errorText);
    }

    if (const CURLcode code = globalInit(); code != CURLE_OK)
        return failed(curlFailureText(code, ""));
    const CurlPtr handle(curl_easy_init());
    if (!handle)
        return failed(curlFailureText(CURLE_FAILED_INIT, ""));
    CURL *curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QString toText = withoutLineBreaks(recipient);
    const QString fromText = withoutLineBreaks(sender);
    const bool implicitTls = useSsl && port == kImplicitTlsPort;

    ListPtr recipients;
    append(recipients, '<' + bareAddress(toText).toUtf8() + '>');
    ListPtr headers;
    append(headers, "From: " + fromText.toUtf8());
    append(headers, "To: " + toText.toUtf8());
    append(headers, "Subject: " + subjectHeaderValue(withoutLineBreaks(subject)));
    append(headers, "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    append(headers, "Message-ID: " + messageId(bareAddress(fromText)));

    const MimePtr mime(curl_mime_init(curl));
    curl_mimepart *text = curl_mime_addpart(mime.get());
    const QByteArray bodyBytes = body.toUtf8();
    curl_mime_data(text, bodyBytes.constData(), size_t(bodyBytes.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    if (attachment) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        curl_mime_data(part, attachment->content.constData(), size_t(attachment->content.size()));
        curl_mime_filename(part, attachment->name.constData());
        curl_mime_type(part, "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }

    const QByteArray url = serverUrl(host, port, implicitTls);
    const QByteArray from = '<' + bareAddress(fromText).toUtf8() + '>';
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray bundle = readCaBundle(options.caCertificatesFile);

    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.constData());
    // CURLUSESSL_ALL: a server that offers no STARTTLS, or refuses it, ends
    // the session before the login (CURLE_USE_SSL_FAILED); CURLUSESSL_TRY
    // then logs in in the clear.
    const bool plainAllowed = !useSsl && options.allowPlainLogin;
    set(CURLOPT_USE_SSL, long(plainAllowed ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    set(CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    set(CURLOPT_USERNAME, userBytes.constData());
    set(CURLOPT_PASSWORD, passwordBytes.constData());
    set(CURLOPT_MAIL_FROM, from.constData());
    set(CURLOPT_MAIL_RCPT, recipients.get());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_MIMEPOST, mime.get());
    if (code == CURLE_OK && !bundle.isEmpty()) {
        if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addCaBundle) == CURLE_OK) {
            set(CURLOPT_SSL_CTX_DATA, &bundle);
        } else {
            // A TLS library other than OpenSSL: the bundle then stands in
            // for libcurl's default file instead of adding to it.
            qCWarning(lcPlatform) << "CA bundle replaces the default CA file for mail:" << options.caCertificatesFile;
            curl_blob blob{const_cast<char *>(bundle.constData()), size_t(bundle.size()), CURL_BLOB_COPY};
            set(CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    MailWatch watch(options.abortRequested, options.totalTimeoutMs);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &MailWatch::progress);
    set(CURLOPT_XFERINFODATA, &watch);
    set(CURLOPT_SOCKOPTFUNCTION, &MailWatch::socketOpened);
    set(CURLOPT_SOCKOPTDATA, &watch);
    set(CURLOPT_CLOSESOCKETFUNCTION, &MailWatch::socketClosed);
    set(CURLOPT_CLOSESOCKETDATA, &watch);
    // The connection ends with the mail, under this handle, so the watch
    // also bounds the wait for QUIT's answer.
    set(CURLOPT_FORBID_REUSE, 1L);
    if (code != CURLE_OK)
        return failed(curlFailureText(code, errorBuffer));

    const Transfer transfer = perform(curl, watch);
    if (!transfer.multiError.isEmpty())
        return failed(transfer.multiError);
    // Accepted is accepted, even when the watch cut the wait for QUIT.
    if (transfer.code == CURLE_OK)
        return QString::fromLatin1(kMailSentText);
    if (watch.aborted())
        return failed(abortedText());
    if (watch.overdue() && transfer.code != CURLE_OPERATION_TIMEDOUT)
        return failed(curlFailureText(CURLE_OPERATION_TIMEDOUT, ""));
    if (transfer.code == CURLE_USE_SSL_FAILED && !useSsl)
        return failed(plainLoginRefusedText(curlFailureText(transfer.code, errorBuffer)));
    return failed(curlFailureText(transfer.code, errorBuffer));
}

QString sendReportMail(const MailAccount &account, const QString &subject, const QString &attachmentPath,
                       const SendMailOptions &options)
{
    return SendMail(account.address, subject, account.address, kReportBody, account.host, account.port, account.user,
                    account.password, attachmentPath, false, options);
}
