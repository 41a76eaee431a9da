// "BERICHT SENDEN" and the EEPROM mail against a real SMTP server on
// 127.0.0.1 (the tests' aiosmtpd): what the server received is compared
// with the terminal text, "terminal_log.txt" and the image file.
#include "platform/secretstore.h"
#include "service/reportmail.h"
#include "support/loggedmessages.h"
#include "support/serviceserver.h"
#include "support/smtpserver.h"
#include "support/testwebserver.h"
#include "terminalfixture.h"
#include "support/testfiles.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = TerminalFixture::kWaitMs;
const QString kUser = QStringLiteral("zkreport");
// cleanup searches the terminal, the log file and the logged messages for exactly this text, so it
// must not occur in any legitimate output.
const QString kPassword = QStringLiteral("Pw-7f3c!9Qz_kL2m#R8x");
const QString kAddress = QStringLiteral("service@zelkorva.example");
// The report's lines are set off by single CRs, unlike the "\r\n" in front of the "++" lines. The
// text ends with a CR and the result line starts with another, so an empty line stands between
// them.
const QString kSavedAndSending = QStringLiteral("\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r");
const QString kSent = QStringLiteral("\rDATEI ERFOLGREICH GESENDET!\r");
const QString kSendEepromLine = QStringLiteral("\r\n++SEND DEVICE EEPROM TO SERVER...");

// 4 rounds of 256 values give 1024 bytes. NUL, CR, LF and the values above 127 are among them, so
// an attachment handled as text on its way would not compare equal.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int round = 0; round < 4; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes += char(value);
    }
    return bytes;
}

} // namespace

// One SMTP server serves the whole run and keeps its messages and commands, so the tests note the
// count beforehand and compare the difference. Settings start from mailSettings, a test changes
// what it is about and passes them to makeChannel. The password travels separately, through the
// environment variable that init sets.
class ReportMailTest : public QObject {
    Q_OBJECT
private:
    TerminalFixture m_fixture;
    std::unique_ptr<TestSmtpServer> m_smtp;

    // Needs the running server, since the port is the one it listens on. Sender and recipient of
    // the mails both come from ReportAddress, as verifyMail checks.
    AppSettings mailSettings() const
    {
        AppSettings settings = m_fixture.settings();
        settings.MailServerHost = QStringLiteral("127.0.0.1");
        settings.MailServerPort = m_smtp->port();
        settings.MailUser = kUser;
        settings.ReportAddress = kAddress;
        // The test server offers no STARTTLS.
        settings.MailAllowPlainLogin = true;
        return settings;
    }

    // The terminal on the device with the device's answer to "ver" in it.
    void openWithOutput(const AppSettings &settings)
    {
        QVERIFY(m_fixture.startDevice());
        m_fixture.makeChannel(settings);
        Terminal &terminal = m_fixture.terminal();
        QVERIFY(terminal.open());
        m_fixture.typeLine(QStringLiteral("ver"));
        // The prompt ends the device's answer. Without this wait the text could still grow between
        // a test's snapshot and the report.
        QTRY_VERIFY_WITH_TIMEOUT(terminal.text().endsWith(QStringLiteral("ZK> ")), kWaitMs);
    }

    void verifyMail(const TestSmtpServer::Message &message, const QString &subject, const QString &fileName,
                    const QByteArray &attachment)
    {
        QCOMPARE(message.loginUser, kUser);
        QCOMPARE(message.mailFrom, kAddress);
        QCOMPARE(message.recipients, QStringList{kAddress});
        QCOMPARE(message.header(QStringLiteral("From")), kAddress);
        QCOMPARE(message.header(QStringLiteral("To")), kAddress);
        // Looked up in the raw message with its line ends, so the subject has to be one whole,
        // unencoded header line.
        QVERIFY2(message.data.contains("\r\nSubject: " + subject.toLatin1() + "\r\n"), message.data.left(600).constData());
        QCOMPARE(message.parts.size(), 2);
        // Both kinds of mail, terminal report and EEPROM image, carry this same text; they differ
        // in subject and attachment.
        QCOMPARE(message.parts.at(0).payload, QByteArray("Datenlog anbei"));
        QCOMPARE(message.parts.at(1).fileName, fileName);
        QVERIFY(message.parts.at(1).payload == attachment);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every level: the password must reach none of them.
        QLoggingCategory::setFilterRules(QStringLiteral("zelkorva.*=true"));
        // Collects the log lines in memory, where cleanup searches them for the password.
        loggedmessages::install();
        m_smtp = std::make_unique<TestSmtpServer>(kUser, kPassword);
        QVERIFY2(m_smtp->start(), qPrintable(m_smtp->errorText()));
    }

    void init()
    {
        // Each test is then judged by its own log lines and not by those of an earlier one.
        loggedmessages::clear();
        // Set anew for every test, because the "wrong password" row overwrites the variable.
        qputenv(qPrintable(SecretStore::environmentVariable(QStringLiteral("MailPassword"))), kPassword.toUtf8());
    }

    void cleanup()
    {
        qunsetenv(qPrintable(SecretStore::environmentVariable(QStringLiteral("MailPassword"))));
        // Not every test has to get as far as a channel, and without one there is neither a
        // terminal nor a program directory to read. Both texts are fetched now, while the fixture
        // still has them.
        const bool channel = m_fixture.hasChannel();
        const QString text = channel ? m_fixture.terminal().text() : QString();
        const QByteArray log = channel ? readFile(m_fixture.programFile(QStringLiteral("terminal_log.txt"))) : QByteArray();
        m_fixture.reset();
        // The checks come after reset() because a failing QVERIFY2 leaves the function at once;
        // before it, the channel would survive into the next test.
        QVERIFY2(!text.contains(kPassword), "the password is in the terminal");
        QVERIFY2(!log.contains(kPassword.toLatin1()), "the password is in terminal_log.txt");
        for (const QString &line : loggedmessages::lines())
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    void cleanupTestCase()
    {
        // The server goes while messages are still being collected, so what it logs on stopping
        // does not slip past.
        m_smtp.reset();
        loggedmessages::uninstall();
    }

    void terminalReportIsMailed()
    {
        openWithOutput(mailSettings());
        Terminal &terminal = m_fixture.terminal();
        // Text of other operations goes into the file as it is, one byte a character.
        terminal.append(QStringLiteral("\r\nGr\u00fc\u00dfe \u00ff"));
        // The snapshot is what the file must hold. The report writes its own lines to the terminal
        // as well, and those must not get into the file.
        const QString shown = terminal.text();
        const int before = m_smtp->messages().size();

        const TerminalReportResult result = m_fixture.channel().sendTerminalReport();
        QVERIFY(result.saved);
        QVERIFY2(result.sent(), qPrintable(result.mailResult));
        // Complete on return: sendTerminalReport waits for the mail, so neither the text nor the
        // message count needs a QTRY.
        QCOMPARE(terminal.text(), shown + kSavedAndSending + kSent);
        const QByteArray log = readFile(m_fixture.programFile(QStringLiteral("terminal_log.txt")));
        QCOMPARE(log, shown.toLatin1() + "\r\n");
        QVERIFY(log.contains("ver\r\nZEL_KORVA FW V166\r\nZK> \r\nGr\xfc\xdf" "e \xff\r\n"));

        const QList<TestSmtpServer::Message> messages = m_smtp->messages();
        QCOMPARE(messages.size(), before + 1);
        verifyMail(messages.last(), QStringLiteral("Nachricht ZEL-KORVA S/N:0F0B1705"), QStringLiteral("terminal_log.txt"), log);

        // A second press writes the file anew, from the text as it stands then.
        const QString again = terminal.text();
        QVERIFY(m_fixture.channel().sendTerminalReport().sent());
        QCOMPARE(readFile(m_fixture.programFile(QStringLiteral("terminal_log.txt"))), again.toLatin1() + "\r\n");
        QCOMPARE(m_smtp->messages().size(), before + 2);
    }

    void emptyTerminalSendsOnlyTheLineEnd()
    {
        // No device and no open(): the report works on the terminal's text alone, which is empty
        // here.
        m_fixture.makeChannel(mailSettings());
        const int before = m_smtp->messages().size();
        QVERIFY(m_fixture.channel().sendTerminalReport().sent());
        QCOMPARE(readFile(m_fixture.programFile(QStringLiteral("terminal_log.txt"))), QByteArray("\r\n"));
        QCOMPARE(m_fixture.terminal().text(), kSavedAndSending + kSent);
        QCOMPARE(m_smtp->messages().size(), before + 1);
        // value() yields an empty part where at() would stop the program, so a mail without an
        // attachment fails the comparison instead.
        QCOMPARE(m_smtp->messages().last().parts.value(1).payload, QByteArray("\r\n"));
    }

    void failedReportShowsWhy_data()
    {
        // All three faults strike after the file is written, so the report counts as saved but not
        // as sent.
        QTest::addColumn<QString>("fault");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("server down") << "down";
        QTest::newRow("no mail server") << "host";
    }

    void failedReportShowsWhy()
    {
        QFETCH(QString, fault);
        AppSettings settings = mailSettings();
        TestSmtpServer down(kUser, kPassword);
        if (fault == QLatin1String("password")) {
            // Only the tool's side changes; the server goes on expecting kPassword and refuses the
            // login.
            qputenv(qPrintable(SecretStore::environmentVariable(QStringLiteral("MailPassword"))), "not-the-password");
        } else if (fault == QLatin1String("down")) {
            // Started and stopped to get a port that was valid a moment ago and on which nothing
            // answers now.
            QVERIFY(down.start());
            settings.MailServerPort = down.port();
            down.stop();
        } else {
            settings.MailServerHost.clear();
        }
        openWithOutput(settings);
        Terminal &terminal = m_fixture.terminal();
        const QString shown = terminal.text();
        const int before = m_smtp->messages().size();

        const TerminalReportResult result = m_fixture.channel().sendTerminalReport();
        QVERIFY(result.saved);
        QVERIFY(!result.sent());
        QVERIFY(!result.mailResult.isEmpty());
        // The reason stands where the success line would be, between the same two CRs, and is the
        // text the caller gets in `mailResult`.
        QCOMPARE(terminal.text(), shown + kSavedAndSending + QLatin1Char('\r') + result.mailResult + QLatin1Char('\r'));
        QCOMPARE(m_smtp->messages().size(), before);
    }

    void mailOptionsComeThrough_data()
    {
        QTest::addColumn<bool>("allowPlain");
        QTest::addColumn<bool>("abort");
        // A piece of the expected failure text: the name of the setting that would permit the
        // login, or the German word for "aborted".
        QTest::addColumn<QString>("said");
        QTest::newRow("plain login not allowed") << false << false << "MailAllowPlainLogin";
        QTest::newRow("abort requested") << true << true << "abgebrochen";
    }

    void mailOptionsComeThrough()
    {
        QFETCH(bool, allowPlain);
        QFETCH(bool, abort);
        QFETCH(QString, said);
        AppSettings settings = mailSettings();
        settings.MailAllowPlainLogin = allowPlain;
        m_fixture.makeChannel(settings);
        // Answers true from the first question on, so the mail is given up before it begins.
        if (abort)
            m_fixture.channel().mail().setAbortRequested([] { return true; });
        const QStringList commandsBefore = m_smtp->commands();
        const int before = m_smtp->messages().size();

        const TerminalReportResult result = m_fixture.channel().sendTerminalReport();
        QVERIFY(result.saved);
        QVERIFY(!result.sent());
        QVERIFY2(result.mailResult.contains(said), qPrintable(result.mailResult));
        QCOMPARE(m_fixture.terminal().text(), kSavedAndSending + QLatin1Char('\r') + result.mailResult + QLatin1Char('\r'));
        // The EEPROM mail goes the same way.
        QVERIFY(writeFile(m_fixture.programFile(QStringLiteral("0F0B1705.eep")), allByteValues()));
        // Goes through the same mail object as the report, which is how the abort function reaches
        // it too. The image file was written first so that a missing file cannot be the reason
        // given.
        const QString eepromResult = m_fixture.channel().mail().sendEepromMail();
        QVERIFY2(eepromResult.contains(said), qPrintable(eepromResult));

        const QStringList commands = m_smtp->commands().mid(commandsBefore.size());
        // Without AUTH no login was tried, so the password did not go over the unencrypted line.
        // In the plain login row other commands may have been exchanged before that.
        QVERIFY2(!commands.contains(QStringLiteral("AUTH")), qPrintable(commands.join(u' ')));
        // An abort asked before the start costs no connection.
        if (abort)
            QCOMPARE(commands, QStringList());
        QCOMPARE(m_smtp->messages().size(), before);
    }

    void unwritableLogSendsNoMail()
    {
        m_fixture.makeChannel(mailSettings());
        const QString path = m_fixture.programFile(QStringLiteral("terminal_log.txt"));
        // A directory in its place: no user may write the file, root neither.
        QVERIFY(QDir().mkdir(path));
        Terminal &terminal = m_fixture.terminal();
        terminal.append(QStringLiteral("\r\nsome text"));
        const QString shown = terminal.text();
        const int before = m_smtp->messages().size();

        const TerminalReportResult result = m_fixture.channel().sendTerminalReport();
        QVERIFY(!result.saved);
        // Empty means that no mail was attempted, which is different from a mail that failed and
        // gives a reason.
        QVERIFY(result.mailResult.isEmpty());
        // Just the part added by the report: one line with the path, a colon and the reason,
        // enclosed by exactly two CRs. The reason itself comes from the system and is not
        // compared.
        const QString added = terminal.text().mid(shown.size());
        QVERIFY2(added.startsWith(QStringLiteral("\rDATEI NICHT GESPEICHERT! ") + QDir::toNativeSeparators(path) + u':')
                     && added.endsWith(u'\r') && added.count(u'\r') == 2,
                 qPrintable(added));
        QVERIFY(terminal.text().startsWith(shown));
        QCOMPARE(m_smtp->messages().size(), before);
    }

    void terminalLogThatIsALinkSendsNoMail()
    {
        m_fixture.makeChannel(mailSettings());
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, "not the tool's"));
        const QString path = m_fixture.programFile(QStringLiteral("terminal_log.txt"));
        // The log's name now leads to a file outside the program directory. Opening it for writing
        // would follow the link.
        QVERIFY(QFile::link(target, path));
        Terminal &terminal = m_fixture.terminal();
        terminal.append(QStringLiteral("\r\nsome text"));
        const QString shown = terminal.text();
        const int before = m_smtp->messages().size();

        const TerminalReportResult result = m_fixture.channel().sendTerminalReport();
        QVERIFY(!result.saved);
        const QString added = terminal.text().mid(shown.size());
        QVERIFY2(added.startsWith(QStringLiteral("\rDATEI NICHT GESPEICHERT! ") + QDir::toNativeSeparators(path) + u':')
                     && added.contains(QStringLiteral("Verweis")),
                 qPrintable(added));
        // The failure message alone would not prove this: the file behind the link must still have
        // its old content.
        QCOMPARE(readFile(target), QByteArray("not the tool's"));
        QCOMPARE(m_smtp->messages().size(), before);
    }

    // The serial number text names the attachment: one that leads out of the
    // program directory sends nothing.
    void eepromMailForASerialThatNamesNoFile()
    {
        m_fixture.makeChannel(mailSettings());
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("notes.eep")), "not the tool's"));
        // Gives a text like "../x/notes", which with ".eep" added names the file just written.
        // That file exists, so a refusal can only be due to the path.
        m_fixture.session().fields.fwupdateser = QDir(m_fixture.programFile(QString())).relativeFilePath(outside.filePath(QStringLiteral("notes")));
        QVERIFY(m_fixture.session().fields.fwupdateser.startsWith(QStringLiteral("../")));
        const int before = m_smtp->messages().size();
        // Made directly on the session, without the channel: the check belongs to the mail itself
        // and not to its callers.
        const QString result = ReportMail(m_fixture.session()).sendEepromMail();
        QVERIFY2(result.contains(QStringLiteral("Pfadzeichen")), qPrintable(result));
        QCOMPARE(m_smtp->messages().size(), before);
    }

    void eepromMailFromTheInputLine_data()
    {
        QTest::addColumn<bool>("imageStored");
        QTest::newRow("image stored") << true;
        QTest::newRow("no image yet") << false;
    }

    void eepromMailFromTheInputLine()
    {
        QFETCH(bool, imageStored);
        QVERIFY(m_fixture.startDevice());
        m_fixture.makeChannel(mailSettings());
        if (imageStored) {
            // Closed by its destructor at the end of this block, so the bytes are on disk before
            // the mail reads the file.
            QFile image(m_fixture.programFile(QStringLiteral("0F0B1705.eep")));
            QVERIFY(image.open(QIODevice::WriteOnly));
            image.write(allByteValues());
        }
        Terminal &terminal = m_fixture.terminal();
        QVERIFY(terminal.open());
        const int before = m_smtp->messages().size();
        // The tool catches this line itself, as it does the same command from the service server,
        // and handles it before the call returns.
        terminal.enterPressed(QStringLiteral("SENDEEPROM"));
        // The line says what was asked for, never how the mail went.
        QCOMPARE(terminal.text(), TerminalFixture::kBanner + kSendEepromLine);
        const QList<TestSmtpServer::Message> messages = m_smtp->messages();
        // Without an image no mail goes out, yet the terminal text above is the same in both rows.
        QCOMPARE(messages.size(), before + (imageStored ? 1 : 0));
        if (imageStored)
            verifyMail(messages.last(), QStringLiteral("EEPROM DOWNLOAD ZEL-KORVA S/N:0F0B1705"),
                       QStringLiteral("0F0B1705.eep"), allByteValues());
        m_fixture.typeLine(QStringLiteral("x"));
        // Only the "x" was recorded, so the word SENDEEPROM did not reach the device before it.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.recorded(), QByteArray("x\r"), kWaitMs);
    }

    void eepromMailFromTheServiceServer()
    {
        TestWebServer web;
        QVERIFY(web.startHttp());
        ServiceServer service;
        QVERIFY(service.listen());
        // Same path and same form of data as in the tests of "REMOTE"; the route has to stand
        // before start() asks for it.
        web.setRoute(QStringLiteral("/CAN/R_0F0B1705.dat"), 200, serviceConnectionData(service.port()));
        AppSettings settings = mailSettings();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = web.port();
        QVERIFY(m_fixture.startDevice());
        m_fixture.makeChannel(settings);
        QFile image(m_fixture.programFile(QStringLiteral("0F0B1705.eep")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(allByteValues());
        // Closed by hand, since the object lives to the end of the test and its buffered bytes
        // might otherwise not be in the file when the command arrives.
        image.close();
        Terminal &terminal = m_fixture.terminal();
        QVERIFY(terminal.open());
        m_fixture.channel().remote().start();
        QTRY_VERIFY_WITH_TIMEOUT(terminal.text().endsWith(QStringLiteral("\r\n++CONNECTED TO SERVER!")), kWaitMs);
        // The tool can report the connection before the server has accepted it, and send() needs
        // the accepted client.
        QTRY_VERIFY_WITH_TIMEOUT(service.client, kWaitMs);
        const QString before = terminal.text();
        const int mails = m_smtp->messages().size();

        service.send("SENDEEPROM\r");
        // The acknowledgement is sent once the mail attempt is over, so the new message can be
        // checked below without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(service.received, QByteArray("++SEND DEVICE EEPROM TO SERVER...\r"), kWaitMs);
        QCOMPARE(terminal.text(), before + kSendEepromLine);
        const QList<TestSmtpServer::Message> messages = m_smtp->messages();
        QCOMPARE(messages.size(), mails + 1);
        verifyMail(messages.last(), QStringLiteral("EEPROM DOWNLOAD ZEL-KORVA S/N:0F0B1705"), QStringLiteral("0F0B1705.eep"),
                   allByteValues());
    }
};

// No display is needed; a QCoreApplication provides the event loop for the sockets.
QTEST_GUILESS_MAIN(ReportMailTest)
#include "tst_reportmail.moc"
