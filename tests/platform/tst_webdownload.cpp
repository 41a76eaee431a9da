/*
 * Checks WebDownload against web servers started by the tests: what a call returns, what it leaves
 * on disk and which requests reached the server. The data functions supply the rows; a test then
 * sets up a route, builds the options, makes the call and compares. Certificates and bundle files
 * are shared by the whole class and checked in initTestCase() before the first row is built. Log
 * messages are registered with ignoreMessage() ahead of the call that causes them, and a
 * registered message that doesn't come fails the test. Download tests also list the target
 * directory, so a leftover temporary file is noticed.
 */
#include "platform/webdownload.h"

#include "support/testcertificate.h"
#include "support/testwebserver.h"
#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Well below the default limits, well above what a refused connection takes.
constexpr qint64 kQuickMs = 5000;
// Used where a limit is meant to strike, as the test has to sit it out. It is also the inactivity
// limit that the slow routes, with gaps of 40 or 50 ms, have to stay below.
constexpr int kShortTimeoutMs = 300;
// Longer than kQuickMs, so a limit applied to the wrong call fails the check.
constexpr int kLongTimeoutMs = 8000;

// The ways a transfer can go wrong; prepareFailure() turns each value into a server setup and an
// address.
enum class Failure { NotFound, Broken, BrokenHttps, Refused, Silent, InsecureRedirect };
// How a text body comes: with Content-Length, without (the end is the close),
// or with Content-Length but slowly.
enum class Body { Announced, Streamed, Trickled };

// 256 bytes that include NUL, CR and LF, so a file written in text mode would differ.
QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    return bytes;
}

// The fixed seed gives the same bytes on each run, so a failing row can be repeated. Irregular
// content also shows a piece that is missing or written twice, which a constant fill would hide.
QByteArray randomBytes(qsizetype size)
{
    QRandomGenerator generator(20240611);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Hidden and system entries are listed too, so a temporary file is found whatever its name looks
// like.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Default options apart from the bundle. Rows without a bundle pass an empty name.
WebDownloadOptions trusting(const QString &bundle)
{
    WebDownloadOptions options;
    options.caCertificatesFile = bundle;
    return options;
}

// A capped text fetch of `content` either delivered it whole or failed with
// `expectedText` and no body.
void verifyCappedFetch(const WebTextResult &result, const QByteArray &content, const QString &expectedText)
{
    // The status is 200 even for a stopped fetch, since the answer's header had arrived before the
    // cap struck.
    QCOMPARE(result.httpStatus, 200);
    if (expectedText.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.body.size(), content.size());
        // Compared with == after the size, so a mismatch in a megabyte body isn't printed as data.
        QVERIFY(result.body == content);
    } else {
        QVERIFY(!result.ok);
        QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
        QVERIFY(result.body.isEmpty());
    }
}

} // namespace

// Lets QTest carry the enums in data columns. The macro specializes a template of Qt's, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Body)

class WebDownloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void fetchTextReturnsBody_data();
    void fetchTextReturnsBody();
    void fetchTextFailsWithStatus_data();
    void fetchTextFailsWithStatus();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void textSizeCap_data();
    void textSizeCap();
    void textTotalTimeCap_data();
    void textTotalTimeCap();

    void downloadWritesExactBytes_data();
    void downloadWritesExactBytes();
    void failedDownloadLeavesNoFile_data();
    void failedDownloadLeavesNoFile();
    void downloadAcceptsOnly2xx_data();
    void downloadAcceptsOnly2xx();
    void downloadHasNoTextCaps_data();
    void downloadHasNoTextCaps();
    void downloadIntoMissingDirectoryFails();
    void downloadLimit_data();
    void downloadLimit();
    void downloadKindCheck_data();
    void downloadKindCheck();
    void downloadReportsWhatItWrote();
    void downloadNeverWritesThroughALink();

    void connectionRefusedFailsQuickly();
    void redirects_data();
    void redirects();
    void redirectLoopEndsSoon();
    void timeouts_data();
    void timeouts();
    void everyCallAsksTheServer();
    void nonWebAddressesFail_data();
    void nonWebAddressesFail();

    void webServerUrlBuildsAddress_data();
    void webServerUrlBuildsAddress();

private:
    // Trusts m_otherCertificate first and the servers' certificate second.
    QString twoCertificateBundle();
    QUrl prepareFailure(Failure failure, TestWebServer &http, TestWebServer &https);

    // What the https servers present, except in the row about another host. Built with the test
    // object, before any slot runs.
    TestCertificate m_certificate;
    // Only ever trusted, not presented by a server: a bundle with just this one must not open a
    // connection.
    TestCertificate m_otherCertificate;
    // Trusted when its file is the bundle, but names no address of ours.
    TestCertificate m_otherHostCertificate{QStringLiteral("DNS:other.example"), QStringLiteral("other.example")};
    // Holds the bundle files for the life of the test object, because data rows carry only their
    // names and the files are read later.
    QTemporaryDir m_bundleDir;
};

// Runs before the first data function. If a check fails here QTest skips the other tests, so none
// of them works with a certificate that couldn't be made.
void WebDownloadTest::initTestCase()
{
    QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
    QVERIFY2(m_otherCertificate.isValid(), qPrintable(m_otherCertificate.errorText()));
    QVERIFY2(m_otherHostCertificate.isValid(), qPrintable(m_otherHostCertificate.errorText()));
    QVERIFY(m_bundleDir.isValid());
}

// Writes the file on the first call and reuses it afterwards. The order matters: a reader that
// stopped after the first PEM block would miss the servers' certificate and fail the https row.
QString WebDownloadTest::twoCertificateBundle()
{
    const QString fileName = m_bundleDir.filePath(QStringLiteral("two.pem"));
    if (!QFile::exists(fileName))
        writeFile(fileName, readFile(m_otherCertificate.certificateFile()) + readFile(m_certificate.certificateFile()));
    return fileName;
}

void WebDownloadTest::fetchTextReturnsBody_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("bundle");

    QTest::newRow("http") << false << QString();
    QTest::newRow("https, trusted via the bundle") << true << m_certificate.certificateFile();
    QTest::newRow("https, certificate second in the bundle") << true << twoCertificateBundle();
}

void WebDownloadTest::fetchTextReturnsBody()
{
    QFETCH(bool, https);
    QFETCH(QString, bundle);
    TestWebServer server;
    QVERIFY(https ? server.startHttps(m_certificate) : server.startHttp());
    // Bytes outside ASCII and a NUL must come back unchanged.
    const QByteArray body("ZEL_KORVA 1.06\r\n\xc4\xd6\xdc\0end", 22);
    // The header claims UTF-8, which the bytes 0xc4 0xd6 are not. A body sent through a text
    // conversion on its way would therefore differ below.
    server.setRoute(QStringLiteral("/version.txt"), 200, body, {{"Content-Type", "text/plain; charset=utf-8"}});

    WebDownload web(trusting(bundle));
    // The route is set without the query, but the call asks with one; the request list below shows
    // that the query reached the server.
    const WebTextResult result = web.fetchText(server.url(QStringLiteral("/version.txt?channel=beta")));

    QVERIFY2(result.ok, qPrintable(result.errorText));
    QCOMPARE(result.httpStatus, 200);
    QCOMPARE(result.body, body);
    QCOMPARE(result.errorText, QString());
    // One entry means one request, with no probe or retry beside it.
    QCOMPARE(server.requestedPaths(), QStringList{QStringLiteral("/version.txt?channel=beta")});
}

void WebDownloadTest::fetchTextFailsWithStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expectedText");

    // The 404 has a sentence of its own; for the other codes the rows ask only that the number
    // appears.
    QTest::newRow("404") << 404 << QStringLiteral("Datei nicht gefunden (HTTP 404)");
    QTest::newRow("403") << 403 << QStringLiteral("HTTP 403");
    QTest::newRow("410") << 410 << QStringLiteral("HTTP 410");
    QTest::newRow("500") << 500 << QStringLiteral("HTTP 500");
    QTest::newRow("503") << 503 << QStringLiteral("HTTP 503");
}

void WebDownloadTest::fetchTextFailsWithStatus()
{
    QFETCH(int, status);
    QFETCH(QString, expectedText);
    TestWebServer server;
    QVERIFY(server.startHttp());
    server.setRoute(QStringLiteral("/version.txt"), status, "<html>error page</html>");
    const QUrl url = server.url(QStringLiteral("/version.txt"));

    WebDownload web;
    // The message has to name the address. It is escaped because the dots in a URL would match any
    // character in a pattern.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(url.toString())));
    const WebTextResult result = web.fetchText(url);

    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, status);
    QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
    // The server did send an error page, but a caller must not receive it as if it were the text
    // asked for.
    QVERIFY(result.body.isEmpty());
}

void WebDownloadTest::untrustedCertificateFails_data()
{
    // A row names the bundle to trust, a pattern for the warning about that bundle (empty when
    // none is expected) and whether the server presents the certificate of another host.
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("bundleWarning");
    QTest::addColumn<bool>("otherHost");

    const QString emptyBundle = m_bundleDir.filePath(QStringLiteral("empty.pem"));
    QVERIFY(writeFile(emptyBundle, {}));

    QTest::newRow("no bundle") << QString() << QString() << false;
    // The bundle itself is readable and valid, so no warning is expected; it just doesn't vouch
    // for this server.
    QTest::newRow("bundle of another certificate") << m_otherCertificate.certificateFile() << QString() << false;
    QTest::newRow("unreadable bundle") << m_bundleDir.filePath(QStringLiteral("missing.pem"))
                                       << QStringLiteral("cannot read") << false;
    QTest::newRow("empty bundle") << emptyBundle << QStringLiteral("no PEM certificate") << false;
    // Read only up to 1 MiB: the servers' own certificate, padded past it,
    // is not trusted, and a device is not read at all.
    const QString largeBundle = m_bundleDir.filePath(QStringLiteral("large.pem"));
    QByteArray large = readFile(m_certificate.certificateFile());
    // Pads to 1048577 bytes, one over 1 MiB: a certificate of 1200 bytes gets 1047377 line ends.
    // The PEM block stays whole at the start, so the size alone can be the reason for refusing it.
    large += QByteArray(1024 * 1024 + 1 - large.size(), '\n');
    QVERIFY(writeFile(largeBundle, large));
    QTest::newRow("bundle over 1 MiB") << largeBundle << QStringLiteral("cannot read.*1 MiB") << false;
    // Reading this device to its end would never return, so the kind of file has to be checked and
    // not just its content.
    QTest::newRow("bundle is a device") << QStringLiteral("/dev/zero") << QStringLiteral("cannot read.*keine gewöhnliche Datei")
                                        << false;
    QTest::newRow("trusted, but made out for another host") << m_otherHostCertificate.certificateFile() << QString()
                                                          << true;
}

void WebDownloadTest::untrustedCertificateFails()
{
    QFETCH(QString, bundle);
    QFETCH(QString, bundleWarning);
    QFETCH(bool, otherHost);
    TestWebServer server;
    // In the other-host row the server presents the very certificate the bundle holds, which
    // leaves the name as the one thing that is wrong.
    QVERIFY(server.startHttps(otherHost ? m_otherHostCertificate : m_certificate));
    server.setRoute(QStringLiteral("/installer.exe"), 200, "payload");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("installer.exe"));

    if (!bundleWarning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(bundleWarning));
    // The name is what fails it, once for each transfer: the issuer is trusted.
    if (otherHost) {
        // Two rounds, for the fetchText() and the downloadToFile() below; each registration covers
        // a single message.
        for (int transfer = 0; transfer < 2; ++transfer)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("TLS error.*host name")));
    }
    WebDownload web(trusting(bundle));
    const WebTextResult text = web.fetchText(server.url(QStringLiteral("/installer.exe")));
    const DownloadResult download = web.downloadToFile(server.url(QStringLiteral("/installer.exe")), target);

    QVERIFY(!text.ok);
    // 0 stands for no HTTP answer at all, as the connection ended before a request.
    QCOMPARE(text.httpStatus, 0);
    QVERIFY2(text.errorText.contains(QStringLiteral("Zertifikat des Servers nicht vertrauenswürdig")),
             qPrintable(text.errorText));
    QVERIFY(!download.ok);
    // Both calls have to explain the same cause in the same words.
    QCOMPARE(download.errorText, text.errorText);
    QCOMPARE(entriesOf(dir.path()), QStringList());
    // The handshake failed, so no request reached the server.
    QCOMPARE(server.requestedPaths(), QStringList());
}

void WebDownloadTest::textSizeCap_data()
{
    QTest::addColumn<Body>("body");
    QTest::addColumn<bool>("https");
    QTest::addColumn<int>("maxBytes"); // -1 keeps the default
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expectedText"); // empty when the fetch succeeds

    constexpr int kMiB = 1024 * 1024;
    const QString over1000 = QStringLiteral("Antwort des Servers zu groß (mehr als 1000 Byte)");
    // The rows probe both sides of the cap: 1000 bytes pass at a cap of 1000, 1001 don't. With a
    // Content-Length the size is known beforehand; without one the received bytes have to be
    // counted.
    QTest::newRow("exactly the cap") << Body::Announced << false << 1000 << 1000 << QString();
    QTest::newRow("one byte over") << Body::Announced << false << 1000 << 1001 << over1000;
    QTest::newRow("exactly the cap, no Content-Length") << Body::Streamed << false << 1000 << 1000 << QString();
    QTest::newRow("one byte over, no Content-Length") << Body::Streamed << false << 1000 << 1001 << over1000;
    QTest::newRow("one byte over, no Content-Length, https") << Body::Streamed << true << 1000 << 1001 << over1000;
    QTest::newRow("far over, no Content-Length") << Body::Streamed << false << 1000 << 256 * 1024 << over1000;
    QTest::newRow("announced over the cap, body slow") << Body::Trickled << false << 1000 << 4000 << over1000;
    // 4096 is a whole number of KiB and is reported as 4 KiB, while the 1000 above is reported in
    // bytes.
    QTest::newRow("cap in KiB") << Body::Announced << false << 4096 << 4097
                                << QStringLiteral("(mehr als 4 KiB)");
    QTest::newRow("default cap, exactly 1 MiB") << Body::Announced << false << -1 << kMiB << QString();
    QTest::newRow("default cap, one byte over") << Body::Streamed << false << -1 << kMiB + 1
                                                << QStringLiteral("(mehr als 1 MiB)");
    // 0 switches the cap off. The body is one byte over the default, so success also shows that
    // the default didn't step in.
    QTest::newRow("cap off") << Body::Streamed << false << 0 << kMiB + 1 << QString();
}

void WebDownloadTest::textSizeCap()
{
    QFETCH(Body, body);
    QFETCH(bool, https);
    QFETCH(int, maxBytes);
    QFETCH(int, size);
    QFETCH(QString, expectedText);
    TestWebServer server;
    QVERIFY(https ? server.startHttps(m_certificate) : server.startHttp());
    const QString path = QStringLiteral("/news.txt");
    const QByteArray content = randomBytes(size);
    switch (body) {
    case Body::Announced:
        server.setRoute(path, 200, content);
        break;
    // 1001 bytes come in pieces of up to 251: the running total is 251, 502, 753 and then 1001, so
    // the last piece is what passes the cap of 1000.
    case Body::Streamed:
        // In a few pieces, so the cap has to add up what arrives.
        server.setStreamedRoute(path, content, size / 4 + 1);
        break;
    // 4000 bytes at 100 per second pass the 1000 after about ten seconds, but the total cap ends
    // the transfer at eight.
    case Body::Trickled:
        // 100 bytes a second: counting alone would pass 1000 bytes only
        // after the total cap below, so the size sentence proves the
        // Content-Length was refused at once.
        server.setTrickleRoute(path, content, 100, 1000);
        break;
    }
    WebDownloadOptions options = trusting(m_certificate.certificateFile());
    // -1 leaves the field untouched, so the default rows test the value WebDownloadOptions brings
    // along.
    if (maxBytes >= 0)
        options.textMaxBytes = maxBytes;
    // Long enough that time doesn't decide these rows, whose subject is the size.
    options.textTotalTimeoutMs = kLongTimeoutMs;
    const QUrl url = server.url(path);

    WebDownload web(options);
    // A stopped transfer is logged with its address, a successful one isn't, so the message is
    // registered for failing rows alone.
    if (!expectedText.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(url.toString())));
    const WebTextResult result = web.fetchText(url);

    verifyCappedFetch(result, content, expectedText);
}

void WebDownloadTest::textTotalTimeCap_data()
{
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<QString>("expectedText"); // empty when the fetch succeeds

    // The text names the configured limit, here 300 ms.
    QTest::newRow("over the total cap")
        << kShortTimeoutMs
        << QStringLiteral("Zeitüberschreitung: Die Übertragung dauerte länger als %1 ms").arg(kShortTimeoutMs);
    QTest::newRow("within the total cap") << kLongTimeoutMs << QString();
    // 0 switches the total cap off; the inactivity limit still applies.
    QTest::newRow("total cap off") << 0 << QString();
}

void WebDownloadTest::textTotalTimeCap()
{
    QFETCH(int, totalMs);
    QFETCH(QString, expectedText);
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QString path = QStringLiteral("/news.txt");
    // 25 pieces 40 ms apart: never silent for the inactivity limit, but
    // about a second in all.
    const QByteArray content = randomBytes(25 * 10);
    // 250 bytes in pieces of 10 make 25 pieces, and 25 times 40 ms is about 1000 ms. That is over
    // the total cap of 300 ms but well within the one of 8000 ms.
    server.setTrickleRoute(path, content, 10, 40);
    WebDownloadOptions options;
    // The same in each row. The fetches that succeed take longer than these 300 ms in all, which
    // shows that the limit starts again with each piece.
    options.textTimeoutMs = kShortTimeoutMs;
    options.textTotalTimeoutMs = totalMs;
    const QUrl url = server.url(path);

    WebDownload web(options);
    if (!expectedText.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(url.toString())));
    const WebTextResult result = web.fetchText(url);

    verifyCappedFetch(result, content, expectedText);
}

void WebDownloadTest::downloadWritesExactBytes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("olderFile");

    QTest::newRow("all byte values") << allByteValues() << false << false;
    // The 7 extra bytes keep the size off any round block boundary, so a last, partly filled
    // buffer has to be written too.
    QTest::newRow("several megabytes") << randomBytes(5 * 1024 * 1024 + 7) << false << false;
    QTest::newRow("several megabytes over https") << randomBytes(5 * 1024 * 1024 + 7) << true << false;
    // An empty body is a success and has to leave an empty file, not none.
    QTest::newRow("empty body") << QByteArray() << false << false;
    QTest::newRow("replaces an older file") << allByteValues() << false << true;
}

void WebDownloadTest::downloadWritesExactBytes()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, https);
    QFETCH(bool, olderFile);
    TestWebServer server;
    QVERIFY(https ? server.startHttps(m_certificate) : server.startHttp());
    server.setRoute(QStringLiteral("/firmware.bin"), 200, body, {{"Content-Type", "application/octet-stream"}});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("firmware.bin"));
    // Far longer than the 256 bytes that replace it, so writing over the old file without cutting
    // it off would leave a visible tail.
    if (olderFile)
        QVERIFY(writeFile(target, QByteArray(100000, 'x')));

    WebDownload web(trusting(m_certificate.certificateFile()));
    // The 16 MiB limit is needed because the default of 1 MiB would refuse the rows of several
    // megabytes.
    const DownloadResult result =
        web.downloadToFile(server.url(QStringLiteral("/firmware.bin")), target, DownloadKind{16 * 1024 * 1024, {}});

    QVERIFY2(result.ok, qPrintable(result.errorText));
    QCOMPARE(result.httpStatus, 200);
    QCOMPARE(result.errorText, QString());
    QVERIFY(readFile(target) == body);
    // The target is the one entry left, so whatever was used while writing has been renamed or
    // removed.
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("firmware.bin")});
}

// Sets up the failure on one of the two servers, or on both for the redirect, and returns the
// address to ask. Both servers have to be running already, since the addresses contain their
// ports.
QUrl WebDownloadTest::prepareFailure(Failure failure, TestWebServer &http, TestWebServer &https)
{
    const QString path = QStringLiteral("/setup.exe");
    // 256 KiB, announced as 512 KiB in the broken cases. Both are below the default limit of 1
    // MiB, so the size check can't be what makes the download fail.
    const QByteArray payload = randomBytes(256 * 1024);
    switch (failure) {
    case Failure::NotFound:
        http.setRoute(path, 404, "<html><body>404 Not Found</body></html>");
        return http.url(path);
    case Failure::Broken:
        http.setBrokenRoute(path, payload, payload.size() * 2);
        return http.url(path);
    case Failure::BrokenHttps:
        https.setBrokenRoute(path, payload, payload.size() * 2);
        return https.url(path);
    case Failure::Refused: {
        // Taken before close(), while the server still has its port; afterwards nobody listens
        // there.
        const QUrl url = http.url(path);
        http.close();
        return url;
    }
    case Failure::Silent:
        http.setSilentRoute(path);
        return http.url(path);
    case Failure::InsecureRedirect:
        // The redirect leads to a route that would deliver the file, so the step from https down
        // to http is the only thing that can stop the download.
        http.setRoute(path, 200, payload);
        https.setRedirect(path, http.url(path));
        return https.url(path);
    }
    // For the compiler; each value of the enum returns above.
    return {};
}

void WebDownloadTest::failedDownloadLeavesNoFile_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<bool>("olderFile");

    struct Row {
        const char *name;
        Failure failure;
        int status;
        const char *text;
    };
    // The status is that of the last answer received. A transfer cut half way keeps its 200, the
    // refused redirect its 302, and where no answer came it is 0.
    const Row rows[] = {
        {"404 page", Failure::NotFound, 404, "Datei nicht gefunden (HTTP 404)"},
        {"closed half way", Failure::Broken, 200, "Verbindung vorzeitig getrennt"},
        {"closed half way over https", Failure::BrokenHttps, 200, "Verbindung vorzeitig getrennt"},
        {"connection refused", Failure::Refused, 0, "Server nicht erreichbar"},
        {"no answer", Failure::Silent, 0, "Zeitüberschreitung"},
        {"https to http redirect", Failure::InsecureRedirect, 302, "HTTPS"},
    };
    // Six failures, each with and without an older file, make twelve rows.
    for (const Row &row : rows) {
        for (bool olderFile : {false, true}) {
            QTest::addRow("%s, %s", row.name, olderFile ? "older file kept" : "no file")
                << row.failure << row.status << QString::fromUtf8(row.text) << olderFile;
        }
    }
}

void WebDownloadTest::failedDownloadLeavesNoFile()
{
    QFETCH(Failure, failure);
    QFETCH(int, expectedStatus);
    QFETCH(QString, expectedText);
    QFETCH(bool, olderFile);
    TestWebServer http;
    TestWebServer https;
    QVERIFY(http.startHttp());
    QVERIFY(https.startHttps(m_certificate));
    // Comes after both servers have started, because the failure may close one of them again.
    const QUrl url = prepareFailure(failure, http, https);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("setup.exe"));
    const QByteArray older = "older installer";
    if (olderFile)
        QVERIFY(writeFile(target, older));

    WebDownloadOptions options = trusting(m_certificate.certificateFile());
    // Keeps the silent row short: without an answer the download gives up after 300 ms.
    options.downloadTimeoutMs = kShortTimeoutMs;
    WebDownload web(options);
    const DownloadResult result = web.downloadToFile(url, target);

    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, expectedStatus);
    QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
    if (olderFile) {
        // An older file has to survive with its name and content, so a failed download must not
        // touch the target before it is complete.
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("setup.exe")});
        QCOMPARE(readFile(target), older);
    } else {
        QCOMPARE(entriesOf(dir.path()), QStringList());
    }
    // A second try fails as well.
    QVERIFY(!web.downloadToFile(url, target).ok);
}

void WebDownloadTest::downloadAcceptsOnly2xx_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // empty for none
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedText"); // empty when the download succeeds
    QTest::addColumn<bool>("olderFile");

    // The texts are plain C strings with umlauts, hence the fromUtf8() below. An empty text marks
    // a row that succeeds.
    struct Row {
        const char *name;
        int status;
        const char *location;
        const char *body;
        const char *text;
    };
    // 204 is in the 2xx range and counts as success though it has no body. The 300 and 304 answers
    // are not errors to HTTP, but they don't bring the file, and a redirect needs a Location that
    // leads to a web address.
    const Row rows[] = {
        {"204 gives an empty file", 204, "", "", ""},
        {"300", 300, "", "<html>choose a mirror</html>", "Unerwartete Antwort des Servers (HTTP 300)"},
        {"304", 304, "", "", "Unerwartete Antwort des Servers (HTTP 304)"},
        {"302 without Location", 302, "", "<html>moved</html>",
         "Der Server leitet auf eine fehlende oder ungültige Adresse um (HTTP 302)"},
        {"302 to an ftp address", 302, "ftp://127.0.0.1/setup.exe", "",
         "Der Server leitet auf eine fehlende oder ungültige Adresse um (HTTP 302)"},
    };
    for (const Row &row : rows) {
        for (bool olderFile : {false, true}) {
            QTest::addRow("%s, %s", row.name, olderFile ? "older file there" : "no file")
                << row.status << QByteArray(row.location) << QByteArray(row.body) << QString::fromUtf8(row.text)
                << olderFile;
        }
    }
}

void WebDownloadTest::downloadAcceptsOnly2xx()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedText);
    QFETCH(bool, olderFile);
    const bool expectedOk = expectedText.isEmpty();
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QString path = QStringLiteral("/setup.exe");
    TestWebServer::Headers headers;
    // Leaving the header out differs from sending an empty one, and the rows without a Location
    // want it missing.
    if (!location.isEmpty())
        headers.append({"Location", location});
    server.setRoute(path, status, body, headers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("setup.exe"));
    const QByteArray older = "older installer";
    if (olderFile)
        QVERIFY(writeFile(target, older));

    WebDownload web;
    const DownloadResult result = web.downloadToFile(server.url(path), target);

    QCOMPARE(result.httpStatus, status);
    // One request in every row: nothing is retried, and no redirect is followed back to this
    // server.
    QCOMPARE(server.requestedPaths(), QStringList{path});
    QCOMPARE(result.ok, expectedOk);
    if (expectedOk) {
        QCOMPARE(result.errorText, QString());
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("setup.exe")});
        // Holds for the row with an older file as well: the empty answer replaces it.
        QCOMPARE(readFile(target), QByteArray());
        return;
    }
    QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
    if (olderFile) {
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("setup.exe")});
        QCOMPARE(readFile(target), older);
    } else {
        QCOMPARE(entriesOf(dir.path()), QStringList());
    }
}

// Both forms are sent equally slowly; what differs is whether the size is known in advance.
void WebDownloadTest::downloadHasNoTextCaps_data()
{
    QTest::addColumn<Body>("body");

    QTest::newRow("with Content-Length") << Body::Trickled;
    QTest::newRow("without Content-Length") << Body::Streamed;
}

void WebDownloadTest::downloadHasNoTextCaps()
{
    QFETCH(Body, body);
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QString path = QStringLiteral("/firmware.bin");
    // Ten pieces 50 ms apart: larger and slower than the text caps below,
    // never silent for the download's inactivity limit.
    const QByteArray content = randomBytes(10 * 400);
    // 4000 bytes in pieces of 400, 50 ms apart, take about half a second. That is 40 times the
    // text size cap and several times the text time cap, while each gap stays far below 300 ms.
    if (body == Body::Streamed)
        server.setStreamedRoute(path, content, 400, 50);
    else
        server.setTrickleRoute(path, content, 400, 50);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("firmware.bin"));
    WebDownloadOptions options;
    options.textMaxBytes = 100;
    options.textTotalTimeoutMs = 100;
    options.downloadTimeoutMs = kShortTimeoutMs;

    WebDownload web(options);
    const DownloadResult result = web.downloadToFile(server.url(path), target);
    // The same options do hold a text fetch back.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Transfer of")));
    // The same object and options as the download before it, so the caps must go by the kind of
    // call. Without this fetch the test would also pass if the options had no effect at all.
    const WebTextResult text = web.fetchText(server.url(path));

    QVERIFY2(result.ok, qPrintable(result.errorText));
    QVERIFY(readFile(target) == content);
    QVERIFY(!text.ok);
}

void WebDownloadTest::downloadIntoMissingDirectoryFails()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    server.setRoute(QStringLiteral("/setup.exe"), 200, "payload");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The server would deliver, but the directory "missing" doesn't exist.
    const QString target = dir.filePath(QStringLiteral("missing/setup.exe"));

    WebDownload web;
    const DownloadResult result = web.downloadToFile(server.url(QStringLiteral("/setup.exe")), target);

    QVERIFY(!result.ok);
    // The error has to name the file, as the cause lies on this machine and not with the server.
    QVERIFY2(result.errorText.contains(target), qPrintable(result.errorText));
    // The missing directory must not be created along the way either.
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

void WebDownloadTest::downloadLimit_data()
{
    QTest::addColumn<Body>("body");
    QTest::addColumn<bool>("https");
    // 64 bits wide because 3 GiB, 3221225472 bytes, doesn't fit into an int.
    QTest::addColumn<qint64>("maxBytes");   // -1: the text files' default
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("announced");  // 0: as `body` says; else announced, then cut short
    QTest::addColumn<QString>("expectedText"); // empty when the download succeeds

    constexpr qint64 kMiB = 1024 * 1024;
    const QString over = QStringLiteral("Antwort des Servers zu groß (mehr als 4194176 Byte)");
    // 32767 times 128 is 4194176, the number in the text above. It is no whole number of KiB, so
    // the limit is reported in bytes.
    const qint64 image = qint64(32767) * 128;
    QTest::newRow("exactly the limit") << Body::Announced << false << image << image << qint64(0) << QString();
    QTest::newRow("one byte over, announced") << Body::Announced << false << image << image + 1 << qint64(0) << over;
    QTest::newRow("exactly the limit, no Content-Length") << Body::Streamed << false << image << image << qint64(0) << QString();
    QTest::newRow("one byte over, no Content-Length") << Body::Streamed << false << image << image + 1 << qint64(0) << over;
    QTest::newRow("far over, no Content-Length, https") << Body::Streamed << true << image << 3 * image << qint64(0) << over;
    // The server announces 3 GiB and breaks off after a few bytes: only the
    // announcement can have stopped it.
    QTest::newRow("3 GiB announced") << Body::Announced << false << image << qint64(1000) << 3 * 1024 * kMiB << over;
    QTest::newRow("default limit, exactly 1 MiB") << Body::Streamed << false << qint64(-1) << kMiB << qint64(0) << QString();
    // Without a Content-Length the limit can only strike once the extra byte has arrived.
    QTest::newRow("default limit, one byte over") << Body::Streamed << false << qint64(-1) << kMiB + 1 << qint64(0)
                                                  << QStringLiteral("(mehr als 1 MiB)");
    QTest::newRow("default limit, 1.5 GB announced") << Body::Announced << false << qint64(-1) << qint64(1000)
                                                     << qint64(1500) * 1000 * 1000 << QStringLiteral("(mehr als 1 MiB)");
    // Refused on the announcement, one byte over 256 MiB, so the test needs to send no more than
    // 1000 bytes.
    QTest::newRow("installer limit in MiB") << Body::Announced << false << 256 * kMiB << qint64(1000) << 256 * kMiB + 1
                                            << QStringLiteral("(mehr als 256 MiB)");
}

void WebDownloadTest::downloadLimit()
{
    QFETCH(Body, body);
    QFETCH(bool, https);
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, size);
    QFETCH(qint64, announced);
    QFETCH(QString, expectedText);
    const bool expectedOk = expectedText.isEmpty();
    TestWebServer server;
    QVERIFY(https ? server.startHttps(m_certificate) : server.startHttp());
    const QString path = QStringLiteral("/firmware.bin");
    const QByteArray content = randomBytes(size);
    // An announced size takes precedence over the body column. The route sends the 1000 bytes and
    // breaks off; if the announcement went unchecked, the error would speak of a lost connection
    // instead of the size.
    if (announced > 0)
        server.setBrokenRoute(path, content, announced);
    else if (body == Body::Streamed)
        server.setStreamedRoute(path, content, 64 * 1024);
    else
        server.setRoute(path, 200, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("firmware.bin"));
    const QByteArray older = "older image";
    // Present in every row: a success has to replace it and a refusal has to leave it.
    QVERIFY(writeFile(target, older));
    const QUrl url = server.url(path);

    WebDownload web(trusting(m_certificate.certificateFile()));
    if (!expectedOk)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(url.toString())));
    // -1 takes the call without a kind, so the default limit itself is tested and not a copy of
    // its number.
    const DownloadResult result =
        maxBytes < 0 ? web.downloadToFile(url, target) : web.downloadToFile(url, target, DownloadKind{maxBytes, {}});

    QCOMPARE(result.ok, expectedOk);
    QCOMPARE(result.httpStatus, 200);
    if (expectedOk) {
        QVERIFY(readFile(target) == content);
    } else {
        QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
        // Stopped at the limit: the older file as it was, no temporary file.
        QCOMPARE(readFile(target), older);
    }
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("firmware.bin")});
}

void WebDownloadTest::downloadKindCheck_data()
{
    // Rows give the content type, the body and whether the check refuses. The check's answer is
    // fixed by the row, so the subject is when it is called, with what, and what follows from its
    // answer.
    QTest::addColumn<QByteArray>("contentType");   // empty: none sent
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refuse");

    QTest::newRow("short body, seen whole") << QByteArray("text/plain") << QByteArray("abc") << false;
    QTest::newRow("long body, its start") << QByteArray("application/octet-stream") << randomBytes(300000) << false;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << false;
    QTest::newRow("refused, short") << QByteArray("text/html") << QByteArray("<html>") << true;
    QTest::newRow("refused, long") << QByteArray("text/html") << randomBytes(300000) << true;
}

void WebDownloadTest::downloadKindCheck()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, refuse);
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QString path = QStringLiteral("/firmware.bin");
    TestWebServer::Headers headers;
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    // In pieces, so the start has to be gathered.
    server.setStreamedRoute(path, body, 100);
    if (!contentType.isEmpty())
        server.setRoute(path, 200, body, headers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(target, "older image"));

    // Collects the arguments of each call, so the number of calls can be checked as well as their
    // content.
    QList<std::pair<QByteArray, QByteArray>> seen;
    // The limit keeps its default of 1 MiB, which the 300000 bytes of the long rows don't reach.
    DownloadKind kind;
    // No value accepts the download; a text refuses it and becomes the error the caller sees.
    kind.check = [&](const QByteArray &type, const QByteArray &start) -> std::optional<QString> {
        seen.append({type, start});
        if (refuse)
            return QStringLiteral("Das ist keine Firmware.");
        return std::nullopt;
    };
    WebDownload web;
    if (refuse)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("refused: Das ist keine Firmware.")));
    // A long body is stopped as soon as its start is refused.
    if (refuse && body.size() > kDownloadStartBytes)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Transfer of")));
    const DownloadResult result = web.downloadToFile(server.url(path), target, kind);

    // Exactly one call, also for an empty body and for one that ends before the start is full.
    QCOMPARE(seen.size(), 1);
    // Empty when the server sent no Content-Type.
    QCOMPARE(seen.first().first, contentType);
    // left() returns the whole body if it is shorter, so "abc" is expected complete and the long
    // body cut to kDownloadStartBytes.
    QVERIFY(seen.first().second == body.left(kDownloadStartBytes));
    QCOMPARE(result.ok, !refuse);
    if (refuse) {
        // The check's own words arrive unchanged, with no prefix.
        QCOMPARE(result.errorText, QStringLiteral("Das ist keine Firmware."));
        QCOMPARE(readFile(target), QByteArray("older image"));
    } else {
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QVERIFY(readFile(target) == body);
    }
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("firmware.bin")});
}

void WebDownloadTest::downloadReportsWhatItWrote()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QByteArray body = randomBytes(700000);
    // 14 pieces of 50000 bytes, so size and hash have to be carried on from piece to piece.
    server.setStreamedRoute(QStringLiteral("/setup.exe"), body, 50000);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    WebDownload web;
    const DownloadResult result =
        web.downloadToFile(server.url(QStringLiteral("/setup.exe")), dir.filePath(QStringLiteral("setup.exe")));
    QVERIFY2(result.ok, qPrintable(result.errorText));
    // Count and hash are compared with the body the server sent, not with the file, so they vouch
    // for what came over the network.
    QCOMPARE(result.bytes, body.size());
    QCOMPARE(result.sha256, QCryptographicHash::hash(body, QCryptographicHash::Sha256));
}

void WebDownloadTest::downloadNeverWritesThroughALink()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    server.setRoute(QStringLiteral("/connectid.sys"), 200, "10,0,0,5,4000,115200,1\r\n");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    QVERIFY(writeFile(elsewhere, "not the tool's"));
    const QString target = dir.filePath(QStringLiteral("connectid.sys"));
    // The target's name exists but is a link to the other file, so opening it for writing would
    // change that file.
    QVERIFY(QFile::link(elsewhere, target));

    WebDownload web;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No download of")));
    const DownloadResult result = web.downloadToFile(server.url(QStringLiteral("/connectid.sys")), target);
    QVERIFY(!result.ok);

    QCOMPARE(result.errorText, localfile::linkRefusedText(target));
    // Together with the next check this rules out both outcomes: the linked file being written,
    // and the link being replaced by a plain file.
    QCOMPARE(readFile(elsewhere), QByteArray("not the tool's"));
    QVERIFY(QFileInfo(target).isSymLink());
    // Refused before any transfer.
    QCOMPARE(server.requestedPaths(), QStringList());
}

void WebDownloadTest::connectionRefusedFailsQuickly()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    // Built while the server runs, because the address needs its port.
    const QUrl url = server.url(QStringLiteral("/version.txt"));
    server.close();

    WebDownload web;
    QElapsedTimer clock;
    clock.start();
    const WebTextResult result = web.fetchText(url);

    // A refusal is reported by the system at once. Taking longer than five seconds would mean the
    // call had waited for one of its limits.
    QVERIFY2(clock.elapsed() < kQuickMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, 0);
    QVERIFY2(result.errorText.contains(QStringLiteral("Server nicht erreichbar")), qPrintable(result.errorText));
}

void WebDownloadTest::redirects_data()
{
    // Covers the four combinations of http and https. Going up to https or staying on the same
    // scheme is followed, going down to http is not.
    QTest::addColumn<bool>("fromHttps");
    QTest::addColumn<bool>("toHttps");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("http to http followed") << false << false << true << QString();
    QTest::newRow("https to https followed") << true << true << true << QString();
    QTest::newRow("http to https followed") << false << true << true << QString();
    QTest::newRow("https to http refused") << true << false << false << QStringLiteral("HTTPS");
}

void WebDownloadTest::redirects()
{
    QFETCH(bool, fromHttps);
    QFETCH(bool, toHttps);
    QFETCH(bool, expectedOk);
    QFETCH(QString, expectedText);
    // Two servers with request lists of their own, so it can be told which of them was asked.
    TestWebServer from;
    TestWebServer to;
    QVERIFY(fromHttps ? from.startHttps(m_certificate) : from.startHttp());
    QVERIFY(toHttps ? to.startHttps(m_certificate) : to.startHttp());
    to.setRoute(QStringLiteral("/new/version.txt"), 200, "1.06");
    from.setRedirect(QStringLiteral("/version.txt"), to.url(QStringLiteral("/new/version.txt")), 301);

    WebDownload web(trusting(m_certificate.certificateFile()));
    const WebTextResult result = web.fetchText(from.url(QStringLiteral("/version.txt")));

    QCOMPARE(from.requestedPaths(), QStringList{QStringLiteral("/version.txt")});
    QCOMPARE(result.ok, expectedOk);
    if (expectedOk) {
        QCOMPARE(result.body, QByteArray("1.06"));
        // The status of the final answer, not the 301 that led to it.
        QCOMPARE(result.httpStatus, 200);
        QCOMPARE(to.requestedPaths(), QStringList{QStringLiteral("/new/version.txt")});
    } else {
        QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
        QVERIFY(result.body.isEmpty());
        // The refusal has to come before the second server is contacted, not after its answer.
        QCOMPARE(to.requestedPaths(), QStringList());
    }
}

void WebDownloadTest::redirectLoopEndsSoon()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    // The two paths lead to each other, so without a limit on hops the call wouldn't end.
    server.setRedirect(QStringLiteral("/a"), server.url(QStringLiteral("/b")));
    server.setRedirect(QStringLiteral("/b"), server.url(QStringLiteral("/a")));

    WebDownload web;
    const WebTextResult result = web.fetchText(server.url(QStringLiteral("/a")));

    QVERIFY(!result.ok);
    QVERIFY2(result.errorText.contains(QStringLiteral("Weiterleitungen")), qPrintable(result.errorText));
    // A handful of hops, not the dozens Qt would allow by itself.
    QVERIFY2(server.requestedPaths().size() <= 10, qPrintable(server.requestedPaths().join(QLatin1Char(' '))));
}

void WebDownloadTest::timeouts_data()
{
    // A row sets all three limits, with the one that should strike shorter than those that
    // shouldn't. The exception is the 50 ms in the download row, a limit that doesn't apply there.
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("textTimeoutMs");
    QTest::addColumn<int>("downloadTimeoutMs");
    QTest::addColumn<int>("textTotalTimeoutMs");
    QTest::addColumn<QString>("expectedText");

    const QString silent = QStringLiteral("Zeitüberschreitung: Der Server antwortet nicht");
    QTest::newRow("fetch uses the text limit") << false << kShortTimeoutMs << kLongTimeoutMs << kLongTimeoutMs
                                               << silent;
    // The text total cap is far shorter, and must not cut the download.
    QTest::newRow("download uses the download limit") << true << kLongTimeoutMs << kShortTimeoutMs << 50 << silent;
    // Nothing arrives in this row either, but the total cap of 1000 ms comes before the inactivity
    // limit of 8000 ms. The text gives it as 1 s, since it is a whole second.
    QTest::newRow("fetch, total cap before the text limit")
        << false << kLongTimeoutMs << kLongTimeoutMs << 1000
        << QStringLiteral("Zeitüberschreitung: Die Übertragung dauerte länger als 1 s");
}

void WebDownloadTest::timeouts()
{
    QFETCH(bool, download);
    QFETCH(int, textTimeoutMs);
    QFETCH(int, downloadTimeoutMs);
    QFETCH(int, textTotalTimeoutMs);
    QFETCH(QString, expectedText);
    TestWebServer server;
    QVERIFY(server.startHttp());
    server.setSilentRoute(QStringLiteral("/stuck"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WebDownloadOptions options;
    options.textTimeoutMs = textTimeoutMs;
    options.downloadTimeoutMs = downloadTimeoutMs;
    options.textTotalTimeoutMs = textTotalTimeoutMs;

    WebDownload web(options);
    QElapsedTimer clock;
    clock.start();
    // Holds either kind of result; the checks need only the status, the success and the error
    // text, which both have.
    WebResult result;
    if (download)
        result = web.downloadToFile(server.url(QStringLiteral("/stuck")), dir.filePath(QStringLiteral("stuck.bin")));
    else
        result = web.fetchText(server.url(QStringLiteral("/stuck")));
    const qint64 elapsed = clock.elapsed();

    QVERIFY(!result.ok);
    QCOMPARE(result.httpStatus, 0);
    QVERIFY2(result.errorText.contains(expectedText), qPrintable(result.errorText));
    // The lower bound, 250 ms, shows that the call did wait: a download cut by the 50 ms text cap
    // would fail here. The 50 ms taken off leave room for timers that fire a little early. The
    // upper bound lies below the 8000 ms of the limits that must not apply.
    QVERIFY2(elapsed >= kShortTimeoutMs - 50 && elapsed < kQuickMs, qPrintable(QString::number(elapsed)));
    // A call that timed out isn't repeated.
    QCOMPARE(server.requestedPaths(), QStringList{QStringLiteral("/stuck")});
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

void WebDownloadTest::everyCallAsksTheServer()
{
    TestWebServer server;
    QVERIFY(server.startHttp());
    const QString path = QStringLiteral("/news.txt");
    const QUrl url = server.url(path);
    // Allows caches to keep the answer for a day, so a client with a cache would return "eins"
    // again in the next call.
    server.setRoute(path, 200, "eins", {{"Cache-Control", "max-age=86400"}});

    WebDownload web;
    QCOMPARE(web.fetchText(url).body, QByteArray("eins"));
    server.setRoute(path, 200, "zwei", {{"Cache-Control", "max-age=86400"}});
    QCOMPARE(web.fetchText(url).body, QByteArray("zwei"));
    // Without the header this time: the answer before it was still allowed to be kept, and must
    // not be used here either.
    server.setRoute(path, 200, "drei");
    QCOMPARE(web.fetchText(url).body, QByteArray("drei"));

    // Counts the requests as well, since equal bodies alone wouldn't show that a call stayed
    // local.
    QCOMPARE(server.requestedPaths(), QStringList({path, path, path}));
}

void WebDownloadTest::nonWebAddressesFail_data()
{
    QTest::addColumn<QUrl>("url");

    QTest::newRow("empty") << QUrl();
    // Qt's network classes can open file addresses by themselves, so the scheme has to be checked
    // before the request.
    QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/hostname"));
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/setup.exe"));
    // The scheme is right, but without a host there is nobody to ask.
    QTest::newRow("no host") << QUrl(QStringLiteral("http:///setup.exe"));
}

void WebDownloadTest::nonWebAddressesFail()
{
    QFETCH(QUrl, url);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // No server is started: these addresses have to be refused for what they are.
    WebDownload web;
    const WebTextResult text = web.fetchText(url);
    const DownloadResult download = web.downloadToFile(url, dir.filePath(QStringLiteral("setup.exe")));

    QVERIFY(!text.ok);
    QVERIFY(!text.errorText.isEmpty());
    QVERIFY(text.body.isEmpty());
    QVERIFY(!download.ok);
    QVERIFY(!download.errorText.isEmpty());
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

void WebDownloadTest::webServerUrlBuildsAddress_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    // 0 stands for the default port of the scheme and leaves the number out of the address.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("https with port") << QStringLiteral("https") << QStringLiteral("127.0.0.1") << 8443
                                     << QStringLiteral("/updates/version.txt")
                                     << QStringLiteral("https://127.0.0.1:8443/updates/version.txt");
    QTest::newRow("http with port") << QStringLiteral("http") << QStringLiteral("updates.example") << 8080
                                    << QStringLiteral("/a.txt") << QStringLiteral("http://updates.example:8080/a.txt");
    QTest::newRow("https default port") << QStringLiteral("https") << QStringLiteral("updates.example") << 0
                                        << QStringLiteral("/a.txt") << QStringLiteral("https://updates.example/a.txt");
    QTest::newRow("http default port") << QStringLiteral("http") << QStringLiteral("updates.example") << 0
                                       << QStringLiteral("/a.txt") << QStringLiteral("http://updates.example/a.txt");
    // The missing slash has to be added, or host and path would run together.
    QTest::newRow("path without slash") << QStringLiteral("http") << QStringLiteral("127.0.0.1") << 8080
                                        << QStringLiteral("a.txt") << QStringLiteral("http://127.0.0.1:8080/a.txt");
    // The question mark must go on separating the query. Taken as part of the path it would be
    // encoded as %3F.
    QTest::newRow("path with query") << QStringLiteral("https") << QStringLiteral("updates.example") << 0
                                     << QStringLiteral("/check?version=1.05&lang=de")
                                     << QStringLiteral("https://updates.example/check?version=1.05&lang=de");
}

void WebDownloadTest::webServerUrlBuildsAddress()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    const QUrl url = webServerUrl(scheme, host, port, path);

    QVERIFY(url.isValid());
    QCOMPARE(url.toString(), expected);
    // QUrl answers -1 when the address names no port, which is what a port of 0 has to lead to.
    QCOMPARE(url.port(), port == 0 ? -1 : port);
}

// A QCoreApplication is enough: the transfers need an event loop, but no display.
QTEST_GUILESS_MAIN(WebDownloadTest)
#include "tst_webdownload.moc"
