// `zelkorva-cli terminal` from outside: the built command run through
// QProcess with its standard input and output as pipes, the device
// simulator's text console on a pseudo-terminal, the connection data from a
// web server, the service server and the mail server on 127.0.0.1. Standard
// output is the terminal text and is compared byte for byte.
#include "clirunner.h"
#include "simulateddevice.h"
#include "support/floodtext.h"
#include "support/serviceserver.h"
#include "support/smtpserver.h"
#include "support/testwebserver.h"
#include "support/testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// The simulator's port; the arguments below spell it out as "3", so both must change together.
constexpr int kCom = 3;
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The limit for one wait, not for a whole test; a test with several waits may take longer.
constexpr int kWaitMs = 20000;
const QByteArray kBanner = "\rTERMINAL READY...\rSERIALNUMBER: 0F0B1705\r";
// The console echoes the line, answers and ends with its prompt. The prompt has no line break, so
// the next echo follows directly on it.
const QByteArray kVersionAnswer = "ver\r\nZEL_KORVA FW V166\r\nZK> ";
const QString kUser = QStringLiteral("zkreport");
// Also searched for in the tool's output, which must not show it.
const QString kPassword = QStringLiteral("Pw-7f3c!9Qz_kL2m#R8x");
const QString kAddress = QStringLiteral("service@zelkorva.example");
// Ends without a line break, since standard output says nothing about how the mail went.
const QByteArray kSendEepromLine = "\r\n++SEND DEVICE EEPROM TO SERVER...";

QByteArray unknownLineAnswer(const QByteArray &line)
{
    // For "abc" this gives "abc", "?" and the prompt: what the simulator says to a line it does
    // not know.
    return line + "\r\n?\r\nZK> ";
}

} // namespace

using namespace clirunner;

// A test starts the simulator, then the tool, and waits for the banner before it writes a line or
// sends a signal, because only then is the terminal known to be running. Input goes through the
// tool to the device, which records what arrives; its answers return on standard output, where the
// tests compare the text gathered since the start. Closing the input, a signal or the loss of the
// device ends the run, and the exit code tells which ends count as failures.
class CliTerminalTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_ports;
    std::unique_ptr<SimulatedDevice> m_device;
    std::unique_ptr<CliProcess> m_cli;
    // The simulator writes the bytes it receives into this file, which shows what really crossed
    // the port.
    QString m_record;
    // Must be filled before startCli, which writes it into the settings just before the tool
    // starts.
    QByteArray m_extraSettings;

    void startDevice()
    {
        m_device = SimulatedDevice::started(m_ports->path(), kCom, {"--terminal", "--terminal-record", m_record});
        QVERIFY(m_device->running());
    }

    // The mail settings for `smtp`, as the INI file gives them.
    static QByteArray mailSettings(const TestSmtpServer &smtp)
    {
        // Leaves out MailAllowPlainLogin, so that a test has to add the line itself when it wants
        // a login without TLS.
        return "MailServerHost=127.0.0.1\nMailServerPort=" + QByteArray::number(smtp.port()) + "\nMailUser="
               + kUser.toUtf8() + "\nReportAddress=" + kAddress.toUtf8() + "\n";
    }

    static QProcessEnvironment withMailPassword(const QString &password)
    {
        // Extends a copy of this process's environment; the password goes in there and stays out
        // of the settings file and the arguments.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZELKORVA_MAIL_PASSWORD"), password);
        return environment;
    }

    void startCli(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path(), m_extraSettings)));
        m_cli = std::make_unique<CliProcess>();
        QVERIFY2(m_cli->start(QStringList{"--data-dir", m_data->path(), "terminal"} + arguments, environment),
                 qPrintable(m_cli->errorText()));
    }

    // Waits for the end; the exit code, -1 when it crashed or hung.
    int finished() { return m_cli->finish(kWaitMs); }

    // Reads the file anew at each call, which lets the QTRY checks poll it.
    QByteArray recorded() const { return readFile(m_record); }

private Q_SLOTS:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        m_record = m_ports->filePath(QStringLiteral("record"));
        m_extraSettings.clear();
    }

    // Also runs after a failed test. The tool goes first, so that it does not see its device
    // vanish while it is still at work.
    void cleanup()
    {
        m_cli.reset();
        m_device.reset();
    }

    void linesGoToTheDeviceAndOutputComesBack()
    {
        startDevice();
        // Without --serial the tool connects first and learns the serial number from the device.
        startCli({"--port", "3"});
        // The connect came first: the banner names the device's serial number.
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        m_cli->write("ver\n");
        // out() holds everything since the start, so the expected text grows with each exchange
        // instead of being replaced.
        QByteArray expected = kBanner + kVersionAnswer;
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), expected, kWaitMs);
        // A line that ends in ESC goes without CR, as after Escape in the window.
        m_cli->write("abc\x1b\n");
        // Neither the ESC nor a CR has arrived: "abc" waits unfinished at the device, and so no
        // answer can be expected yet.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QByteArray("ver\rabc"), kWaitMs);
        // An empty line sends just the CR, which completes the waiting "abc" and brings its
        // answer.
        m_cli->write("\n");
        expected += unknownLineAnswer("abc");
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), expected, kWaitMs);
        // CR LF line ends lose the CR; bytes pass one for one.
        m_cli->write("x\xfc\r\n");
        // The byte fc must return as that single byte; a conversion to UTF-8 on either way would
        // turn it into two.
        expected += unknownLineAnswer("x\xfc");
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), expected, kWaitMs);
        // A last line without LF still goes, and its answer still comes.
        m_cli->write("dump");
        // The input closes right after the write, so the tool has to send the rest and wait for
        // the answer before it ends.
        m_cli->closeInput();
        QCOMPARE(finished(), kExitOk);
        QCOMPARE(recorded(), QByteArray("ver\rabc\rx\xfc\rdump\r"));
        // The long answer must be there in full, up to the prompt, although the input ended before
        // it could arrive.
        QCOMPARE(m_cli->out(), expected + "dump\r\n" + floodtext::text(4096) + "ZK> ");
        QCOMPARE(m_cli->readErr(), QByteArray());
    }

    void serialSkipsTheConnect()
    {
        startDevice();
        startCli({"--port", "3", "--serial", "ABCD1234"});
        // The banner shows the number from the command line, not the device's own 0F0B1705, so the
        // device was not asked.
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), QByteArray("\rTERMINAL READY...\rSERIALNUMBER: ABCD1234\r"), kWaitMs);
        m_cli->closeInput();
        QCOMPARE(finished(), kExitOk);
        // A connect would have stored the device's image under its own number.
        QVERIFY(!QFile::exists(m_data->filePath(QStringLiteral("0F0B1705.eep"))));
    }

    // The serial number text names the files the report mails attach: one
    // that could name another file, or none, is refused before the port opens.
    void serialThatNamesNoFileIsRefused_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("outside the program directory") << "../outside/notes";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << " ";
        QTest::newRow("a dot") << ".";
        QTest::newRow("trailing dot") << "x.";
        // Windows reserves such names for devices, with or without an extension and in upper or
        // lower case, so they cannot serve as file names.
        QTest::newRow("device name") << "CON";
        QTest::newRow("device name with extension") << "com3.eep";
    }
    void serialThatNamesNoFileIsRefused()
    {
        QFETCH(QString, serial);
        startDevice();
        // Written with "=" as one argument, so that the empty and the blank text stay attached to
        // the option. --report is given to show that a refused number leaves no report either.
        startCli({"--port", "3", "--serial=" + serial, "--report"});
        m_cli->closeInput();
        // A refused number counts as a failed command, not as a malformed command line, which
        // would give 2.
        QCOMPARE(finished(), kExitFailed);
        QCOMPARE(m_cli->out(), QByteArray());
        const QByteArrayList lines = linesOf(m_cli->readErr());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Die Nummer darf "), lines.first().constData());
        // The device is running and has still received nothing.
        QCOMPARE(recorded(), QByteArray());
        QVERIFY(!QFile::exists(m_data->filePath(QStringLiteral("terminal_log.txt"))));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("connect fails") << QStringList{"--port", "3"} << kExitFailed << QByteArray();
        // The literal is split because the F after \xd6 would otherwise be read as part of the
        // hexadecimal escape. The byte is Ö in Latin-1.
        QTest::newRow("port does not open") << QStringList{"--port", "3", "--serial", "ABCD1234"} << kExitFailed
                                            << QByteArray("\r++COM-PORT 3 NICHT GE\xd6" "FFNET: ");
        QTest::newRow("no port") << QStringList{"--serial", "ABCD1234"} << kExitUsage << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--port", "3", "--loopback"} << kExitUsage << QByteArray();
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        // No device is started in this test, so port 3 has nothing behind it in the first two
        // rows.
        startCli(arguments);
        m_cli->closeInput();
        QCOMPARE(finished(), exitCode);
        const QByteArray &shown = m_cli->out();
        // An empty expectation means no output at all. Otherwise just the start and the closing CR
        // are fixed, and the reason between them is left open.
        QVERIFY2(shown.startsWith(out) && (out.isEmpty() ? shown.isEmpty() : shown.endsWith('\r')), shown.constData());
        QVERIFY(!m_cli->readErr().isEmpty());
    }

    void interruptEndsIt()
    {
        startDevice();
        startCli({"--port", "3"});
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        // Standard input stays open: the signal alone ends it.
        ::kill(pid_t(m_cli->processId()), SIGINT);
        // An interrupt is a regular way to leave the terminal, unlike the lost device in the next
        // test.
        QCOMPARE(finished(), kExitOk);
        QCOMPARE(m_cli->out(), kBanner);
    }

    void unpluggedDeviceEndsIt()
    {
        startDevice();
        startCli({"--port", "3"});
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        // Takes the device away while the terminal is open, as pulling the plug would.
        m_device->stop();
        QCOMPARE(finished(), kExitFailed);
        const QByteArray &shown = m_cli->out();
        QVERIFY2(shown.startsWith(kBanner + "\r++COM-PORT 3 GESCHLOSSEN: ") && shown.endsWith('\r'), shown.constData());
    }

    void remoteAtStart()
    {
        TestWebServer web;
        QVERIFY(web.startHttp());
        ServiceServer service;
        QVERIFY(service.listen());
        // The tool asks for a file named after the serial number that the connect read, and the
        // data in it leads to the service server on its own port.
        web.setRoute(QStringLiteral("/CAN/R_0F0B1705.dat"), 200, serviceConnectionData(service.port()));
        m_extraSettings = "UpdateServerHost=127.0.0.1\nHttpPort=" + QByteArray::number(web.port()) + "\n";
        startDevice();
        startCli({"--port", "3", "--remote"});
        const QByteArray found = kBanner + "\r\n++CONNECTIONDATA FOUND!\r\n++BAUDRATE: 115200\r\n\r\n++TRY TO CONNECT TO SERVER...";
        QTRY_VERIFY_WITH_TIMEOUT(m_cli->out().endsWith("\r\n++CONNECTED TO SERVER!"), kWaitMs);
        QVERIFY2(m_cli->out().startsWith(found), m_cli->out().constData());
        // The tool can report its connection before this process has accepted it, so the server's
        // side is awaited separately; send needs the client.
        QTRY_VERIFY_WITH_TIMEOUT(service.client, kWaitMs);
        // Kept as the base for the later comparisons, since the text between the start and the end
        // checked above is not fixed.
        const QByteArray connected = m_cli->out();
        // The service's bytes go to the device, and the answer goes both back to the service and
        // to standard output.
        service.send("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(service.received, kVersionAnswer, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), connected + kVersionAnswer, kWaitMs);
        // Carried out by the tool itself: the record at the end holds "ver" alone, so this text
        // was not passed on to the device.
        service.send("GETEEPROM");
        QTRY_COMPARE_WITH_TIMEOUT(service.received, kVersionAnswer + "++DOWNLOAD DEVICE EEPROM...\r", kWaitMs);
        m_cli->closeInput();
        QCOMPARE(finished(), kExitOk);
        QCOMPARE(m_cli->out(), connected + kVersionAnswer + "\r\n++DOWNLOAD DEVICE EEPROM...");
        QCOMPARE(recorded(), QByteArray("ver\r"));
    }

    void mailsFromTheTerminal_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        // The column is the password the tool is given; the server accepts kPassword in both rows.
        QTest::newRow("sent") << kPassword << kExitOk;
        QTest::newRow("login refused") << QStringLiteral("wrong") << kExitFailed;
    }

    void mailsFromTheTerminal()
    {
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        TestSmtpServer smtp(kUser, kPassword);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        // A server without TLS, as the settings allow.
        m_extraSettings = mailSettings(smtp) + "MailAllowPlainLogin=true\n";
        startDevice();
        // Connects without --serial on purpose, because that stores the image SENDEEPROM attaches.
        startCli({"--port", "3", "--report"}, withMailPassword(password));
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        // The EEPROM mail carries the image the connect stored.
        m_cli->write("SENDEEPROM\n");
        const QByteArray shown = kBanner + kSendEepromLine;
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), shown, kWaitMs);
        // The end of the input closes the terminal, and --report then saves its text and mails it.
        m_cli->closeInput();
        QCOMPARE(finished(), exitCode);

        const QByteArray log = readFile(m_data->filePath(QStringLiteral("terminal_log.txt")));
        // The file holds the terminal text up to the end of the input; the messages about saving
        // and sending are not part of it.
        QCOMPARE(log, shown + "\r\n");
        const QByteArray saved = shown + "\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r\r";
        QVERIFY2(m_cli->out().startsWith(saved) && m_cli->out().endsWith('\r'), m_cli->out().constData());
        const QList<TestSmtpServer::Message> messages = smtp.messages();
        if (exitCode != kExitOk) {
            QVERIFY(messages.isEmpty());
            // The text in between depends on the server's refusal, so the check only excludes the
            // report of success.
            QVERIFY(m_cli->out() != saved + "DATEI ERFOLGREICH GESENDET!\r");
            QVERIFY(!m_cli->out().contains(kPassword.toLatin1()));
            return;
        }
        QCOMPARE(m_cli->out(), saved + "DATEI ERFOLGREICH GESENDET!\r");
        // The image mail went during the session and the report after it, which fixes their order
        // in the list.
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(0).data.contains("\r\nSubject: EEPROM DOWNLOAD ZEL-KORVA S/N:0F0B1705\r\n"));
        // Part 0 is the text and part 1 the attachment. value() yields an empty part if there is
        // none, so the comparison fails instead of the test crashing.
        QCOMPARE(messages.at(0).parts.value(1).fileName, QStringLiteral("0F0B1705.eep"));
        QVERIFY(messages.at(0).parts.value(1).payload == readFile(m_data->filePath(QStringLiteral("0F0B1705.eep"))));
        QVERIFY(messages.at(1).data.contains("\r\nSubject: Nachricht ZEL-KORVA S/N:0F0B1705\r\n"));
        QCOMPARE(messages.at(1).parts.value(1).fileName, QStringLiteral("terminal_log.txt"));
        QCOMPARE(messages.at(1).parts.value(1).payload, log);
    }

    void loginNeverInTheClear()
    {
        // The server offers no STARTTLS, and the settings do not allow the
        // plain login: the report is saved, but no login and no mail go.
        TestSmtpServer smtp(kUser, kPassword);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        // MailAllowPlainLogin is left out on purpose; that is the whole difference from the tests
        // that do send.
        m_extraSettings = mailSettings(smtp);
        startDevice();
        startCli({"--port", "3", "--serial", "0F0B1705", "--report"}, withMailPassword(kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        m_cli->closeInput();
        QCOMPARE(finished(), kExitFailed);
        const QByteArray saving = kBanner + "\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r\r";
        const QByteArray &shown = m_cli->out();
        // The message has to name the setting that would permit the login, so that the user can
        // find it.
        QVERIFY2(shown.startsWith(saving) && shown.endsWith('\r') && shown.contains("MailAllowPlainLogin"),
                 shown.constData());
        QVERIFY(!shown.contains(kPassword.toLatin1()));
        // Other commands are allowed, since the tool must talk to the server to learn that it
        // offers no STARTTLS.
        QVERIFY2(!smtp.commands().contains(QStringLiteral("AUTH")), qPrintable(smtp.commands().join(u' ')));
        QVERIFY(smtp.logins().isEmpty());
        QVERIFY(smtp.messages().isEmpty());
    }

    void signalEndsAMail_data()
    {
        QTest::addColumn<bool>("report");
        QTest::addColumn<int>("exitCode");
        // The two rows differ in the exit code: a report that was cut short fails the command,
        // while a broken-off SENDEEPROM leaves the interrupted terminal at 0.
        QTest::newRow("terminal report at the end") << true << kExitFailed;
        QTest::newRow("SENDEEPROM from the input") << false << kExitOk;
    }

    void signalEndsAMail()
    {
        QFETCH(bool, report);
        QFETCH(int, exitCode);
        // The server takes the message and never answers it.
        TestSmtpServer smtp(kUser, kPassword);
        SmtpServerFaults faults;
        faults.stallAtData = true;
        QVERIFY2(smtp.start(nullptr, faults), qPrintable(smtp.errorText()));
        m_extraSettings = mailSettings(smtp) + "MailAllowPlainLogin=true\n";
        // --serial skips the connect, so the image for SENDEEPROM has to be put there by hand;
        // without it the mail would not start.
        QVERIFY(writeFile(m_data->filePath(QStringLiteral("0F0B1705.eep")), QByteArray(1026, '\x5a')));
        startDevice();
        QStringList arguments{"--port", "3", "--serial", "0F0B1705"};
        if (report)
            arguments << "--report";
        startCli(arguments, withMailPassword(kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        if (report)
            m_cli->closeInput();
        else
            m_cli->write("SENDEEPROM\n");
        // The server has seen DATA, so the signal will meet a mail under way and not the time
        // before it.
        QTRY_VERIFY_WITH_TIMEOUT(smtp.commands().contains(QStringLiteral("DATA")), kWaitMs);
        // Well into the wait for the server's answer.
        QTest::qWait(1000);

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(m_cli->processId()), SIGTERM);
        // Far below the minute a mail may take.
        QCOMPARE(m_cli->finish(10000), exitCode);
        qInfo("ended %lld ms after SIGTERM", clock.elapsed());

        QVERIFY(smtp.messages().isEmpty());
        const QByteArray &shown = m_cli->out();
        if (report) {
            const QByteArray saving = kBanner + "\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r\r";
            QVERIFY2(shown.startsWith(saving) && shown.endsWith('\r') && shown.contains("abgebrochen"), shown.constData());
        } else {
            // The broken-off image mail adds nothing to the terminal text.
            QCOMPARE(shown, kBanner + kSendEepromLine);
        }
    }

    void signalBeforeTheReportStopsItToo()
    {
        // The signal ends the terminal; the report is still saved, but its
        // mail, which could take a minute, does not start.
        TestSmtpServer smtp(kUser, kPassword);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        m_extraSettings = mailSettings(smtp) + "MailAllowPlainLogin=true\n";
        startDevice();
        startCli({"--port", "3", "--serial", "0F0B1705", "--report"}, withMailPassword(kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(m_cli->out(), kBanner, kWaitMs);
        ::kill(pid_t(m_cli->processId()), SIGINT);
        // The same signal gives 0 without --report; here the report that was not mailed makes the
        // command fail.
        QCOMPARE(finished(), kExitFailed);
        const QByteArray &shown = m_cli->out();
        const QByteArray saving = kBanner + "\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r\r";
        QVERIFY2(shown.startsWith(saving) && shown.endsWith('\r') && shown.contains("abgebrochen"), shown.constData());
        // Saving comes before sending, so the text survives although the mail was given up.
        QCOMPARE(readFile(m_data->filePath(QStringLiteral("terminal_log.txt"))), kBanner + "\r\n");
        // Without a single command at the server, the mail was dropped before its dialogue and not
        // broken off halfway.
        QCOMPARE(smtp.commands(), QStringList());
    }
};

// The servers in this process need an event loop but no GUI; the QTRY checks and finish leave them
// time to answer.
QTEST_GUILESS_MAIN(CliTerminalTest)
#include "tst_cli_terminal.moc"
