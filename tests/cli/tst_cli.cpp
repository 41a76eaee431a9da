// The command line from outside, as users' scripts see it: the built
// zelkorva-cli run through QProcess against simulated devices on real ptys
// and the maker's update information over real HTTPS on 127.0.0.1. Output
// lines and exit codes are what scripts rely on, so they are compared whole.
#include "support/simulateddevice.h"
#include "clirunner.h"
#include "samplecatalogue.h"
#include "support/testcertificate.h"
#include "support/testwebserver.h"
#include "support/imagelayout.h"
#include "support/smalldisk.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Scripts can tell the two failures apart: 1 means that a well-formed call did not succeed, 2 that
// the call itself was malformed and nothing was tried.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The malformed calls look for this beginning anywhere in the error output, so the rest of the
// usage text may change without touching the tests.
const QByteArray kUsageStart = "Aufruf: zelkorva-cli";
const QString kUpdateInformation = QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt");

// The tool's files in `directory`, its own log folder aside.
QStringList entriesOf(const QString &directory)
{
    // Hidden and system entries are listed too, so that a leftover dot file or a broken link also
    // shows up. The result is sorted, which lets callers compare it with a fixed list.
    QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral("logs"));
    entries.sort();
    return entries;
}

} // namespace

using namespace clirunner;

// Each case starts the command as a process of its own and judges it by exit code, both output
// streams and the files left behind. The scan's devices and the maker's web server are set up once
// in initTestCase and shared; init gives every case an empty port directory and a data directory
// that holds just the settings file. The web server lives in this process, so it answers only
// while the event loop runs.
class CliTest : public QObject {
    Q_OBJECT
private:
    TestCertificate m_certificate;
    // Shared by all cases, so routes and the list of requested paths outlast a case. init sets the
    // update information anew; a case that needs another route sets it itself.
    TestWebServer m_maker;

    // The scan's devices stay up for all scan cases:
    //   <scan>/ports       COM 3 (fw 166), COM 5 (wrong checksum), COM 7 (fw 170)
    //   <scan>/data        zelkorva.ini, absolute port directory
    //   <scan>/conf        other.ini, port directory "../ports"
    QTemporaryDir m_scan;
    // Declared after m_scan, so the devices are destroyed before the directory that holds their
    // ports.
    std::vector<std::unique_ptr<SimulatedDevice>> m_scanDevices;

    // Fresh for every case: data directory and port directory.
    std::unique_ptr<QTemporaryDir> m_data;
    // A case keeps its device in a local variable, which is gone before the next init replaces
    // this directory.
    std::unique_ptr<QTemporaryDir> m_ports;

    // Hides the function of the same name in clirunner, hence the qualified call inside. The HTTPS
    // port is the one the running server got, so call this after startHttps. Naming the test's own
    // certificate file under CaCertificates lets the command accept the server on 127.0.0.1.
    QByteArray settingsText(const QString &portDirectory, int pollMicroseconds = kTestPollMicroseconds) const
    {
        return clirunner::settingsText(portDirectory,
                                       "MakerWebServerHost=127.0.0.1\n"
                                       "UpdateServerHost=127.0.0.1\n"
                                       "HttpsPort=" + QByteArray::number(m_maker.port()) + "\n"
                                       "CaCertificates=" + m_certificate.certificateFile().toUtf8() + "\n",
                                       pollMicroseconds);
    }

    // The environment is copied at the call, so a variable set with qputenv just before reaches
    // the command, and one left set reaches the runs after it. Without `input` the command gets an
    // empty standard input, which the question and secret cases count on.
    CliRun runCli(const QStringList &arguments, const QByteArray &input = {})
    {
        // Relative paths must not be read from here. The event loop keeps
        // running meanwhile: it serves the maker's web server.
        return runToEnd(arguments, input, QProcessEnvironment::systemEnvironment(), m_scan.path());
    }

    std::unique_ptr<SimulatedDevice> startDevice(const QString &directory, int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(directory, com, options);
    }

    // Uses the data directory of the current case, so it fits only calls whose settings are those
    // written by init or rewritten there since.
    QStringList connectCall(const QStringList &portArguments) const
    {
        return QStringList{"--data-dir", m_data->path(), "connect"} + portArguments;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in this function makes Qt Test skip all the cases, so what they share is
        // checked here, with a message that names the missing program or the certificate's error.
        QVERIFY2(QFile::exists(CliProcess::program()), qPrintable(CliProcess::program()));
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));

        QVERIFY(m_scan.isValid());
        const QDir scan(m_scan.path());
        QVERIFY(scan.mkdir(QStringLiteral("ports")) && scan.mkdir(QStringLiteral("data")) && scan.mkdir(QStringLiteral("conf")));
        QVERIFY(writeSettings(m_scan.filePath(QStringLiteral("data")), settingsText(m_scan.filePath(QStringLiteral("ports")))));
        // The port directory is relative to the settings file: conf/../ports is the scan's ports
        // directory. The command runs in the scan directory itself, from where ../ports would lead
        // out of it, so a path taken from the working directory finds no devices.
        QVERIFY(writeFile(m_scan.filePath(QStringLiteral("conf/other.ini")), settingsText(QStringLiteral("../ports"))));
        const QString ports = m_scan.filePath(QStringLiteral("ports"));
        m_scanDevices.push_back(startDevice(ports, 3));
        m_scanDevices.push_back(startDevice(ports, 5, {"--bad-checksum"}));
        m_scanDevices.push_back(startDevice(ports, 7, {"--fw", "170"}));
        for (const auto &device : m_scanDevices)
            QVERIFY(device->running());
    }

    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid() && m_ports->isValid());
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path())));
        // 166 is also the firmware the simulated device reports when started without options, so
        // by default there is no update. The route has to be set for each case, because
        // connectPrintsIdentity changes it.
        m_maker.setRoute(kUpdateInformation, 200, "166,1.66");
    }

    void scanPrintsPortList_data()
    {
        // DATA, INI: the scan's data directory and its other settings file.
        QTest::addColumn<QStringList>("arguments");
        // The rows vary the place and the spelling of the two options. Both settings files name
        // the same ports, one absolutely and one relatively, so a single expected list serves them
        // all.
        QTest::newRow("--data-dir before") << QStringList{"--data-dir", "DATA", "scan"};
        QTest::newRow("--data-dir after") << QStringList{"scan", "--data-dir", "DATA"};
        QTest::newRow("--data-dir=") << QStringList{"--data-dir=DATA", "scan"};
        QTest::newRow("--settings before") << QStringList{"--settings", "INI", "scan"};
        QTest::newRow("--settings after") << QStringList{"scan", "--settings", "INI"};
        QTest::newRow("--settings=") << QStringList{"--settings=INI", "scan"};
        QTest::newRow("--settings= after") << QStringList{"scan", "--settings=INI"};
        QTest::newRow("both") << QStringList{"--data-dir", "DATA", "scan", "--settings", "INI"};
    }
    void scanPrintsPortList()
    {
        QFETCH(QStringList, arguments);
        // replaceInStrings works inside a string too, which covers the spelling --data-dir=DATA.
        // It tells upper case from lower case, so the option names stay as they are.
        arguments.replaceInStrings(QStringLiteral("DATA"), m_scan.filePath(QStringLiteral("data")));
        arguments.replaceInStrings(QStringLiteral("INI"), m_scan.filePath(QStringLiteral("conf/other.ini")));
        const CliRun run = runCli(arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        // The list follows the port numbers. COM 5, whose frame has a wrong checksum, does not
        // make the scan fail: the port is listed as available, without a firmware version, and the
        // exit code stays 0. The umlaut is spelled as its two UTF-8 bytes, since the raw output is
        // compared.
        QCOMPARE(run.out, QByteArray("ZELKORVA FW V166 (COMPORT: 3)\n"
                                     "COM 5 verf\xC3\xBCgbar\n"
                                     "ZELKORVA FW V170 (COMPORT: 7)\n"));
    }

    void scanWithoutPortsPrintsNothing()
    {
        // The port directory is still empty here. Finding no port is a result and no failure: exit
        // code 0 and not even a message.
        const CliRun run = runCli({"--data-dir", m_data->path(), "scan"});
        QCOMPARE(run.exitCode, kExitOk);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
    }

    void connectPrintsIdentity_data()
    {
        QTest::addColumn<QStringList>("portArguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<QByteArray>("update");
        // The number before the comma decides: the device has 166, so 167 is an update and 166 is
        // none. A 404 from the server reads as no update as well, and the connect still succeeds.
        QTest::newRow("newer firmware") << QStringList{"--port", "4"} << 200 << QByteArray("167,1.67") << QByteArray("available");
        QTest::newRow("same firmware") << QStringList{"--port", "4"} << 200 << QByteArray("166,1.66") << QByteArray("none");
        QTest::newRow("no information") << QStringList{"--port", "4"} << 404 << QByteArray() << QByteArray("none");
        QTest::newRow("--port=") << QStringList{"--port=4"} << 200 << QByteArray("167,1.67") << QByteArray("available");
    }
    void connectPrintsIdentity()
    {
        QFETCH(QStringList, portArguments);
        QFETCH(int, status);
        QFETCH(QByteArray, information);
        QFETCH(QByteArray, update);
        m_maker.setRoute(kUpdateInformation, status, information);
        auto device = startDevice(m_ports->path(), 4);
        QVERIFY(device->running());
        // The server's list also holds the requests of earlier cases. Its length before the run is
        // the offset from which this run's own requests are read further down.
        const qsizetype asked = m_maker.requestedPaths().size();

        const CliRun run = runCli(connectCall(portArguments));
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        const QString image = QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.eep"));
        // The whole output is compared, so the order and spelling of the keys are fixed here too.
        // The image line holds the full path, built from the data directory and the serial number
        // that the first line shows.
        QCOMPARE(run.out, QByteArray("fwupdateser=0F0B1705\n"
                                     "btversion=180\n"
                                     "hwrevision=3\n"
                                     "ECUTYP=1\n"
                                     "firmwareversion=166\n"
                                     "image=") + QDir::toNativeSeparators(image).toUtf8() + "\n"
                                     "update=" + update + "\n");
        QCOMPARE(QFileInfo(image).size(), imagelayout::kEepSize);
        // Exactly one request: a connect asks for the update information once and loads nothing
        // else.
        QCOMPARE(m_maker.requestedPaths().mid(asked), QStringList{kUpdateInformation});
    }

    void connectFailures_data()
    {
        QTest::addColumn<QStringList>("deviceOptions");   // no device for {"none"}
        QTest::addColumn<QByteArray>("errorLine");
        QTest::addColumn<bool>("wholeLine");
        QTest::addColumn<QByteArray>("detailLine");       // a second line begins so; none when empty
        QTest::newRow("build stage 182") << QStringList{"--stage", "182"} << QByteArray("182") << false << QByteArray();
        QTest::newRow("build stage 178") << QStringList{"--stage", "178"} << QByteArray("178") << false << QByteArray();
        // The literal is split because a hex escape takes in every hex digit that follows: without
        // the break, the f of the word would become part of \xBC. The other split literals in this
        // file have the same reason.
        QTest::newRow("wrong checksum") << QStringList{"--bad-checksum"} << QByteArray("Pr\xC3\xBC" "fsumme") << false << QByteArray();
        QTest::newRow("silent device") << QStringList{"--silent"} << QByteArray("ERROR") << true << QByteArray();
        // The last status, then the sentence and the system's own words.
        QTest::newRow("no device") << QStringList{"none"} << QByteArray("ERROR") << true
                                   << QByteArray("COM 4: Der COM-Port existiert nicht. (");
    }
    void connectFailures()
    {
        QFETCH(QStringList, deviceOptions);
        QFETCH(QByteArray, errorLine);
        QFETCH(bool, wholeLine);
        QFETCH(QByteArray, detailLine);
        std::unique_ptr<SimulatedDevice> device;
        // `device` stays null for the row without a device, so the port the command is told to
        // open does not exist.
        if (deviceOptions != QStringList{"none"}) {
            device = startDevice(m_ports->path(), 4, deviceOptions);
            QVERIFY(device->running());
        }
        // The silent device gets a poll time of its own. The settings file from init is
        // overwritten before the run, since the command reads it when it starts.
        if (deviceOptions == QStringList{"--silent"})
            QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path(), kSilencePollMicroseconds)));

        const CliRun run = runCli(connectCall({"--port", "4"}));
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        QByteArrayList lines = linesOf(run.err);
        // Taking the detail line off the list leaves one line in every row, so the checks below
        // need not know whether there was a second.
        if (!detailLine.isEmpty()) {
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines.takeLast().startsWith(detailLine), run.err.constData());
        }
        if (wholeLine) {
            QCOMPARE(lines, QByteArrayList{errorLine});
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(errorLine), run.err.constData());
        }
        // A turned-away frame leaves no image behind.
        QCOMPARE(entriesOf(m_data->path()), QStringList{"zelkorva.ini"});
    }

    // The image file cannot be stored: the identity is not printed, the
    // reason is, the call fails and the image of the last connect stays.
    void connectWithoutItsImageFails_data()
    {
        // Both ways keep the image from being stored at the same path, <data>/0F0B1705.eep, once
        // for want of room and once because the name is already a link.
        QTest::addColumn<bool>("fullDisk");   // else a link takes the file's place
        QTest::newRow("full disk") << true;
        QTest::newRow("link") << false;
    }
    void connectWithoutItsImageFails()
    {
        QFETCH(bool, fullDisk);
        SmallDisk disk;
        QTemporaryDir outside;
        QString data = m_data->path();
        QString kept = QDir(data).filePath(QStringLiteral("0F0B1705.eep"));
        // As long as a real image but filled with one byte, so the comparison at the end notices a
        // new image, a shortened file and a partly written one alike.
        const QByteArray older(imagelayout::kEepSize, char(0x5A));
        if (fullDisk) {
            if (!disk.isMounted())
                QSKIP(qPrintable(QStringLiteral("no tmpfs of its own: ") + disk.errorText()));
            // From here on the small disk is the data directory. The order matters: settings and
            // older image have to be written while there is room, and fill() comes last.
            data = disk.path();
            QVERIFY(writeSettings(data, settingsText(m_ports->path())));
            kept = disk.filePath(QStringLiteral("0F0B1705.eep"));
            QVERIFY(writeFile(kept, older));
            QVERIFY(disk.fill());
        } else {
            // The link stands where the image belongs and points to a file outside the data
            // directory. `kept` is then set to that file, so the last check reads the target
            // itself and would notice anything written through the link.
            const QString target = outside.filePath(QStringLiteral("notes"));
            QVERIFY(writeFile(target, older));
            QVERIFY(QFile::link(target, kept));
            kept = target;
        }
        auto device = startDevice(m_ports->path(), 4);
        QVERIFY(device->running());

        // connectCall always names the case's own data directory, while here it may be the small
        // disk, so the call is spelled out.
        const CliRun run = runCli({"--data-dir", data, "connect", "--port", "4"});
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        QByteArrayList lines = linesOf(run.err);
        // On the full disk the tool's log has no room either: one warning, and on.
        if (fullDisk) {
            QVERIFY2(!lines.isEmpty() && lines.takeFirst().startsWith("Warnung: Das Protokoll wird nicht in eine Datei geschrieben: "),
                     run.err.constData());
        }
        QCOMPARE(lines.size(), 1);
        // The message has to name the path in the data directory, in the link case too, and not
        // the file the link points to.
        const QString image = QDir::toNativeSeparators(QDir(data).filePath(QStringLiteral("0F0B1705.eep")));
        QVERIFY2(lines.first().startsWith("VERBUNDEN - Abbild nicht gespeichert: ") && lines.first().contains(image.toUtf8()),
                 run.err.constData());
        QCOMPARE(readFile(kept), older);
    }

    void malformedCallsShowUsage_data()
    {
        // DATA: the case's data directory.
        QTest::addColumn<QStringList>("arguments");
        // Each row breaks one rule of the command line and is otherwise meant to be complete, so
        // that it fails for that rule alone. When adding a row, keep the rest of the call valid.
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("only options") << QStringList{"--data-dir", "DATA"};
        QTest::newRow("unknown subcommand") << QStringList{"--data-dir", "DATA", "flash"};
        QTest::newRow("scan with extra word") << QStringList{"--data-dir", "DATA", "scan", "now"};
        QTest::newRow("connect without --port") << QStringList{"--data-dir", "DATA", "connect"};
        QTest::newRow("--port without value") << QStringList{"--data-dir", "DATA", "connect", "--port"};
        // Both 0 and 100 are refused, as are words, an empty value and the negative number further
        // down.
        QTest::newRow("--port 0") << QStringList{"--data-dir", "DATA", "connect", "--port", "0"};
        QTest::newRow("--port 100") << QStringList{"--data-dir", "DATA", "connect", "--port", "100"};
        QTest::newRow("--port abc") << QStringList{"--data-dir", "DATA", "connect", "--port", "abc"};
        QTest::newRow("--port=") << QStringList{"--data-dir", "DATA", "connect", "--port="};
        QTest::newRow("connect with extra word") << QStringList{"--data-dir", "DATA", "connect", "--port", "4", "now"};
        QTest::newRow("--settings without value") << QStringList{"scan", "--settings"};
        QTest::newRow("--settings= empty") << QStringList{"--settings=", "scan"};
        QTest::newRow("--data-dir without value") << QStringList{"scan", "--data-dir"};
        QTest::newRow("secret alone") << QStringList{"--data-dir", "DATA", "secret"};
        // --port is a valid option, but of other subcommands. The same holds for --yes with flash
        // and --recovery with connect below: an option that does not belong is refused, not
        // ignored.
        QTest::newRow("scan with --port") << QStringList{"--data-dir", "DATA", "scan", "--port", "4"};
        QTest::newRow("unknown option") << QStringList{"--data-dir", "DATA", "connect", "--port", "4", "--fast"};
        QTest::newRow("--port -1") << QStringList{"--data-dir", "DATA", "connect", "--port", "-1"};
        QTest::newRow("upload-config without file") << QStringList{"--data-dir", "DATA", "upload-config", "--port", "4"};
        QTest::newRow("upload-config without --port") << QStringList{"--data-dir", "DATA", "upload-config", "a.eep"};
        QTest::newRow("flash with two files") << QStringList{"--data-dir", "DATA", "flash", "--port", "4", "a", "b"};
        QTest::newRow("flash with --yes") << QStringList{"--data-dir", "DATA", "flash", "--port", "4", "--yes", "a"};
        QTest::newRow("connect with --recovery") << QStringList{"--data-dir", "DATA", "connect", "--port", "4", "--recovery", "1"};
        // The recovery value becomes the last part of a path on the server: 123 is fetched as
        // /fwupdate/123 in the cases below. The rows therefore refuse what is no plain name: a
        // step upwards, nothing, a lone dot, a blank, and a trailing dot, which Windows drops.
        // Com3.eep is refused because Windows takes such a name for the serial port, whatever its
        // case and ending.
        QTest::newRow("recovery leads outside") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery", "../1"};
        QTest::newRow("recovery empty") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery="};
        QTest::newRow("recovery a dot") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery", "."};
        QTest::newRow("recovery blank") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery", " "};
        QTest::newRow("recovery trailing dot") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery", "x."};
        QTest::newRow("recovery device name") << QStringList{"--data-dir", "DATA", "firmware-update", "--port", "4", "--recovery", "Com3.eep"};
        // The serial number names files in the data directory, such as 0F0B1705.tmp, so device
        // names, steps upwards and the empty value are refused here as well.
        QTest::newRow("config serial device name") << QStringList{"--data-dir", "DATA", "config", "save", "--serial", "con.txt", "--type", "1", "--stage", "181"};
        QTest::newRow("config serial outside") << QStringList{"--data-dir", "DATA", "config", "show", "--serial", "../outside/notes", "--type", "1", "--stage", "181"};
        QTest::newRow("config serial empty") << QStringList{"--data-dir", "DATA", "config", "show", "--serial=", "--type", "1", "--stage", "181"};
        QTest::newRow("catalogue without output") << QStringList{"--data-dir", "DATA", "catalogue", "scramble", "in"};
        QTest::newRow("catalogue, unknown direction") << QStringList{"--data-dir", "DATA", "catalogue", "shuffle", "in", "out"};
        QTest::newRow("config show without identity") << QStringList{"--data-dir", "DATA", "config", "show"};
        // The identity comes either from a device through --port or from --serial, --type and
        // --stage together. Giving both, none, or the serial number alone is malformed.
        QTest::newRow("config show, port and serial") << QStringList{"--data-dir", "DATA", "config", "show", "--port", "4", "--serial", "1", "--type", "1", "--stage", "181"};
        QTest::newRow("config show, serial alone") << QStringList{"--data-dir", "DATA", "config", "show", "--serial", "1"};
        // Without --port there is no device to upload to, so the call is refused before a file is
        // saved.
        QTest::newRow("config save --upload offline") << QStringList{"--data-dir", "DATA", "config", "save", "--serial", "1", "--type", "1", "--stage", "181", "--upload"};
        QTest::newRow("config save --option0 2") << QStringList{"--data-dir", "DATA", "config", "save", "--serial", "1", "--type", "1", "--stage", "181", "--option0", "2"};
        QTest::newRow("--port twice") << QStringList{"--data-dir", "DATA", "connect", "--port", "4", "--port", "5"};
        QTest::newRow("secret get") << QStringList{"--data-dir", "DATA", "secret", "get", "MailPassword"};
    }
    void malformedCallsShowUsage()
    {
        QFETCH(QStringList, arguments);
        arguments.replaceInStrings(QStringLiteral("DATA"), m_data->path());
        // A device on every port the calls name: a call that slips through
        // would find one, not fail for want of it.
        auto device = startDevice(m_ports->path(), 4);
        QVERIFY(device->running());

        const CliRun run = runCli(arguments);
        QCOMPARE(run.exitCode, kExitUsage);
        // Standard output stays empty and the usage goes to the error output, so a script that
        // reads the output does not take it for a result. The last check shows that the refused
        // call has created no file.
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains(kUsageStart), run.err.constData());
        QCOMPARE(entriesOf(m_data->path()), QStringList{"zelkorva.ini"});
    }

    void secretWithUnknownNameIsMalformed()
    {
        // The secret is passed on standard input. The message has to name the unknown secret, but
        // must not repeat the value that was typed.
        const CliRun run = runCli({"--data-dir", m_data->path(), "secret", "set", "Password"}, "geheim\n");
        QCOMPARE(run.exitCode, kExitUsage);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains("Password"), run.err.constData());
        QVERIFY2(!run.err.contains("geheim"), run.err.constData());
    }

    void secretWithoutValueStoresNothing()
    {
        // Empty standard input: refused before the credential storage is asked.
        const CliRun run = runCli({"--data-dir", m_data->path(), "secret", "set", "MailPassword"});
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!run.err.isEmpty());
    }

    void deviceOperationsPrintTheirEventList_data()
    {
        // FILE: a small image in the data directory; no device on COM 4.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArrayList>("lines");
        // Only the beginning of the line; the words the system adds in brackets are cut from the
        // output before the comparison.
        const QByteArray portFailure = "COM-Port 4 l\xC3\xA4sst sich nicht \xC3\xB6" "ffnen: Der COM-Port existiert nicht.";
        QTest::newRow("upload to a port that does not open")
            << QStringList{"upload-config", "--port", "4", "FILE"}
            << QByteArrayList{"\xC3\xB6" "ffne COM-Port", portFailure};
        QTest::newRow("flash to a port that does not open")
            << QStringList{"flash", "--port", "4", "FILE"} << QByteArrayList{"auf Reset warten...", portFailure};
        // Without --yes and with an empty standard input the question counts as answered No. The
        // command then ends with exit code 1 after this one line and does not touch the port.
        QTest::newRow("firmware update, No to the search")
            << QStringList{"firmware-update", "--port", "4", "--recovery", "123"}
            << QByteArrayList{"Firmware-Update suchen?: Soll im Internet nach einem Softwareupdate gesucht werden?"};
        // --yes answers both questions, so the run gets as far as the port: the download succeeds,
        // and the missing COM 4 ends it. Questions are printed as title, colon and text.
        QTest::newRow("firmware update, recovery file, no port")
            << QStringList{"firmware-update", "--port", "4", "--recovery", "123", "--yes"}
            << QByteArrayList{"Firmware-Update suchen?: Soll im Internet nach einem Softwareupdate gesucht werden?",
                              "Firmware-Update runterladen?: Auf dem Server befindet sich ein Update speziell f\xC3\xBCr die Seriennummer des Ger\xC3\xA4tes! "
                              "M\xC3\xB6" "chten Sie das Update einspielen? Bitte stellen Sie sicher, dass die Stromversorgung des Ger\xC3\xA4tes stabil ist. "
                              "Das Firmware-Update erfolgt auf eigene Gefahr.",
                              "Starte Download...", "Download erfolgreich", "auf Reset warten...", portFailure};
    }
    void deviceOperationsPrintTheirEventList()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArrayList, lines);
        const QString file = QDir(m_data->path()).filePath(QStringLiteral("image.bin"));
        QVERIFY(writeFile(file, QByteArray(300, 'x')));
        arguments.replaceInStrings(QStringLiteral("FILE"), file);
        m_maker.setRoute(QStringLiteral("/fwupdate/123"), 200, "support's image");
        const CliRun run = runCli(QStringList{"--data-dir", m_data->path()} + arguments);
        QCOMPARE(run.exitCode, kExitFailed);
        // The operation's failure is part of the event list on standard output, so the error
        // output stays empty even though the exit code is 1.
        QCOMPARE(run.err, QByteArray());
        QByteArrayList printed = linesOf(run.out);
        // The port failure ends with the system's own words in brackets.
        if (printed.size() == lines.size() && lines.last().startsWith("COM-Port"))
            printed.last() = printed.last().left(lines.last().size());
        QCOMPARE(printed, lines);
    }

    void deviceOperationsSucceedWithTheLoader_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("lastLine");
        QTest::newRow("upload-config") << QStringList{"upload-config", "--port", "4", "FILE"} << QByteArray("Erfolgreich \xC3\xBC" "bertragen!");
        QTest::newRow("flash") << QStringList{"flash", "--port", "4", "FILE"} << QByteArray("Erfolgreich geflasht!");
        QTest::newRow("firmware-update after recovery")
            << QStringList{"firmware-update", "--port", "4", "--recovery", "123", "--yes"} << QByteArray("Erfolgreich geflasht!");
    }
    void deviceOperationsSucceedWithTheLoader()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, lastLine);
        const QString received = QDir(m_ports->path()).filePath(QStringLiteral("received.bin"));
        // --loader-out makes the simulated device write what its loader received to this file,
        // which is compared at the end.
        auto device = startDevice(m_ports->path(), 4, {"--loader-out", received});
        QVERIFY(device->running());
        const QByteArray image(700, 'i');
        const QString file = QDir(m_data->path()).filePath(QStringLiteral("image.bin"));
        QVERIFY(writeFile(file, image));
        arguments.replaceInStrings(QStringLiteral("FILE"), file);
        // The web server hands out the same 700 bytes as the local file holds, so the checks below
        // serve the firmware update too, although that row does not use FILE.
        m_maker.setRoute(QStringLiteral("/fwupdate/123"), 200, image);

        const CliRun run = runCli(QStringList{"--data-dir", m_data->path()} + arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        const QByteArrayList printed = linesOf(run.out);
        QCOMPARE(printed.last(), lastLine);
        // Blocks carry 128 bytes: 700 bytes need six, as five hold only 640. There is one ACK line
        // for each block and none for the end of the transfer.
        QCOMPARE(printed.count("ACK"), 6);
        // The device is a separate process and may write its file after the command has ended, so
        // the test waits for it instead of looking once.
        QTRY_VERIFY(QFile::exists(received));
        QFile stored(received);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // Six blocks are 768 bytes, so the last one is filled up with 68 zero bytes.
        QCOMPARE(stored.readAll(), image + QByteArray(768 - 700, '\0'));
        // A local file to flash stays; only the downloaded image is removed.
        QVERIFY(QFile::exists(file));
    }

    void flashPrintsEveryLineInOrder()
    {
        // Lines enough to fill the console's buffers many times over; they
        // go out together during the transfer, and all of them, in order.
        constexpr int kBlocks = 1000;
        const QString received = QDir(m_ports->path()).filePath(QStringLiteral("received.bin"));
        auto device = startDevice(m_ports->path(), 4, {"--loader-out", received});
        QVERIFY(device->running());
        const QString file = QDir(m_data->path()).filePath(QStringLiteral("image.bin"));
        // One byte short of 1000 full blocks: 127999 bytes still need all 1000, and the last is
        // filled up with a single zero, which the final comparison expects.
        const QByteArray image(kBlocks * 128 - 1, 'f');
        QVERIFY(writeFile(file, image));

        const CliRun run = runCli({"--data-dir", m_data->path(), "flash", "--port", "4", file});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        // Four lines before the blocks, two for each block and two after them, 2006 in all.
        // Comparing the whole text catches a lost, doubled or misplaced line.
        QByteArray expected = "auf Reset warten...\nControllerreset empfangen\nHandshake abgeschlossen\n"
                              "Bl\xC3\xB6" "cke gesamt: " + QByteArray::number(kBlocks) + "\n";
        for (int k = 1; k <= kBlocks; ++k)
            expected += "sende Blocknummer: " + QByteArray::number(k) + "\nACK\n";
        expected += "sende 'EOT' !\nErfolgreich geflasht!\n";
        QCOMPARE(run.out, expected);
        // Waits for the right content and not just for the file, which may exist before the device
        // has finished writing it.
        QTRY_COMPARE(readFile(received), image + '\0');
    }

    void catalogueFilesScrambleAndUnscramble()
    {
        const QString sample = QDir(samplecatalogue::directory()).filePath(QStringLiteral("bergfalke.txt"));
        const QString plain = QDir(m_data->path()).filePath(QStringLiteral("plain.txt"));
        const QString again = QDir(m_data->path()).filePath(QStringLiteral("again.txt"));
        // The key reaches the command through the environment, which runCli copies for each run.
        qputenv("ZELKORVA_CATALOGUE_KEY", samplecatalogue::kKey.toLatin1());
        CliRun run = runCli({"catalogue", "unscramble", sample, plain});
        QCOMPARE(run.exitCode, kExitOk);
        QCOMPARE(run.err, QByteArray());
        QFile text(plain);
        QVERIFY(text.open(QIODevice::ReadOnly));
        QVERIFY(text.readAll().startsWith("KLEMME15-"));
        run = runCli({"catalogue", "scramble", plain, again});
        QCOMPARE(run.exitCode, kExitOk);
        QFile original(sample);
        QFile scrambled(again);
        QVERIFY(original.open(QIODevice::ReadOnly) && scrambled.open(QIODevice::ReadOnly));
        // Unscrambling and scrambling again has to give back the sample byte for byte.
        QCOMPARE(scrambled.readAll(), original.readAll());

        // Without a key nothing is written.
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        // The file from the run before has to go first, or the last check would find that one.
        QFile::remove(again);
        run = runCli({"catalogue", "scramble", plain, again});
        QVERIFY(run.exitCode != kExitOk);
        QVERIFY(run.err.contains("CatalogueKey"));
        QVERIFY(!QFile::exists(again));
    }

    void configSaveThenShow()
    {
        QVERIFY(samplecatalogue::copyInto(m_data->path()));
        qputenv("ZELKORVA_CATALOGUE_KEY", samplecatalogue::kKey.toLatin1());
        // Some arguments hold umlauts and a sharp s, which go to the command as bytes, so it runs
        // in a UTF-8 locale.
        qputenv("LC_ALL", "de_DE.UTF-8");
        // With serial number, type and build stage given, no device is needed. Saving and showing
        // use the same three, so the second run finds the file of the first.
        const QStringList offline{"--data-dir", m_data->path(), "--serial", "0F0B1705", "--type", "1", "--stage", "181"};
        CliRun run = runCli(QStringList{"config", "save"} + offline
                            + QStringList{"--line1", "Drehzahl", "--line2", "Öldruck", "--line3", "Ladedruck",
                                          "--line4", "Zuladung", "--line5", "Abgastemperatur", "--line6", "Rußbeladung",
                                          "--switch", "Rundumleuchte", "--speed", "MITTEL", "--paging",
                                          "Nach 5 Sekunden umschalten", "--option0", "1", "--option2", "1",
                                          "--threshold", "11,5"});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        // The saved configuration is a .tmp file named after the serial number, and it holds the
        // image alone.
        QCOMPARE(QFileInfo(QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.tmp"))).size(), imagelayout::kImageSize);

        run = runCli(QStringList{"config", "show"} + offline);
        QCOMPARE(run.exitCode, kExitOk);
        // What was saved comes back as given, with the decimal comma kept. option1 was not given
        // to the save and shows as 0.
        QCOMPARE(run.out, QByteArray("vehicle=Lastesel Pritsche 3,5t\n"
                                     "line1=Drehzahl\nline2=\xC3\x96ldruck\nline3=Ladedruck\nline4=Zuladung\n"
                                     "line5=Abgastemperatur\nline6=Ru\xC3\x9F" "beladung\n"
                                     "switch=Rundumleuchte\nspeed=MITTEL\npaging=Nach 5 Sekunden umschalten\n"
                                     "option0=1\noption1=0\noption2=1\nthreshold=11,5\nrestricted=0\n"));

        // An early build stage: the restriction shows.
        run = runCli({"config", "show", "--data-dir", m_data->path(), "--serial", "0F0B1705", "--type", "1", "--stage", "180"});
        // The saved file is unchanged and still holds MITTEL and 11,5. With stage 180 instead of
        // 181 the output has LANGSAM and 10 in their place, and restricted turns from 0 to 1.
        QVERIFY(run.out.contains("speed=LANGSAM\n"));
        QVERIFY(run.out.contains("threshold=10\n"));
        QVERIFY(run.out.endsWith("restricted=1\n"));

        // A threshold that is no voltage is refused, and nothing is written.
        QFile::remove(QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.tmp")));
        // The valid file was removed just before, so the check for its absence shows that the
        // refused save did not write one. The call is well-formed, hence exit code 1 and not 2.
        run = runCli(QStringList{"config", "save"} + offline + QStringList{"--threshold", "viel"});
        QCOMPARE(run.exitCode, kExitFailed);
        QVERIFY2(run.err.contains("Batteriespannung"), run.err.constData());
        QVERIFY(!QFile::exists(QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.tmp"))));
        // These variables belong to the test process and would otherwise be passed on to the
        // commands of later cases.
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        qunsetenv("LC_ALL");
    }

    void configSaveUploadsToTheDevice()
    {
        QVERIFY(samplecatalogue::copyInto(m_data->path()));
        const QString received = QDir(m_ports->path()).filePath(QStringLiteral("received.bin"));
        // Here type and stage come from the device, so the call below gives --port and no
        // identity. They are the values configSaveThenShow uses offline, and at stage 181 the
        // settings are not restricted.
        auto device = startDevice(m_ports->path(), 4, {"--type", "1", "--stage", "181", "--loader-out", received});
        QVERIFY(device->running());
        qputenv("ZELKORVA_CATALOGUE_KEY", samplecatalogue::kKey.toLatin1());
        const CliRun run = runCli({"--data-dir", m_data->path(), "config", "save", "--port", "4", "--line1", "Drehzahl",
                                   "--line2", "Ladedruck", "--line3", "Ladedruck", "--line4", "Ladedruck", "--line5",
                                   "Ladedruck", "--line6", "Ladedruck", "--switch", "Nebenantrieb", "--speed", "SCHNELL",
                                   "--threshold", "12", "--upload"});
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        QCOMPARE(linesOf(run.out).last(), QByteArray("Erfolgreich \xC3\xBC" "bertragen!"));
        // The device got the saved image; the upload removed the .tmp.
        QTRY_VERIFY(QFile::exists(received));
        QFile stored(received);
        QFile image(QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.eep")));
        QVERIFY(stored.open(QIODevice::ReadOnly) && image.open(QIODevice::ReadOnly));
        // The transfer has a fixed size: the image, then zeros up to kTransferSize. The .eep is
        // read for the first kImageSize bytes only, so they have to match what the device got.
        QCOMPARE(stored.readAll(), image.read(imagelayout::kImageSize)
                                       + QByteArray(imagelayout::kTransferSize - imagelayout::kImageSize, '\0'));
        QVERIFY(!QFile::exists(QDir(m_data->path()).filePath(QStringLiteral("0F0B1705.tmp"))));
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
