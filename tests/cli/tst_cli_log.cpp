// The tool's log: the reasons behind a failure on standard error, from the
// built zelkorva-cli against the maker's web server over real HTTPS on
// 127.0.0.1 and a simulated device on a real pty; and the log file that the
// handler keeps, renamed as it grows.
#include "clirunner.h"
#include "simulateddevice.h"
#include "support/smtpserver.h"
#include "support/testcertificate.h"
#include "support/testfiles.h"
#include "support/testwebserver.h"
#include "support/zipentries.h"

#include "core/toollog.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The info threshold leaves debug messages of this category off until a filter rule turns them on;
// logFileLinesAreOneMessageEach depends on that.
Q_LOGGING_CATEGORY(lcLogTest, "zelkorva.logtest", QtInfoMsg)

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kWaitMs = 60000;

// The information file the search asks for when a recovery number stands
// in for the connect: the hidden fields' start values name it.
const QString kRecoveryInformation = QStringLiteral("/fwupdate/ZEL_KORVA_Label3_65535.txt");
// Compared as the last line of standard output, so the reason for a failure must not follow it
// there.
const QByteArray kSearchFailedLine = "Suche fehlgeschlagen!: Informationen konnten nicht runtergeladen werden";
// Standard error puts "Warnung: " before the sentence; the log file holds the same sentence after
// " warning zelkorva.device: " instead.
const QByteArray kReasonStart = "Warnung: Suche nach einem Firmware-Update fehlgeschlagen: ";

using clirunner::CliRun;

// The event loop runs meanwhile: it serves the web server.
CliRun runCli(const QStringList &arguments, const QByteArray &input = {},
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return clirunner::runToEnd(arguments, input, environment, {}, kWaitMs);
}

// The numbers of the lines "message <n> ..." in a log file, in order.
QList<int> messageNumbers(const QByteArray &log)
{
    QList<int> numbers;
    for (const QByteArray &line : clirunner::linesOf(log)) {
        // For "... message 17 xxx" the number starts 8 characters after the find, past the word
        // and its blank, and runs to the next blank: "17". Lines without the word are skipped.
        const qsizetype at = line.indexOf("message ");
        if (at < 0)
            continue;
        numbers << line.mid(at + 8, line.indexOf(' ', at + 8) - at - 8).toInt();
    }
    return numbers;
}

} // namespace

// Two kinds of test share this class. Most run the built tool as a separate process and read its
// output, its exit code and the log it left in the data folder; the last three create a ToolLog in
// this process and log through lcLogTest. The certificate and the web server live for the whole
// class, so a route set in one test is still there in the next, and tests that need one set it
// before their run. The two folders are new for each test row.
class CliLogTest : public QObject {
    Q_OBJECT
private:
    TestCertificate m_certificate;
    TestWebServer m_maker;
    // Passed to the tool as --data-dir: settings.ini, the logs folder and the files that a test
    // places are found here.
    std::unique_ptr<QTemporaryDir> m_data;
    // Holds the simulated devices' ports; settingsText writes its path into the settings.
    std::unique_ptr<QTemporaryDir> m_ports;

    QString dataFile(const QString &name) const { return QDir(m_data->path()).filePath(name); }

    // The maker's server as the settings name it, with `more` lines.
    QByteArray makerSettings(const QByteArray &more = {}) const
    {
        // The port is known only once startHttps has run, so the text is built for each test and
        // not kept as a constant.
        return "UpdateServerHost=127.0.0.1\nHttpsPort=" + QByteArray::number(m_maker.port()) + "\n" + more;
    }

    QByteArray trustedMaker() const
    {
        // Naming the test certificate here is what makes the tool accept the server; makerSettings
        // alone gives the row "certificate not trusted".
        return makerSettings("CaCertificates=" + m_certificate.certificateFile().toUtf8() + "\n");
    }

    QStringList recoverySearch(const QStringList &switches) const
    {
        // The switches land between --data-dir and the subcommand. The recovery number replaces
        // the connect, so these runs need no simulated device behind port 4.
        return QStringList{"--data-dir", m_data->path()} + switches
               + QStringList{"firmware-update", "--port", "4", "--recovery", "123", "--yes"};
    }

private Q_SLOTS:
    // Qt runs this once before the tests and skips them if a check here fails, so an unbuilt tool
    // shows up as one clear message with its path.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(clirunner::CliProcess::program()), qPrintable(clirunner::CliProcess::program()));
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));
    }

    // Runs before each row as well as each test. Fresh folders matter because the log checks
    // search the whole file: a line left by an earlier row could satisfy them.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid() && m_ports->isValid());
    }

    // Each reason the search failed for: standard output keeps its lines,
    // the reason goes once to standard error and to the log file.
    void searchFailureNamesItsReason_data()
    {
        // Not the settings text itself but a word that the test turns into one: "trusted",
        // "untrusted" or empty for no maker at all.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("redirect");
        QTest::newRow("no update server") << QByteArray() << QByteArray("Die Einstellung UpdateServerHost fehlt.") << false;
        QTest::newRow("no information file (404)")
            << QByteArray("trusted") << QByteArray("Datei nicht gefunden (HTTP 404).") << false;
        // The same server as in the trusted rows, with just the CaCertificates line left out.
        QTest::newRow("certificate not trusted")
            << QByteArray("untrusted")
            << QByteArray("Zertifikat des Servers nicht vertrauenswürdig; die sichere Verbindung wurde abgelehnt.") << false;
        QTest::newRow("redirect to plain HTTP refused")
            << QByteArray("trusted")
            << QByteArray("Der Server leitet von HTTPS auf unverschlüsseltes HTTP um; die Übertragung wurde abgebrochen.")
            << true;
    }
    void searchFailureNamesItsReason()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, reason);
        QFETCH(bool, redirect);
        // Any word other than the two known ones falls through to empty settings, and the run then
        // fails for want of an update server.
        const QByteArray more = settings == "trusted" ? trustedMaker() : settings == "untrusted" ? makerSettings() : QByteArray();
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path(), more)));
        // Set for every row, also those that fail before a request gets this far; the redirect row
        // then puts its redirect on the same path.
        m_maker.setRoute(kRecoveryInformation, 404, "not here");
        if (redirect)
            m_maker.setRedirect(kRecoveryInformation, QUrl(QStringLiteral("http://127.0.0.1:%1/plain").arg(m_maker.port())));

        const CliRun run = runCli(recoverySearch({}));
        QCOMPARE(run.exitCode, kExitFailed);
        const QByteArrayList printed = clirunner::linesOf(run.out);
        QVERIFY2(!printed.isEmpty() && printed.last() == kSearchFailedLine, run.out.constData());
        // Compares the whole of standard error, so a repeated reason or an info line shown without
        // --verbose fails here.
        QCOMPARE(run.err, kReasonStart + reason + "\n");

        const QByteArray log = readFile(dataFile(QStringLiteral("logs/zelkorva.log")));
        // The leading blank and the closing line break pin the level, the category and the end of
        // the line; the start of the line stays open.
        QVERIFY2(log.contains(" warning zelkorva.device: Suche nach einem Firmware-Update fehlgeschlagen: " + reason + "\n"),
                 log.constData());
        // Info goes to the file as well: the missing per-device file, here.
        QCOMPARE(log.contains(" info "), !settings.isEmpty());
    }

    // --quiet keeps only errors, --verbose adds the info level; the lines on
    // standard output never change.
    void verbosityChoosesTheLevels_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QByteArrayList>("errLines");
        const QByteArray reason = kReasonStart + "Datei nicht gefunden (HTTP 404).";
        // Logged when the file for this serial number is not found, before the search goes on to
        // the information file. That is why it stands ahead of the reason in the verbose rows.
        const QByteArray probe = "Info: Keine Firmware für diese Seriennummer auf dem Server: Datei nicht gefunden (HTTP 404).";
        QTest::newRow("default") << QStringList{} << QByteArrayList{reason};
        // The reason is a warning, below the error level that --quiet keeps, so nothing is left to
        // show although the exit code still reports the failure.
        QTest::newRow("--quiet") << QStringList{"--quiet"} << QByteArrayList{};
        QTest::newRow("--verbose") << QStringList{"--verbose"} << QByteArrayList{probe, reason};
        // The switches column is empty here. The test knows this row by the word "after" in its
        // name and appends the switch itself, so renaming the row changes what it tests.
        QTest::newRow("--verbose after the subcommand") << QStringList{} << QByteArrayList{probe, reason};
    }
    void verbosityChoosesTheLevels()
    {
        QFETCH(QStringList, switches);
        QFETCH(QByteArrayList, errLines);
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path(), trustedMaker())));
        m_maker.setRoute(kRecoveryInformation, 404, "not here");
        QStringList arguments = recoverySearch(switches);
        if (QByteArray(QTest::currentDataTag()).contains("after"))
            arguments << "--verbose";
        const CliRun run = runCli(arguments);
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(clirunner::linesOf(run.out).last(), kSearchFailedLine);
        // The transfer's own details are for the file, not for the user.
        QByteArrayList shown = clirunner::linesOf(run.err);
        // Removed before the exact comparison, so the rows list only the lines meant for the user.
        // The filter has nothing to do in rows without --verbose.
        shown.removeIf([](const QByteArray &line) { return line.startsWith("Info: Transfer of "); });
        QCOMPARE(shown, errLines);
        // The file keeps info and above, whatever standard error shows.
        const QByteArray log = readFile(dataFile(QStringLiteral("logs/zelkorva.log")));
        QVERIFY(log.contains(" info zelkorva.device: Keine Firmware für diese Seriennummer"));
        QVERIFY(log.contains(" warning zelkorva.device: Suche nach einem Firmware-Update fehlgeschlagen"));
    }

    void verboseAndQuietTogetherAreMalformed()
    {
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path())));
        // One switch stands before the subcommand and one after it, so the clash must be found
        // across both places where the tool accepts them.
        const CliRun run = runCli({"--data-dir", m_data->path(), "--verbose", "scan", "--quiet"});
        QCOMPARE(run.exitCode, kExitUsage);
        // The command line is refused before the scan prints anything; the message and the usage
        // text go to standard error.
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith("--verbose und --quiet schließen einander aus.\nAufruf: zelkorva-cli "),
                 run.err.constData());
    }

    // The EEPROM mail without its image: nothing is sent, and the user hears why.
    void sendEepromWithoutImageSaysWhy_data()
    {
        QTest::addColumn<bool>("mailServer");
        QTest::newRow("mail server ready") << true;
        QTest::newRow("no mail settings") << false;
    }
    void sendEepromWithoutImageSaysWhy()
    {
        QFETCH(bool, mailServer);
        const QString password = QStringLiteral("Pw-2d9e#Xk");
        // Created for both rows but started only in the first. The password reaches the tool
        // through the environment, not through the settings file.
        TestSmtpServer smtp(QStringLiteral("zkreport"), password);
        QByteArray mailSettings;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (mailServer) {
            QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
            mailSettings = "MailServerHost=127.0.0.1\nMailServerPort=" + QByteArray::number(smtp.port())
                           + "\nMailUser=zkreport\nReportAddress=service@zelkorva.example\nMailAllowPlainLogin=true\n";
            environment.insert(QStringLiteral("ZELKORVA_MAIL_PASSWORD"), password);
        }
        auto device = SimulatedDevice::started(m_ports->path(), 3, {"--terminal"});
        QVERIFY(device->running());
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path(), mailSettings)));
        // With --serial the connect is skipped, and it is the connect that would store
        // 0F0B1705.eep. That leaves the mail without its image.
        const CliRun run = runCli({"--data-dir", m_data->path(), "terminal", "--port", "3", "--serial", "0F0B1705"},
                                  "SENDEEPROM\n", environment);
        // A mail that was not sent does not fail the terminal: the command ends normally and the
        // warning is the one sign of it.
        QCOMPARE(run.exitCode, kExitOk);
        QVERIFY2(run.out.endsWith("\r\n++SEND DEVICE EEPROM TO SERVER..."), run.out.constData());
        // The warning names the path in the platform's own notation, so the expected text is
        // converted in the same way.
        const QByteArray image = QDir::toNativeSeparators(dataFile(QStringLiteral("0F0B1705.eep"))).toUtf8();
        const QByteArrayList lines = clirunner::linesOf(run.err);
        QVERIFY2(!lines.isEmpty(), run.err.constData());
        QCOMPARE(lines.at(0), "Warnung: EEPROM-Mail nicht gesendet: Die Datei " + image + " wurde nicht gefunden.");
        if (mailServer) {
            QCOMPARE(lines.size(), 1);
            // Not one command reached the server, so the absent image was noticed before any mail
            // dialogue began.
            QCOMPARE(smtp.commands(), QStringList());
        } else {
            // Without mail settings that is a second reason, said once too.
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines.at(1).startsWith("Warnung: Mail nicht gesendet: ") && lines.at(1).contains("MailServerHost"),
                     run.err.constData());
        }
    }

    // A folder that cannot hold the log costs one warning; the command goes
    // on and its lines stay.
    void unwritableLogFolderCostsOneWarning_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("logs is a file") << "file";
        QTest::newRow("logs is a link to a folder") << "link";
    }
    void unwritableLogFolderCostsOneWarning()
    {
        QFETCH(QString, obstacle);
        // The link row points logs at this folder, which exists and could be written. Declared
        // outside the branch, it outlives the run and can be inspected afterwards.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        // A plain file under the name logs keeps a folder of that name from being made.
        if (obstacle == QLatin1String("file"))
            QVERIFY(writeFile(dataFile(QStringLiteral("logs")), "not a folder"));
        else
            QVERIFY(QFile::link(elsewhere.path(), dataFile(QStringLiteral("logs"))));
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path(), trustedMaker())));
        m_maker.setRoute(kRecoveryInformation, 404, "not here");

        const CliRun run = runCli(recoverySearch({}));
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(clirunner::linesOf(run.out).last(), kSearchFailedLine);
        const QByteArrayList lines = clirunner::linesOf(run.err);
        // The run logs at least two messages, the info line on the serial number and the failure,
        // yet the complaint about the log file comes once and first.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith("Warnung: Das Protokoll wird nicht in eine Datei geschrieben: "), run.err.constData());
        QCOMPARE(lines.at(1), kReasonStart + "Datei nicht gefunden (HTTP 404).");
        // Nothing was written through the link, hidden files included. In the file row the folder
        // is not linked and is empty anyway.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The bundle from the command: the scan's lines of a real device, the
    // tool's log of an earlier run, and no secret of the environment.
    void supportBundleFromTheCommandLine()
    {
        const QString mailPassword = QStringLiteral("Env-Mail-8c1d#Qy");
        const QString catalogueKey = QStringLiteral("Env-Cat-4b7e!Lp");
        auto device = SimulatedDevice::started(m_ports->path(), 3);
        QVERIFY(device->running());
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path())));
        // This run has no update server and so fails. Its purpose is the warning it leaves in
        // logs/zelkorva.log for the bundle to pick up.
        QVERIFY(runCli(recoverySearch({})).exitCode == kExitFailed);
        // Plants the catalogue key in a file that goes into the bundle. The checks at the end
        // therefore prove that the key is removed from the content, not merely that it was never
        // there.
        QVERIFY(writeFile(dataFile(QStringLiteral("terminal_log.txt")), "key " + catalogueKey.toUtf8() + "\r"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZELKORVA_MAIL_PASSWORD"), mailPassword);
        environment.insert(QStringLiteral("ZELKORVA_CATALOGUE_KEY"), catalogueKey);
        const QString out = dataFile(QStringLiteral("bundle.zip"));

        const CliRun run = runCli({"--data-dir", m_data->path(), "support-bundle", out}, {}, environment);
        QCOMPARE(run.exitCode, kExitOk);
        QCOMPARE(run.out, "Supportpaket " + QDir::toNativeSeparators(out).toUtf8() + " geschrieben (5 Dateien).\n");
        // A file that does not exist is named on standard error and left out; the bundle is still
        // written and the exit code stays 0.
        QCOMPARE(run.err, QByteArray("Nicht im Supportpaket: CAN_LOG.txt: fehlt\n"));
        const std::optional<zipentries::Entries> bundle = zipentries::unpack(out);
        QVERIFY(bundle);
        QCOMPARE(bundle->names,
                 (QStringList{"version.txt", "settings.ini", "ports.txt", "terminal_log.txt", "logs/zelkorva.log"}));
        // This is the scan's own line for the simulated device, so the bundle command has looked
        // at the ports itself.
        QCOMPARE(bundle->entry("ports.txt"), QByteArray("ZELKORVA FW V166 (COMPORT: 3)\n"));
        QVERIFY(bundle->entry("version.txt").startsWith("ZEL_KORVA service tool "));
        QVERIFY(bundle->entry("logs/zelkorva.log").contains(" warning zelkorva.device: Suche nach einem Firmware-Update"));
        // Searched raw as well as unpacked: compression would hide a secret inside an entry, while
        // the raw bytes also cover what lies outside the entries' contents.
        const QByteArray archive = readFile(out);
        for (const QString &secret : {mailPassword, catalogueKey}) {
            QVERIFY(!archive.contains(secret.toUtf8()));
            for (const QByteArray &content : bundle->contents)
                QVERIFY(!content.contains(secret.toUtf8()));
        }
    }

    void supportBundleRefusesALink()
    {
        QVERIFY(clirunner::writeSettings(m_data->path(), clirunner::settingsText(m_ports->path())));
        const QString target = dataFile(QStringLiteral("target"));
        QVERIFY(writeFile(target, "kept"));
        const QString out = dataFile(QStringLiteral("bundle.zip"));
        // The link has the name of the bundle and points at an existing file, so opening it for
        // writing would overwrite target.
        QVERIFY(QFile::link(target, out));
        const CliRun run = runCli({"--data-dir", m_data->path(), "support-bundle", out});
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, "Die Datei " + QDir::toNativeSeparators(out).toUtf8()
                              + " ist ein Verweis auf eine andere Datei; das Programm schreibt nicht hinein.\n");
        QCOMPARE(readFile(target), QByteArray("kept"));
    }

    // More than the file and its three renamed ones hold: the oldest lines
    // go, no line is lost or split between the files kept, none grows
    // past its size.
    void logFileIsRenamedAsItGrows()
    {
        // Quiet concerns what the user sees; info messages still reach the file, and the counting
        // below rests on that.
        ToolLog log(LogVerbosity::Quiet);
        log.setProgramDirectory(m_data->path());
        const QString padding(900, QLatin1Char('x'));
        // 6144 lines with 900 characters of padding come to at least 5,529,600 bytes, which must
        // exceed what the four files hold or nothing would be dropped.
        constexpr int kMessages = 6 * 1024;   // about 6 MiB with the line heads
        // The stream puts blanks between its parts, giving "message 17 xxx...", the form
        // messageNumbers reads. Without noquote the padding would be put in quotation marks.
        for (int n = 0; n < kMessages; ++n)
            qCInfo(lcLogTest).noquote() << "message" << n << padding;

        const QStringList files = ToolLog::filePaths(m_data->path());
        QCOMPARE(files.size(), 4);
        QList<int> numbers;
        // The list starts with the current file and ends with the oldest, so walking it backwards
        // yields the numbers in rising order. Index 0 may have any size up to the limit; the
        // others must lie within 2000 bytes of it, about two lines.
        for (qsizetype i = files.size() - 1; i >= 0; --i) {
            QFileInfo file(files.at(i));
            QVERIFY2(file.isFile(), qPrintable(files.at(i)));
            QVERIFY2(file.size() <= ToolLog::kFileBytes, qPrintable(files.at(i)));
            // A renamed file was full: its next line would not have fit.
            if (i > 0)
                QVERIFY2(file.size() > ToolLog::kFileBytes - 2000, qPrintable(files.at(i)));
            numbers += messageNumbers(readFile(files.at(i)));
        }
        // Three renamed files are the most that are kept, so a fourth must not appear.
        QVERIFY(!QFile::exists(files.last() + QLatin1String(".4")) && !QFile::exists(dataFile("logs/zelkorva.log.4")));
        // A first number above 0 proves that old lines were dropped. The lower bound of 3000
        // catches a log that throws away far more than it has to.
        QVERIFY(numbers.size() > 3000 && numbers.first() > 0);
        // The files are read while log still exists, so the newest line, number 6143, must already
        // be on disk.
        QCOMPARE(numbers.last(), kMessages - 1);
        // Steps of exactly one rule out a lost, doubled or misplaced line, also where one file
        // ends and the next begins.
        for (qsizetype i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
    }

    // A line in the file is one message: breaks in a text from outside stay
    // on its line; debug output never reaches the file.
    void logFileLinesAreOneMessageEach()
    {
        ToolLog log(LogVerbosity::Quiet);
        log.setProgramDirectory(m_data->path());
        // CR, LF and ESC each become one blank, hence the two blanks after "first" and the one
        // before "[2J" below. The %1 must come through as it is and not be taken for a
        // placeholder.
        qCWarning(lcLogTest).noquote() << "first\r\nforged 2026 line\x1b[2J %1";
        // Without this rule the category itself would drop the debug message, and the test would
        // say nothing about ToolLog.
        QLoggingCategory::setFilterRules(QStringLiteral("zelkorva.logtest.debug=true"));
        qCDebug(lcLogTest) << "raw bytes";
        // Filter rules hold for the whole process, so they are cleared before other messages and
        // tests follow.
        QLoggingCategory::setFilterRules({});
        qCInfo(lcLogTest) << "second";
        const QByteArrayList lines = clirunner::linesOf(readFile(dataFile(QStringLiteral("logs/zelkorva.log"))));
        // Two messages give two lines: the break inside the first text has not made a third, and
        // the debug message is absent.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(" warning zelkorva.logtest: first  forged 2026 line [2J %1"), lines.at(0).constData());
        QVERIFY2(lines.at(1).endsWith(" info zelkorva.logtest: second"), lines.at(1).constData());
    }

    // The file is never written through a link in its place.
    void linkAsLogFileIsNotWrittenThrough()
    {
        const QString target = dataFile(QStringLiteral("target.txt"));
        QVERIFY(writeFile(target, "kept\n"));
        // The folder is a real one, so the link in place of the file is the one thing that can
        // stop the log.
        QVERIFY(QDir(m_data->path()).mkdir(QStringLiteral("logs")));
        QVERIFY(QFile::link(target, dataFile(QStringLiteral("logs/zelkorva.log"))));
        ToolLog log(LogVerbosity::Quiet);
        log.setProgramDirectory(m_data->path());
        // Several messages, so that a later attempt is covered as well as the first.
        for (int n = 0; n < 3; ++n)
            qCWarning(lcLogTest) << "not through the link";
        QCOMPARE(readFile(target), QByteArray("kept\n"));
        // The link is still in its place: it was neither replaced by a new file nor renamed away.
        QVERIFY(QFileInfo(dataFile(QStringLiteral("logs/zelkorva.log"))).isSymLink());
    }
};

// Supplies an application object without a GUI, whose event loop the web and mail servers in this
// process need.
QTEST_GUILESS_MAIN(CliLogTest)
#include "tst_cli_log.moc"
