/*
 * Sends mails through SendMail to an SMTP server on the loopback address and checks both the
 * returned text and what that server recorded. A sending test starts its own server, takes a
 * MailCall whose defaults make a good mail, changes the fields it is about, sets the port and
 * calls send(). Certificates and the temporary directory are shared by the whole run. Log capture
 * is installed once, emptied before each test and searched for the password after it. The last
 * tests follow the way from settings and an environment variable to a mail account and a report
 * mail.
 */
#include "platform/sendmail.h"

#include "core/settings.h"
#include "platform/secretstore.h"
#include "support/loggedmessages.h"
#include "support/smtpserver.h"
#include "support/testcertificate.h"
#include "support/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <sys/stat.h>

#include <memory>

namespace {

// SendMail reports by text alone: exactly this string means delivered, and the failure checks
// begin by making sure that the result differs from it.
const QString kSentText = QStringLiteral("DATEI ERFOLGREICH GESENDET!");
const QString kUser = QStringLiteral("zk-mail1");
// Distinctive, so that any text or log line that carries it is caught.
const QString kPassword = QStringLiteral("Pw2x2Ex1mZh2WxZf2Rs5");
// The domain appears again in the Message-ID pattern of deliversMailWithAttachment(), so the two
// have to change together.
const QString kSender = QStringLiteral("feld@zelkorva.example");
const QString kRecipient = QStringLiteral("werk@zelkorva.example");
// Plain ASCII on purpose: deliversMailWithAttachment() looks for these very bytes in the raw
// message.
const QString kSubject = QStringLiteral("Nachricht ZEL-KORVA S/N:0F0B1705");
// reportMailFromSettings() expects the same words without passing a body, so they must also match
// the text that sendReportMail supplies.
const QString kBody = QStringLiteral("Datenlog anbei");
// mailAccount finds the password in this environment variable; the tests that set it leave the
// removal to cleanup().
const QString kPasswordVariable = QStringLiteral("ZELKORVA_MAIL_PASSWORD");

QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    // The index runs from 0 to 255, so byte 200 holds 0xC8. Values above 127 may turn negative in
    // a signed char, but the stored bits stay the same.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    return bytes;
}

// Takes an int because the test tables mix libcurl codes with -1; callers must sort out the -1
// before they ask for a text.
QString curlText(int code)
{
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

// The message tests run against a server without TLS; the transport table
// decides the plain login row by row.
SendMailOptions plainLoginAllowed()
{
    SendMailOptions options;
    // Without this the default mail could not log in to a server that offers no TLS, and each test
    // about content would end in a transport failure.
    options.allowPlainLogin = true;
    return options;
}

// One call of SendMail; the fields start as a good mail to the test server.
struct MailCall {
    QString recipient = kRecipient;
    QString subject = kSubject;
    QString sender = kSender;
    QString body = kBody;
    QString host = QStringLiteral("127.0.0.1");
    // Not usable as it stands: the server's port is known once it has started, so each test must
    // fill it in before send().
    quint16 port = 0;
    QString user = kUser;
    QString password = kPassword;
    // Left empty, the mail goes out with the text as its single part.
    QString attachmentPath;
    bool useSsl = false;
    // transport() overwrites the permission row by row; the other tests keep it.
    SendMailOptions options = plainLoginAllowed();

    QString send() const
    {
        // The first five arguments are all strings, so two that changed places would still
        // compile. The order here has to follow the declaration of SendMail.
        return SendMail(recipient, subject, sender, body, host, port, user, password, attachmentPath, useSsl,
                        options);
    }
};

// A failed send: not the success text, libcurl's text for `curlCode` first
// (or, for -1, the sentence that names `path`), and no password in it.
void verifyFailure(const QString &result, int curlCode, const QString &password, const QString &path = {})
{
    // A failed check leaves this helper and not the test that called it, so the caller goes on to
    // its own checks.
    QVERIFY2(result != kSentText, qPrintable(result));
    // The result has to start with libcurl's text but may go on after it, as with the hint about
    // MailAllowPlainLogin. For -1 a path must be given, since every string contains the empty one.
    if (curlCode >= 0)
        QVERIFY2(result.startsWith(curlText(curlCode)), qPrintable(result));
    else
        QVERIFY2(result.contains(QDir::toNativeSeparators(path)), qPrintable(result));
    // The password must not be empty, or this check would fail for every text.
    QVERIFY2(!result.contains(password), qPrintable(result));
}

// The headers of a raw message, unfolded: everything before the blank line.
QByteArray headerBlock(const QByteArray &data)
{
    // The 2 keeps the line end of the last header: in "A: 1\r\n\r\nx" the blank line is found at
    // 4, and the first 6 bytes are "A: 1\r\n". The data must contain a blank line.
    return data.left(data.indexOf("\r\n\r\n") + 2);
}

// DeviceBundle: CaCertificates names /dev/zero, which must be ignored, not read.
enum class Trust { Bundle, Nothing, OtherHost, DeviceBundle };
// What the server does about TLS.
enum class ServerTls { None, Offered, Refused };

} // namespace

// Qt Test calls initTestCase() and cleanupTestCase() once, and init() and cleanup() around each
// test and each row of its table. A slot ending in _data fills the table for the slot of the same
// name without that ending.
class TestSendMail : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void deliversMailWithAttachment();
    void transport_data();
    void transport();
    void failures_data();
    void failures();
    void stalledMailEnds_data();
    void stalledMailEnds();
    void attachmentPath_data();
    void attachmentPath();
    void headerTexts_data();
    void headerTexts();
    void reportMailFromSettings();
    void mailAccountNamesMissingSetting_data();
    void mailAccountNamesMissingSetting();

private:
    // Gives back null when the server does not start, so callers check the pointer before they ask
    // for the port. The certificate counts only together with `starttls`; without one,
    // m_certificate is used.
    std::unique_ptr<TestSmtpServer> startedServer(bool starttls = false, const TestCertificate *certificate = nullptr,
                                                  SmtpServerFaults faults = {});
    // Gives back the full path, or an empty string when the file could not be written.
    QString attachmentFile(const QString &name, const QByteArray &content);

    TestCertificate m_certificate;
    TestCertificate m_otherHostCertificate{QStringLiteral("DNS:other.example"), QStringLiteral("other.example")};
    // Shared by all tests, so names come back with other content: terminal_log.txt is over 16 MiB
    // in failures() and 17 bytes in attachmentPath(). The directory and its files go with the test
    // object.
    QTemporaryDir m_files;
};

void TestSendMail::initTestCase()
{
    // A failed check here stops the whole run, so a broken certificate shows up as such and not as
    // a row of puzzling TLS errors.
    QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
    QVERIFY2(m_otherHostCertificate.isValid(), qPrintable(m_otherHostCertificate.errorText()));
    QVERIFY(m_files.isValid());
    // Debug lines too: a password must not reach any level.
    QLoggingCategory::setFilterRules(QStringLiteral("zelkorva.*=true"));
    loggedmessages::install();
}

void TestSendMail::init()
{
    // Runs before each table row too, so the search in cleanup() sees the lines of one row at a
    // time and blames the right one.
    loggedmessages::clear();
}

void TestSendMail::cleanup()
{
    // Done here and not at the end of the tests, because a failed check leaves a test early while
    // cleanup() still runs. A password left behind would reach the next call of mailAccount.
    qunsetenv(kPasswordVariable.toLatin1().constData());
    // Looks for the correct password only; the wrong one of the "wrong password" row is looked for
    // in the result by verifyFailure().
    for (const QString &line : loggedmessages::lines())
        QVERIFY2(!line.contains(kPassword), qPrintable(line));
}

void TestSendMail::cleanupTestCase()
{
    loggedmessages::uninstall();
}

std::unique_ptr<TestSmtpServer> TestSendMail::startedServer(bool starttls, const TestCertificate *certificate,
                                                            SmtpServerFaults faults)
{
    auto server = std::make_unique<TestSmtpServer>(kUser, kPassword);
    // Without `starttls` the server gets no certificate even if the caller passed one, and so has
    // no TLS to offer. transport() counts on that when it passes a certificate for every row.
    if (!server->start(starttls ? (certificate ? certificate : &m_certificate) : nullptr, faults)) {
        qWarning().noquote() << server->errorText();
        return nullptr;
    }
    return server;
}

QString TestSendMail::attachmentFile(const QString &name, const QByteArray &content)
{
    const QString path = m_files.filePath(name);
    // SendMail takes an empty path for a mail without attachment, so a failed write would not show
    // as an error there. Callers check the path or the number of parts.
    return writeFile(path, content) ? path : QString();
}

void TestSendMail::deliversMailWithAttachment()
{
    const auto server = startedServer();
    QVERIFY(server);
    // Every byte value, several base64 lines long.
    const QByteArray content = allByteValues().repeated(4);
    MailCall call;
    call.port = server->port();
    call.attachmentPath = attachmentFile(QStringLiteral("0F0B1705.eep"), content);
    // An empty path here would lead to a mail that is sent without its file, so the cause is
    // caught before the send.
    QVERIFY(!call.attachmentPath.isEmpty());

    QCOMPARE(call.send(), kSentText);

    const QList<TestSmtpServer::Message> messages = server->messages();
    // Checked before first() is called, which needs at least one element.
    QCOMPARE(messages.size(), 1);
    const TestSmtpServer::Message &message = messages.first();
    QCOMPARE(message.loginUser, kUser);
    // The envelope and the header lines are separate things in SMTP: the server acts on the
    // addresses of the commands, while a reader sees From and To. Both are compared, as either
    // could be wrong alone.
    QCOMPARE(message.mailFrom, kSender);
    QCOMPARE(message.recipients, QStringList{kRecipient});
    QCOMPARE(message.header(QStringLiteral("From")), kSender);
    QCOMPARE(message.header(QStringLiteral("To")), kRecipient);
    // Byte for byte: no blank after the colon, no encoding of plain ASCII.
    QVERIFY2(("\r\n" + message.data).contains("\r\nSubject: Nachricht ZEL-KORVA S/N:0F0B1705\r\n"),
             message.data.constData());
    // Only the form is checked, since the time itself changes with every run; a missing header
    // gives an invalid date and fails as well.
    QVERIFY(QDateTime::fromString(message.header(QStringLiteral("Date")), Qt::RFC2822Date).isValid());
    // Exactly one @, no blank and no inner angle bracket, and the sender's domain on the right;
    // the left part is free.
    QVERIFY2(QRegularExpression(QStringLiteral("^<[^<>@\\s]+@zelkorva\\.example>$"))
                 .match(message.header(QStringLiteral("Message-ID")))
                 .hasMatch(),
             qPrintable(message.header(QStringLiteral("Message-ID"))));

    // The order matters to the tests: the text comes first and the attachment second.
    QCOMPARE(message.parts.size(), 2);
    const TestSmtpServer::Part &text = message.parts.at(0);
    QCOMPARE(text.contentType, QStringLiteral("text/plain"));
    QCOMPARE(text.charset.toLower(), QStringLiteral("utf-8"));
    QCOMPARE(text.payload, QByteArray("Datenlog anbei"));
    const TestSmtpServer::Part &attached = message.parts.at(1);
    QCOMPARE(attached.contentType, QStringLiteral("application/octet-stream"));
    QCOMPARE(attached.transferEncoding.toLower(), QStringLiteral("base64"));
    // The bare file name: the directory it was read from must not travel with the mail.
    QCOMPARE(attached.fileName, QStringLiteral("0F0B1705.eep"));
    // 1024 bytes are 341 groups of three and one byte over, so the base64 text of 1368 characters
    // ends in padding. The size is compared first because its failure prints two readable numbers;
    // the content check does not print binary data.
    QCOMPARE(attached.payload.size(), content.size());
    QVERIFY(attached.payload == content);
}

void TestSendMail::transport_data()
{
    QTest::addColumn<ServerTls>("server");
    QTest::addColumn<bool>("useSsl");
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<Trust>("trust");
    // -1: delivered; otherwise libcurl's code of the failure.
    QTest::addColumn<int>("failure");

    // Kept as int because the column also has to hold the -1 for a delivered mail.
    const int plainRefused = int(CURLE_USE_SSL_FAILED);
    const int untrusted = int(CURLE_PEER_FAILED_VERIFICATION);
    // With SSL off, TLS is still used wherever the server offers it. `allowPlain` decides only
    // what happens when it is not offered, hence two rows for each state of the server.
    QTest::newRow("no TLS on the server, SSL off: no login")
        << ServerTls::None << false << false << Trust::Bundle << plainRefused;
    QTest::newRow("no TLS on the server, SSL off, plain allowed: login in the clear")
        << ServerTls::None << false << true << Trust::Bundle << -1;
    QTest::newRow("STARTTLS refused on the path, SSL off: no login")
        << ServerTls::Refused << false << false << Trust::Bundle << plainRefused;
    QTest::newRow("STARTTLS refused on the path, SSL off, plain allowed: login in the clear")
        << ServerTls::Refused << false << true << Trust::Bundle << -1;
    // Paired with the next row: once TLS is offered, the permission for a plain login changes
    // nothing.
    QTest::newRow("STARTTLS offered, SSL off: login inside TLS")
        << ServerTls::Offered << false << false << Trust::Bundle << -1;
    QTest::newRow("STARTTLS offered, SSL off, plain allowed: login inside TLS")
        << ServerTls::Offered << false << true << Trust::Bundle << -1;
    // With SSL on, encryption is a demand, and the permission for a plain login does not soften
    // it, as the third row of this group shows.
    QTest::newRow("STARTTLS offered, SSL on") << ServerTls::Offered << true << false << Trust::Bundle << -1;
    QTest::newRow("no TLS on the server, SSL on") << ServerTls::None << true << false << Trust::Bundle << plainRefused;
    QTest::newRow("no TLS on the server, SSL on, plain allowed: still no login")
        << ServerTls::None << true << true << Trust::Bundle << plainRefused;
    // A certificate that fails the check ends the mail. The plain login is for servers without TLS
    // and not a way round a failed check.
    QTest::newRow("certificate not trusted, SSL off")
        << ServerTls::Offered << false << false << Trust::Nothing << untrusted;
    QTest::newRow("certificate not trusted, SSL off, plain allowed: no fall-back")
        << ServerTls::Offered << false << true << Trust::Nothing << untrusted;
    // Here the bundle does contain the server's certificate, so only the comparison of the host
    // name can refuse it.
    QTest::newRow("certificate for another host, SSL off")
        << ServerTls::Offered << false << false << Trust::OtherHost << untrusted;
    QTest::newRow("bundle is /dev/zero: ignored, certificate not trusted")
        << ServerTls::Offered << false << false << Trust::DeviceBundle << untrusted;
}

void TestSendMail::transport()
{
    QFETCH(ServerTls, server);
    QFETCH(bool, useSsl);
    QFETCH(bool, allowPlain);
    QFETCH(Trust, trust);
    QFETCH(int, failure);

    // The server presents this certificate, and for Bundle and OtherHost the same one is named as
    // trusted. So those two rows differ in the name in the certificate and not in the trust.
    const TestCertificate &certificate = trust == Trust::OtherHost ? m_otherHostCertificate : m_certificate;
    SmtpServerFaults faults;
    // A refusing server is started with a certificate like an offering one; this fault is what
    // sets the two apart.
    faults.refuseStarttls = server == ServerTls::Refused;
    const auto smtp = startedServer(server != ServerTls::None, &certificate, faults);
    QVERIFY(smtp);
    MailCall call;
    call.port = smtp->port();
    call.useSsl = useSsl;
    call.options.allowPlainLogin = allowPlain;
    // For Trust::Nothing the option keeps its default, so nothing vouches for the test
    // certificate.
    if (trust == Trust::DeviceBundle)
        call.options.caCertificatesFile = QStringLiteral("/dev/zero");
    else if (trust != Trust::Nothing)
        call.options.caCertificatesFile = certificate.certificateFile();

    const QString result = call.send();

    const QList<TestSmtpServer::Login> logins = smtp->logins();
    const QList<TestSmtpServer::Message> messages = smtp->messages();
    // False for Refused as well: a mail that gets through there went in the clear.
    const bool encrypted = server == ServerTls::Offered;
    if (failure >= 0) {
        verifyFailure(result, failure, kPassword);
        // Only where the setting would change the outcome is it named.
        QCOMPARE(result.contains(QLatin1String("MailAllowPlainLogin")), failure == int(CURLE_USE_SSL_FAILED) && !useSsl);
        // Not even a login went out: the server saw no AUTH command at all.
        QVERIFY2(!smtp->commands().contains(QStringLiteral("AUTH")), qPrintable(smtp->commands().join(u' ')));
        QCOMPARE(logins.size(), 0);
        QCOMPARE(messages.size(), 0);
        // Nothing was delivered in these rows, so first() in the checks below would have no
        // element to return.
        return;
    }
    QCOMPARE(result, kSentText);
    QCOMPARE(logins.size(), 1);
    QVERIFY(logins.first().accepted);
    // The login is checked apart from the message: a password sent before the switch to TLS would
    // be exposed even if the mail itself was encrypted.
    QCOMPARE(logins.first().tls, encrypted);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().loginTls, encrypted);
    QCOMPARE(messages.first().tls, encrypted);
    QCOMPARE(messages.first().subject, kSubject);
}

void TestSendMail::failures_data()
{
    // Picks the branch in failures() that spoils the mail. A key without a branch there would
    // leave the mail intact, and the row would fail because it is delivered.
    QTest::addColumn<QString>("what");
    // -1: a sentence naming the attachment.
    QTest::addColumn<int>("failure");
    // What the sentence says besides; empty for libcurl's own text.
    QTest::addColumn<QString>("sentence");
    // Only the wrong password gets as far as a login; the other rows have to end before that.
    QTest::addColumn<int>("refusedLogins");

    const QString unreadable = QStringLiteral("kann nicht gelesen werden");
    QTest::newRow("wrong password") << "password" << int(CURLE_LOGIN_DENIED) << QString() << 1;
    QTest::newRow("server down") << "down" << int(CURLE_COULDNT_CONNECT) << QString() << 0;
    QTest::newRow("server that never greets") << "silent" << int(CURLE_OPERATION_TIMEDOUT) << QString() << 0;
    QTest::newRow("missing attachment") << "missing" << -1 << unreadable << 0;
    QTest::newRow("attachment is a directory") << "directory" << -1 << unreadable << 0;
    // Opening a pipe would wait for a writer; reading it, for its end.
    QTest::newRow("attachment is a pipe") << "pipe" << -1 << unreadable << 0;
    QTest::newRow("attachment larger than 16 MiB") << "large" << -1 << QStringLiteral("16 MiB") << 0;
}

void TestSendMail::failures()
{
    QFETCH(QString, what);
    QFETCH(int, failure);
    QFETCH(QString, sentence);
    QFETCH(int, refusedLogins);

    // Started for every row, even where the mail goes elsewhere, so that the checks at the end can
    // show that it received nothing.
    const auto server = startedServer();
    QVERIFY(server);
    MailCall call;
    call.port = server->port();
    // Lives in the outer scope because it has to keep listening until send() has returned; inside
    // the branch it would be closed too early.
    QTcpServer silent;
    if (what == QLatin1String("password")) {
        call.password = QStringLiteral("Falsch0Falsch1Falsch2");
    } else if (what == QLatin1String("down")) {
        // The port was copied into the call beforehand, so the mail now goes to a port that nobody
        // listens on.
        server->stop();
    } else if (what == QLatin1String("silent")) {
        // The system accepts the connection; nobody ever says hello.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        call.port = silent.serverPort();
        // The TCP connection itself succeeds, so this limit has to cover the wait for the greeting
        // too. Half a second keeps the row short.
        call.options.connectTimeoutMs = 500;
    } else if (what == QLatin1String("missing")) {
        call.attachmentPath = m_files.filePath(QStringLiteral("no-such-file.eep"));
    } else if (what == QLatin1String("directory")) {
        call.attachmentPath = m_files.path();
    } else if (what == QLatin1String("pipe")) {
        call.attachmentPath = m_files.filePath(QStringLiteral("terminal_log.pipe"));
        // Works because the temporary directory is new for each run: mkfifo fails if the name is
        // already there.
        QCOMPARE(::mkfifo(QFile::encodeName(call.attachmentPath).constData(), 0600), 0);
    } else if (what == QLatin1String("large")) {
        // One byte past the limit, sparse: nothing of it is ever read.
        call.attachmentPath = m_files.filePath(QStringLiteral("terminal_log.txt"));
        // Closed at the end of this branch, before send() looks at the file. Its size is 16 * 1024
        // * 1024 + 1 = 16777217 bytes.
        QFile file(call.attachmentPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(16 * 1024 * 1024 + 1));
    }

    const QString result = call.send();

    // Gets the password that was really used, which in the first row is the wrong one; the check
    // for kPassword below covers the correct one.
    verifyFailure(result, failure, call.password, call.attachmentPath);
    // Rows with libcurl's own text leave the sentence empty, and that is contained in every
    // string.
    QVERIFY2(result.contains(sentence), qPrintable(result));
    QVERIFY2(!result.contains(kPassword), qPrintable(result));
    QCOMPARE(server->messages().size(), 0);
    const QList<TestSmtpServer::Login> logins = server->logins();
    QCOMPARE(logins.size(), refusedLogins);
    for (const TestSmtpServer::Login &login : logins)
        QVERIFY(!login.accepted);
    // An attachment that cannot go costs no connection.
    if (failure < 0)
        QCOMPARE(server->commands(), QStringList());
}

void TestSendMail::stalledMailEnds_data()
{
    // Decides which of two limits is set: the callback or the total time. The other one keeps its
    // default, so each row shows that its own limit ends the mail.
    QTest::addColumn<bool>("abort");
    // libcurl's code, or -1 for the tool's sentence of an abort.
    QTest::addColumn<int>("failure");

    QTest::newRow("time-out for the whole mail") << false << int(CURLE_OPERATION_TIMEDOUT);
    QTest::newRow("abort request while the server holds its answer") << true << -1;
}

void TestSendMail::stalledMailEnds()
{
    QFETCH(bool, abort);
    QFETCH(int, failure);

    // Logged in, the message sent, and then the server never answers.
    SmtpServerFaults faults;
    // Holds the client at the point where neither the connect limit nor a refused login can end
    // the mail any more.
    faults.stallAtData = true;
    const auto server = startedServer(false, nullptr, faults);
    QVERIFY(server);
    MailCall call;
    call.port = server->port();
    // The request stands from this time on, whether anybody looks or not:
    // by then the message went and the client waits for the answer to it.
    constexpr qint64 kRequestAtMs = 700;
    // The callback refers to this object, so it has to outlive the call of send().
    QElapsedTimer clock;
    if (abort)
        call.options.abortRequested = [&clock] { return clock.hasExpired(kRequestAtMs); };
    else
        call.options.totalTimeoutMs = 1000;

    // Started right before the send, since both the 700 ms of the abort request and the measured
    // time count from here.
    clock.start();
    const QString result = call.send();
    const qint64 took = clock.elapsed();

    // verifyFailure() does not fit here, because for -1 it looks for a file path, while an abort
    // has a sentence of its own.
    QVERIFY2(result != kSentText, qPrintable(result));
    if (failure >= 0)
        QVERIFY2(result.startsWith(curlText(failure)), qPrintable(result));
    else
        QVERIFY2(result.contains(QStringLiteral("abgebrochen")), qPrintable(result));
    // Bounds far from the faults (a minute, two minutes for QUIT, forever).
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    qInfo("mail ended after %lld ms", took);
    // Shows that the mail got stuck where it was meant to: the login was done and DATA was
    // reached, yet the server counts no message as received.
    QVERIFY(server->commands().contains(QStringLiteral("DATA")));
    QCOMPARE(server->logins().size(), 1);
    QCOMPARE(server->messages().size(), 0);
}

void TestSendMail::attachmentPath_data()
{
    // The path under test is `before`, the file if there is one, and `after`, joined without
    // anything between them.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("after");

    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("blanks only") << QStringLiteral("   ") << false << QString();
    QTest::newRow("blanks around a file") << QStringLiteral("  ") << true << QStringLiteral("   ");
}

void TestSendMail::attachmentPath()
{
    QFETCH(QString, before);
    QFETCH(bool, withFile);
    QFETCH(QString, after);

    const auto server = startedServer();
    QVERIFY(server);
    MailCall call;
    call.port = server->port();
    // Begins and ends with a line break, so that a line end added or dropped on the way shows in
    // the comparison.
    const QByteArray content("\r\nterminal text\r\n");
    // If the file could not be written, the mail would carry one part, and the check for two would
    // fail.
    const QString file = withFile ? attachmentFile(QStringLiteral("terminal_log.txt"), content) : QString();
    call.attachmentPath = before + file + after;

    QCOMPARE(call.send(), kSentText);

    const QList<TestSmtpServer::Message> messages = server->messages();
    QCOMPARE(messages.size(), 1);
    const QList<TestSmtpServer::Part> &parts = messages.first().parts;
    QCOMPARE(parts.size(), withFile ? 2 : 1);
    QCOMPARE(parts.first().payload, QByteArray("Datenlog anbei"));
    if (withFile) {
        // The blanks after the path must be gone from the name too, not just ignored when the file
        // is opened.
        QCOMPARE(parts.at(1).fileName, QStringLiteral("terminal_log.txt"));
        QCOMPARE(parts.at(1).payload, content);
    }
}

void TestSendMail::headerTexts_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expectedSubject");

    // The expected text equals the input because the server's `subject` is compared after
    // decoding. The last character takes four bytes in UTF-8 and must not be torn apart between
    // two encoded words.
    QTest::newRow("umlauts, longer than one encoded word")
        << QStringLiteral("Bericht für den Prüfstand – Gerät 0F0B1705, Größe über fünfundvierzig Bytes 😀")
        << QStringLiteral("Grüße vom Prüfstand")
        << QStringLiteral("Bericht für den Prüfstand – Gerät 0F0B1705, Größe über fünfundvierzig Bytes 😀");
    // Line breaks are dropped and not replaced by a blank, so "Nachricht" and "Bcc:" end up
    // joined. Both a CR LF pair and a single LF are tried.
    QTest::newRow("line breaks cannot add a header")
        << QStringLiteral("Nachricht\r\nBcc: spion@example.org\nX-Extra: 1") << kBody
        << QStringLiteral("NachrichtBcc: spion@example.orgX-Extra: 1");
}

void TestSendMail::headerTexts()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, expectedSubject);

    const auto server = startedServer();
    QVERIFY(server);
    MailCall call;
    call.port = server->port();
    call.subject = subject;
    call.body = body;

    QCOMPARE(call.send(), kSentText);

    const QList<TestSmtpServer::Message> messages = server->messages();
    QCOMPARE(messages.size(), 1);
    const TestSmtpServer::Message &message = messages.first();
    QCOMPARE(message.subject, expectedSubject);
    QCOMPARE(message.parts.first().payload, body.toUtf8());
    // A Bcc line that got through could show up as one more recipient, so the envelope is checked
    // as well as the headers.
    QCOMPARE(message.recipients, QStringList{kRecipient});
    QStringList names;
    // Header names do not depend on case, so they are lowered before they are counted; otherwise
    // "BCC" would slip past the check.
    for (const auto &[name, value] : message.headers)
        names << name.toLower();
    QCOMPARE(names.count(QStringLiteral("subject")), 1);
    QVERIFY(!names.contains(QStringLiteral("bcc")));
    QVERIFY(!names.contains(QStringLiteral("x-extra")));
    // Only the headers have to be ASCII. The cast matters: in a signed char 0xC3 is negative and
    // would pass as smaller than 0x80.
    for (const char byte : headerBlock(message.data))
        QVERIFY2(uchar(byte) < 0x80, headerBlock(message.data).constData());
}

// Goes the whole way of a report: settings to mailAccount for the login, settings to
// sendMailOptions for the transport, and both into sendReportMail.
void TestSendMail::reportMailFromSettings()
{
    const auto server = startedServer(true);
    QVERIFY(server);
    AppSettings settings;
    settings.MailServerHost = QStringLiteral("127.0.0.1");
    settings.MailServerPort = server->port();
    settings.MailUser = kUser;
    settings.ReportAddress = QStringLiteral("report@zelkorva.example");
    // Needed for this mail to arrive: the server offers STARTTLS with this certificate, and the
    // settings are the only place that names it as trusted.
    settings.CaCertificates = m_certificate.certificateFile();
    qputenv(kPasswordVariable.toLatin1().constData(), kPassword.toUtf8());

    const MailAccountResult account = mailAccount(settings, SecretStore());
    // The account is optional and is dereferenced below, so a missing one has to end the test here
    // with its reason.
    QVERIFY2(account.account, qPrintable(account.errorText));
    const QByteArray content = allByteValues();
    const QString file = attachmentFile(QStringLiteral("0F0B1705.eep"), content);

    const SendMailOptions options = sendMailOptions(settings);
    // A mail takes at most a minute in all, unless a caller says otherwise.
    QCOMPARE(options.totalTimeoutMs, 60000);
    QVERIFY(!options.allowPlainLogin);
    QCOMPARE(sendReportMail(*account.account, QStringLiteral("EEPROM DOWNLOAD ZEL-KORVA S/N:0F0B1705"), file, options),
             kSentText);

    const QList<TestSmtpServer::Message> messages = server->messages();
    QCOMPARE(messages.size(), 1);
    const TestSmtpServer::Message &message = messages.first();
    QCOMPARE(message.loginUser, kUser);
    // The bundle from the settings let STARTTLS through.
    QVERIFY(message.loginTls);
    // A report goes from ReportAddress to the same address, so sender and recipient agree in the
    // envelope and in the headers.
    QCOMPARE(message.mailFrom, QStringLiteral("report@zelkorva.example"));
    QCOMPARE(message.recipients, QStringList{QStringLiteral("report@zelkorva.example")});
    QCOMPARE(message.header(QStringLiteral("From")), QStringLiteral("report@zelkorva.example"));
    QCOMPARE(message.header(QStringLiteral("To")), QStringLiteral("report@zelkorva.example"));
    QVERIFY(message.data.contains("\r\nSubject: EEPROM DOWNLOAD ZEL-KORVA S/N:0F0B1705\r\n"));
    QCOMPARE(message.parts.size(), 2);
    QCOMPARE(message.parts.at(0).payload, QByteArray("Datenlog anbei"));
    QCOMPARE(message.parts.at(1).fileName, QStringLiteral("0F0B1705.eep"));
    QVERIFY(message.parts.at(1).payload == content);
}

void TestSendMail::mailAccountNamesMissingSetting_data()
{
    // Names the one setting to leave empty; an empty name leaves them all filled and covers the
    // good case.
    QTest::addColumn<QString>("emptied");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host") << "MailServerHost" << "Die Einstellung MailServerHost fehlt.";
    QTest::newRow("user") << "MailUser" << "Die Einstellung MailUser fehlt.";
    QTest::newRow("address") << "ReportAddress" << "Die Einstellung ReportAddress fehlt.";
    // The password is not a field of the settings here: this row empties the environment variable
    // instead, yet the message names it like a setting.
    QTest::newRow("password") << "MailPassword" << "Die Einstellung MailPassword fehlt.";
    QTest::newRow("none") << QString() << QString();
}

void TestSendMail::mailAccountNamesMissingSetting()
{
    QFETCH(QString, emptied);
    QFETCH(QString, expected);

    AppSettings settings;
    settings.MailServerHost = emptied == QLatin1String("MailServerHost") ? QString() : QStringLiteral("mail.example");
    settings.MailServerPort = 587;
    settings.MailUser = emptied == QLatin1String("MailUser") ? QString() : kUser;
    settings.ReportAddress = emptied == QLatin1String("ReportAddress") ? QString() : kSender;
    // In the password row the variable is set but empty, and mailAccount has to treat that as
    // missing.
    qputenv(kPasswordVariable.toLatin1().constData(),
            emptied == QLatin1String("MailPassword") ? QByteArray() : kPassword.toUtf8());

    const MailAccountResult result = mailAccount(settings, SecretStore());

    QCOMPARE(result.errorText, expected);
    // Account and error text exclude each other: an account is there exactly when the text is
    // empty.
    QCOMPARE(bool(result.account), expected.isEmpty());
    if (!result.account)
        return;
    QCOMPARE(result.account->host, QStringLiteral("mail.example"));
    QCOMPARE(result.account->port, quint16(587));
    QCOMPARE(result.account->user, kUser);
    QCOMPARE(result.account->password, kPassword);
    // The report address from the settings becomes the address of the account.
    QCOMPARE(result.account->address, kSender);
}

// Runs the tests with a core application, so no display is needed. The include below it brings in
// the moc code for a class that is declared in a source file.
QTEST_GUILESS_MAIN(TestSendMail)
#include "tst_sendmail.moc"
