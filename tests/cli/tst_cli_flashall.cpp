// `zelkorva-cli flash --all` and `flash --watch` from outside: the built
// command against several simulated devices, each on a real pty of its own,
// each storing what its loader received; and the progress line of a
// transfer, once with standard output on a real pty and once into a pipe.
#include "clirunner.h"
#include "rxbridge.h"
#include "simulateddevice.h"
#include "support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// Exit codes the tests compare with: 0 also for a station that a signal ended with no device left
// failed, 1 once a device failed, none was found or the file was refused, 2 for a malformed call.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// An upper limit, not a delay: the waits that use it return as soon as their condition holds or
// the command ends, so a generous value costs time only when a test fails.
constexpr int kWaitMs = 60000;
// Long enough for the station to have scanned at least twice.
constexpr int kRescansMs = 2600;
constexpr int kBlockBytes = 128;

// Serves twice: as the last line of a device's own transcript and as the outcome in its summary
// line.
const QByteArray kFlashed = "Erfolgreich geflasht!";
const QByteArray kNoDevice = "Kein Ger\xC3\xA4t gefunden: an COM 1 bis 99 hat keines geantwortet.";

// What `flash` prints for a run of `blocks` blocks without a NAK.
QByteArrayList flashLines(int blocks)
{
    // The literal is split after \xB6 because a hex escape takes every hex digit that follows, and
    // the 'c' of "cke" is one.
    QByteArrayList lines{"auf Reset warten...", "Controllerreset empfangen", "Handshake abgeschlossen",
                         "Bl\xC3\xB6" "cke gesamt: " + QByteArray::number(blocks)};
    // Two lines a block, so a run without a NAK has 4 + 2 * blocks + 2 lines: 246 for 120 blocks,
    // 128 for 61.
    for (int k = 1; k <= blocks; ++k)
        lines << "sende Blocknummer: " + QByteArray::number(k) << "ACK";
    lines << "sende 'EOT' !" << kFlashed;
    return lines;
}

// The loader's file for an image of `image`: padded to the next block.
QByteArray received(const QByteArray &image)
{
    // The remainder is subtracted from a whole block, so an image that already fills its last
    // block gains another one of zeros: 20 * 128 = 2560 bytes become 2688, or 21 blocks, while 120
    // * 128 - 3 = 15357 bytes gain 3 and stay at 120 blocks. The block counts given to
    // flashLines() follow from this.
    return image + QByteArray(kBlockBytes - image.size() % kBlockBytes, '\0');
}

// The lines of one port, its prefix "COM n: " taken off.
QByteArrayList linesOfPort(const QByteArrayList &lines, int com)
{
    // The colon right after the number keeps COM 1 from matching COM 11. It also leaves out the
    // summary lines, which have a blank and the serial number there.
    const QByteArray prefix = "COM " + QByteArray::number(com) + ": ";
    QByteArrayList port;
    // The order within the port is kept, so a transcript interleaved with those of other ports can
    // still be compared line by line.
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            port << line.mid(prefix.size());
    }
    return port;
}

// The line that closes one device's flash, for example "COM 3 0000000A: Erfolgreich geflasht!".
// With no colon after the number it is not among the lines linesOfPort() returns, which is why
// tests count it separately.
QByteArray summary(int com, const QByteArray &serial, const QByteArray &outcome)
{
    return "COM " + QByteArray::number(com) + ' ' + serial + ": " + outcome;
}

using Run = clirunner::CliRun;

// A command of its own process group, so that a test can send a signal to
// the group, as a terminal does on Ctrl+C.
class GroupedCli {
public:
    // Both channels are gathered by signal handlers, so out() and err() grow only while an event
    // loop runs: in the QTRY macros, in QTest::qWait() or in finish().
    GroupedCli()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError(); });
    }
    // A test that fails halfway leaves the command running. The negative process id addresses the
    // whole group, so children the command started in it end too, and the wait then reaps the
    // command itself.
    ~GroupedCli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
    bool start(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Logging rules inherited from the tester's shell could change what a Qt program writes to
        // standard error, which the tests examine.
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        m_process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec. It makes the child leader of a new group whose
        // id is its own process id, which is what lets kill() with the negated id reach that group
        // and not the one the test itself belongs to.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(clirunner::CliProcess::program(), arguments);
        return m_process.waitForStarted(20000);
    }
    // Reaches the command alone; children it has started get nothing from this call.
    void signalProcess(int signal) { ::kill(pid_t(m_process.processId()), signal); }
    void signalGroup(int signal) { ::kill(-pid_t(m_process.processId()), signal); }
    // Waits for the end and returns the exit code, or -1 if the command still runs after `ms` or
    // was ended by a signal. A command that a SIGTERM simply killed is thereby told apart from one
    // that handled it and left with 0.
    int finish(int ms)
    {
        if (m_process.state() != QProcess::NotRunning) {
            // A local event loop rather than a blocking wait, so that the handlers set up in the
            // constructor go on collecting output meanwhile. The timer has the loop as its context
            // and therefore lapses with it.
            QEventLoop loop;
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (m_process.state() != QProcess::NotRunning)
            return -1;
        // Picks up whatever the handlers had not yet read when the process ended.
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QByteArray &out() const { return m_out; }
    const QByteArray &err() const { return m_err; }
    // For a failure: standard error and the lines of standard output but
    // the blocks'.
    const char *said()
    {
        QByteArray lines;
        for (const QByteArray &line : m_out.split('\n')) {
            // Two lines for every block would bury the few that explain a failure, so a transfer's
            // ACK and block number lines are dropped here; a NAK stays.
            if (!line.endsWith(": ACK") && !line.contains(": sende Blocknummer: "))
                lines += line + '\n';
        }
        // Kept in a member because the caller gets a bare pointer: it stays valid until the next
        // call of said() or the end of this object.
        m_said = m_err + "---\n" + lines;
        return m_said.constData();
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    QByteArray m_said;
};

// What a terminal shows of some output: each line as its last rewrite
// leaves it (the text after its last CR), blanks at the end dropped.
QByteArrayList screenLines(const QByteArray &output)
{
    QByteArrayList screen;
    for (const QByteArray &line : clirunner::linesOf(output)) {
        // Without a CR lastIndexOf() gives -1, and adding 1 makes it 0, so the whole line is kept.
        // Of "Block 1 von 12\rBlock 2 von 12" the second half remains.
        QByteArray shown = line.mid(line.lastIndexOf('\r') + 1);
        while (shown.endsWith(' '))
            shown.chop(1);
        screen << shown;
    }
    return screen;
}

} // namespace

using namespace clirunner;

// Every test function, and every data row of it, runs with two fresh directories from init().
// plugIn() adds devices to the port directory, the command is pointed at the data directory, and
// the checks then compare its output, its exit code and the files the loaders stored.
class CliFlashAllTest : public QObject {
    Q_OBJECT
private:
    // Passed to the command as --data-dir: holds the settings, which name the port directory, and
    // the image to flash.
    std::unique_ptr<QTemporaryDir> m_data;
    // Where the simulated ports appear; the loaders' files and the log a test asks for lie beside
    // them.
    std::unique_ptr<QTemporaryDir> m_ports;
    // The simulators by COM number. Erasing an entry is how a device is unplugged.
    std::map<int, std::unique_ptr<SimulatedDevice>> m_devices;

    QString portFile(const QString &name) const { return QDir(m_ports->path()).filePath(name); }
    QString loaderOut(int com) const { return portFile(QStringLiteral("received%1.bin").arg(com)); }

    // A device on COM `com` with serial number `serial`, storing what its
    // loader receives in loaderOut(com).
    bool plugIn(int com, const QByteArray &serial, const QStringList &options = {})
    {
        // The new simulator is started before an older entry for the same number is released, so a
        // COM number in use has to go through unplug() first.
        m_devices[com] = SimulatedDevice::started(
            m_ports->path(), com, QStringList{"--serial", QString::fromLatin1(serial), "--loader-out", loaderOut(com)} + options);
        return m_devices[com]->running();
    }
    void unplug(int com) { m_devices.erase(com); }
    // plugIn with the simulator's log in `log`, whatever log directory the
    // environment names for the others.
    bool plugInLogged(int com, const QByteArray &serial, const QString &log, const QStringList &options)
    {
        const QByteArray directory = qgetenv("ZELKORVA_DEVICESIM_LOG_DIR");
        qunsetenv("ZELKORVA_DEVICESIM_LOG_DIR");
        const bool plugged = plugIn(com, serial, options + QStringList{"--log", log});
        // The variable is absent only while this one simulator starts; those plugged in later see
        // it again. An unset or empty value is not put back.
        if (!directory.isEmpty())
            qputenv("ZELKORVA_DEVICESIM_LOG_DIR", directory);
        return plugged;
    }

    // Gives the path, or an empty string if writing failed. The name is fixed, so a second image
    // in the same test would overwrite the first.
    QString writeImage(const QByteArray &bytes)
    {
        const QString file = QDir(m_data->path()).filePath(QStringLiteral("image.bin"));
        return writeFile(file, bytes) ? file : QString();
    }

    Run runCli(const QStringList &arguments)
    {
        // --data-dir goes before the subcommand and leads the command to this test's own settings,
        // and through them to its own ports.
        return clirunner::runToEnd(QStringList{"--data-dir", m_data->path()} + arguments, {},
                                   QProcessEnvironment::systemEnvironment(), {}, kWaitMs);
    }

    // A run with standard output on a real pty (raw, so that LF stays LF):
    // everything the terminal got.
    Run runOnTerminal(const QStringList &arguments)
    {
        Run run;
        Pty terminal;
        if (!terminal.ok())
            return run;
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        cli.setProcessEnvironment(environment);
        // The command gets no input from the terminal or pipe the test itself was started with.
        cli.setStandardInputFile(QProcess::nullDevice());
        const int slave = terminal.slave();
        // Called in the child before exec: dup2 puts the pty in the place of the pipe QProcess
        // made for standard output. Standard error keeps its pipe and is read separately at the
        // end.
        cli.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
        QByteArray shown;
        // Takes what the pty holds at the moment and returns: poll with a timeout of 0 keeps the
        // read from blocking once nothing is left.
        const auto readTerminal = [&] {
            pollfd ready{terminal.master(), POLLIN, 0};
            char buffer[4096];
            while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
                const ssize_t count = ::read(terminal.master(), buffer, sizeof buffer);
                if (count <= 0)
                    break;
                shown.append(buffer, count);
            }
        };
        // The pty has to be emptied while the command runs. Its buffer is limited, and a command
        // that fills it would block in its write and never finish.
        QSocketNotifier notifier(terminal.master(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &cli, readTerminal);
        cli.start(CliProcess::program(), QStringList{"--data-dir", m_data->path()} + arguments);
        if (!cli.waitForStarted(20000))
            return run;
        QEventLoop loop;
        QObject::connect(&cli, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Timed out: the command is killed and reaped, and the run goes back without the output
        // read so far.
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
            return run;
        }
        // The end of the process can be reported before the notifier has fired for the last bytes,
        // so the rest is drained here; otherwise the final lines could be missing.
        readTerminal();
        run.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        run.out = shown;
        run.err = cli.readAllStandardError();
        return run;
    }

    // Returns once the process has started, not once it scans; a test that needs the station ready
    // has to wait for its output.
    bool startStation(GroupedCli &station, const QString &image)
    {
        return station.start({"--data-dir", m_data->path(), "flash", "--watch", image});
    }

private Q_SLOTS:
    // QtTest calls this before each data row. Tests that need another poll time write the settings
    // a second time, over these.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid() && m_ports->isValid());
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path())));
    }

    // Called after a failed test too, so no simulator lives on into the next one, where init()
    // replaces the directory its port lies in.
    void cleanup() { m_devices.clear(); }

    void allFlashesEveryDeviceSideBySide()
    {
        // Paced, so that each transfer takes long enough to meet the others:
        // at 115200 baud a transfer of 120 blocks lasts about 1.4 s; the scan
        // reaches the third device about 0.3 s after the first (two identity
        // frames, as paced), more on a busy machine.
        constexpr int kBlocks = 120;
        // The two-digit port makes the order of the summary telling: sorted as text, COM 11 would
        // come before COM 2.
        const QList<std::pair<int, QByteArray>> devices{{2, "0A000002"}, {5, "0B000005"}, {11, "0C00000B"}};
        for (const auto &[com, serial] : devices)
            QVERIFY(plugIn(com, serial, {"--wire-baud", "115200"}));
        // Three bytes short of 120 full blocks, so the padding fills the last one; a full 120 *
        // 128 would be sent as 121 blocks.
        const QByteArray image = everyByteValue(kBlocks * kBlockBytes - 3);
        const QString file = writeImage(image);

        const Run run = runCli({"flash", "--all", file});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        const QByteArrayList lines = linesOf(run.out);
        // 246 transcript lines and one summary for each of three devices: 741. The total also
        // catches a line that carries no port's prefix, which the comparison by port would miss.
        QCOMPARE(lines.size(), 3 * (flashLines(kBlocks).size() + 1));
        for (const auto &[com, serial] : devices) {
            QCOMPARE(linesOfPort(lines, com), flashLines(kBlocks));
            QCOMPARE(readFile(loaderOut(com)), received(image));
        }
        // The summary at the end, in COM order.
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QByteArrayList{summary(2, "0A000002", kFlashed), summary(5, "0B000005", kFlashed),
                                 summary(11, "0C00000B", kFlashed)}));
        // Side by side: every transfer had begun before the first one ended.
        const auto firstEnd = std::find_if(lines.cbegin(), lines.cend(),
                                           [](const QByteArray &line) { return line.endsWith(": sende 'EOT' !"); });
        // Counts the announcements of the block total ahead of the first 'EOT'. Transfers run one
        // after another would give 1 here, since the second would begin only after the first had
        // ended.
        const auto begun = std::count_if(lines.cbegin(), firstEnd,
                                         [](const QByteArray &line) { return line.contains(QByteArray(": Bl\xC3\xB6" "cke gesamt: ") + QByteArray::number(kBlocks)); });
        QCOMPARE(begun, 3);
    }

    void allSaysWhichDeviceFailedAndWhy_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<int>("pollMicroseconds");
        const int poll = kTestPollMicroseconds;
        // The tool waits out a loader that does not answer.
        const int loaderWait = kLoaderWaitPollMicroseconds;
        // The messages are wrapped in QByteArray because a bare literal streamed into a row
        // becomes a QString, which is not the type of this column.
        QTest::newRow("NAK to every block") << QStringList{"--nak-storm"} << QByteArray("Retry error!") << poll;
        QTest::newRow("unplugged during the transfer") << QStringList{"--unplug-after-block", "3"} << QByteArray("Retry error!") << poll;
        QTest::newRow("no loader") << QStringList{"--loader-no-echo"} << QByteArray("Reset nicht erkannt!") << loaderWait;
        QTest::newRow("loader that never opens") << QStringList{"--loader-no-nak"} << QByteArray("Handshake fehlgeschlagen!") << loaderWait;
    }
    void allSaysWhichDeviceFailedAndWhy()
    {
        QFETCH(QStringList, fault);
        QFETCH(QByteArray, failure);
        QFETCH(int, pollMicroseconds);
        // Replaces the settings init() wrote, and has to come before the run, as the poll time
        // differs between the rows.
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path(), {}, pollMicroseconds)));
        QVERIFY(plugIn(3, "0000000A"));
        QVERIFY(plugIn(8, "0000000B", fault));
        // Exactly 20 full blocks, hence the 21 expected below: the padding adds a block of its
        // own.
        const QByteArray image = everyByteValue(20 * kBlockBytes);
        const Run run = runCli({"flash", "--all", writeImage(image)});
        QCOMPARE(run.err, QByteArray());
        // One failed device decides the exit code, even though the other one was flashed.
        QCOMPARE(run.exitCode, kExitFailed);
        const QByteArrayList lines = linesOf(run.out);
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QByteArrayList{summary(3, "0000000A", kFlashed), summary(8, "0000000B", failure)}));
        // The other device is not held back by the failing one.
        QCOMPARE(linesOfPort(lines, 3), flashLines(21));
        QCOMPARE(readFile(loaderOut(3)), received(image));
        // The loader's file is absent even in the row where three blocks arrived before the device
        // went.
        QVERIFY(!QFile::exists(loaderOut(8)));
    }

    void allWithoutADeviceFails_data()
    {
        QTest::addColumn<bool>("silentPort");
        // The rows differ in what the scan meets, no port at all or one that stays mute, yet the
        // outcome must be the same.
        QTest::newRow("no port") << false;
        QTest::newRow("a port without a device") << true;
    }
    void allWithoutADeviceFails()
    {
        QFETCH(bool, silentPort);
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path(), {}, kSilencePollMicroseconds)));
        if (silentPort)
            QVERIFY(plugIn(4, "0000000A", {"--silent"}));
        const Run run = runCli({"flash", "--all", writeImage("image")});
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        // The message goes to standard error and standard output stays empty, so a script reading
        // the transcripts gets none.
        QCOMPARE(run.err, kNoDevice + '\n');
    }

    void badFileReachesNoDevice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("file");   // in the data directory
        // Both modes with each of three files: six rows. "missing.bin" is never created, and the
        // other two are made in the test itself.
        for (const char *mode : {"--all", "--watch"}) {
            QTest::addRow("%s, missing file", mode) << mode << "missing.bin";
            QTest::addRow("%s, a directory", mode) << mode << "folder";
            QTest::addRow("%s, too large for the block counter", mode) << mode << "large.bin";
        }
    }
    void badFileReachesNoDevice()
    {
        QFETCH(QString, mode);
        QFETCH(QString, file);
        const QDir data(m_data->path());
        QVERIFY(data.mkdir(QStringLiteral("folder")));
        // 32767 * 128 = 4194176 bytes fill their last block, so the padding adds another and the
        // transfer would need 32768 blocks, one more than a signed 16-bit number holds.
        QVERIFY(writeFile(data.filePath(QStringLiteral("large.bin")), QByteArray(32767 * kBlockBytes, 'L')));
        // Its first identity request would unplug it.
        QVERIFY(plugIn(6, "0000000A", {"--vanish-after", "1"}));
        const QString path = data.filePath(file);

        const Run run = runCli({"flash", mode, path});
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        // The refusal `flash` itself gives, on standard error.
        const Run single = runCli({"flash", "--port", "7", path});
        QCOMPARE(single.exitCode, kExitFailed);
        // The wording is taken from the single-port call instead of being spelled out here. That
        // call prints its refusal on standard output, the other two modes on standard error, hence
        // `err` against `out`.
        QCOMPARE(run.err, single.out);
        // Without this, two empty texts would pass as equal.
        QVERIFY(!run.err.isEmpty());
        // The device heard nothing, not even a scan's request.
        QVERIFY(m_devices[6]->running());
        QVERIFY(!QFile::exists(loaderOut(6)));
    }

    void malformedCallsAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("why");   // empty: the usage alone
        QTest::newRow("--all and --watch") << QStringList{"flash", "--all", "--watch", "F"}
                                           << QByteArray("--all und --watch nicht zusammen angeben.");
        QTest::newRow("--all and --port") << QStringList{"flash", "--all", "--port", "3", "F"}
                                          << QByteArray("--port und --all nicht zusammen angeben.");
        QTest::newRow("--watch and --device") << QStringList{"flash", "--watch", "--device", "0F0B1705", "F"}
                                              << QByteArray("--device und --watch nicht zusammen angeben.");
        QTest::newRow("none of them")
            << QStringList{"flash", "F"}
            << QByteArray("flash braucht --port N (1 bis 99), --device S, --all oder --watch.");
        // The one row with an empty reason: nothing but the usage text is expected.
        QTest::newRow("--all without a file") << QStringList{"flash", "--all"} << QByteArray();
        QTest::newRow("--all elsewhere") << QStringList{"connect", "--port", "3", "--all"}
                                         << QByteArray("connect kennt --all nicht.");
        QTest::newRow("--watch elsewhere") << QStringList{"upload-config", "--port", "3", "--watch", "F"}
                                           << QByteArray("upload-config kennt --watch nicht.");
    }
    void malformedCallsAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, why);
        const Run run = runCli(arguments);
        QCOMPARE(run.exitCode, kExitUsage);
        QCOMPARE(run.out, QByteArray());
        // Cuts off the reason and the line break after it. With no reason nothing is cut, and the
        // usage has to begin at the first byte.
        const QByteArray usage = run.err.mid(why.isEmpty() ? 0 : why.size() + 1);
        QCOMPARE(run.err.left(why.size()), why);
        QVERIFY2(usage.startsWith("Aufruf: zelkorva-cli"), run.err.constData());
        QVERIFY(usage.contains("  flash (--port N | --device S | --all | --watch) DATEI"));
    }

    void watchFlashesEachNewDeviceOnce_data()
    {
        QTest::addColumn<bool>("toGroup");
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << false << int(SIGTERM);
        QTest::newRow("Ctrl+C on its terminal") << true << int(SIGINT);
    }
    void watchFlashesEachNewDeviceOnce()
    {
        QFETCH(bool, toGroup);
        QFETCH(int, signal);
        // One byte beyond 60 blocks: 7681 bytes go out as 61 blocks, the last with 127 bytes of
        // padding.
        const QByteArray image = everyByteValue(60 * kBlockBytes + 1);
        const QString file = writeImage(image);
        GroupedCli station;
        QVERIFY(startStation(station, file));
        // The station's hint on how to stop it marks it as started; devices plugged in from here
        // on are new to it.
        QTRY_VERIFY_WITH_TIMEOUT(station.err().contains("Strg+C"), kWaitMs);

        // One plugged in after the start, then a second while it is flashed
        // (about two seconds on its line).
        const QString log = portFile(QStringLiteral("com3.log"));
        QVERIFY(plugInLogged(3, "0000000A", log, {"--wire-baud", "38400"}));
        // The block total shows that COM 3 is already in its transfer, so the next device appears
        // while the station is busy.
        QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains("COM 3: Bl\xC3\xB6" "cke gesamt"), station.said(), kWaitMs);
        QVERIFY(plugIn(6, "0000000B"));
        // The order of these two waits does not matter: out() keeps everything printed so far, so
        // a summary that came earlier is still found.
        QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains(summary(6, "0000000B", kFlashed)), station.said(), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains(summary(3, "0000000A", kFlashed)), station.said(), kWaitMs);
        // Still plugged in, neither is flashed again.
        QTest::qWait(kRescansMs);
        const QByteArrayList lines = linesOf(station.out());
        QCOMPARE(linesOfPort(lines, 3), flashLines(61));
        QCOMPARE(linesOfPort(lines, 6), flashLines(61));
        QCOMPARE(lines.count(summary(3, "0000000A", kFlashed)), 1);
        // 128 transcript lines and one summary for each of the two devices, 258 in all; a further
        // attempt on either would add to them.
        QCOMPARE(lines.size(), 2 * (flashLines(61).size() + 1));
        // The scans that found the second left the first one's port alone
        // while its transfer ran: its loader heard nothing but blocks.
        QVERIFY2(!readFile(log).contains("dropped"), readFile(log).constData());
        QCOMPARE(readFile(loaderOut(3)), received(image));
        QCOMPARE(readFile(loaderOut(6)), received(image));

        toGroup ? station.signalGroup(signal) : station.signalProcess(signal);
        // With no transfer running and no device failed, being stopped by a signal counts as a
        // normal end.
        QCOMPARE(station.finish(kWaitMs), kExitOk);
    }

    void aStopEndsAfterTheTransfersThatRun_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("toGroup");
        QTest::addColumn<int>("signal");
        QTest::newRow("--watch, SIGTERM") << "--watch" << false << int(SIGTERM);
        QTest::newRow("--watch, SIGINT") << "--watch" << false << int(SIGINT);
        // The terminal's Ctrl+C reaches the whole group, the runs' too.
        QTest::newRow("--watch, Ctrl+C on its terminal") << "--watch" << true << int(SIGINT);
        QTest::newRow("--all, Ctrl+C on its terminal") << "--all" << true << int(SIGINT);
    }
    void aStopEndsAfterTheTransfersThatRun()
    {
        QFETCH(QString, mode);
        QFETCH(bool, toGroup);
        QFETCH(int, signal);
        // About two seconds on the line.
        QVERIFY(plugIn(4, "0000000C", {"--wire-baud", "115200"}));
        const QByteArray image = everyByteValue(180 * kBlockBytes);
        GroupedCli station;
        QVERIFY(station.start({"--data-dir", m_data->path(), "flash", mode, writeImage(image)}));
        // The first complete ACK line proves that the transfer is under way, with most of its 181
        // blocks still to come, when the signal is sent.
        QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains("COM 4: ACK\n"), station.said(), kWaitMs);
        toGroup ? station.signalGroup(signal) : station.signalProcess(signal);
        QCOMPARE(station.finish(kWaitMs), kExitOk);
        const QByteArrayList lines = linesOf(station.out());
        // The transcript has to be whole, down to 'EOT', although the signal fell in the middle of
        // it.
        QCOMPARE(linesOfPort(lines, 4), flashLines(181));
        QCOMPARE(lines.last(), summary(4, "0000000C", kFlashed));
        QCOMPARE(readFile(loaderOut(4)), received(image));
        // On the stop the station names on standard error the port whose transfer it still waits
        // for.
        QVERIFY2(station.err().contains("(COM 4)"), station.err().constData());
    }

    void watchTriesAFailedDeviceAgainOnceReplugged_data()
    {
        QTest::addColumn<bool>("replugged");
        QTest::addColumn<int>("exitCode");
        // The exit code reflects how each device stood last: a failure made good after replugging
        // no longer counts, one left as it was gives 1.
        QTest::newRow("left plugged in") << false << kExitFailed;
        QTest::newRow("replugged") << true << kExitOk;
    }
    void watchTriesAFailedDeviceAgainOnceReplugged()
    {
        QFETCH(bool, replugged);
        QFETCH(int, exitCode);
        // Found at the start; its first flash fails.
        QVERIFY(plugIn(5, "0000000D", {"--nak-storm"}));
        const QByteArray image = everyByteValue(10 * kBlockBytes);
        GroupedCli station;
        QVERIFY(startStation(station, writeImage(image)));
        const QByteArray failed = summary(5, "0000000D", "Retry error!");
        QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains(failed), station.said(), kWaitMs);
        // While it stays, it is left alone.
        QTest::qWait(kRescansMs);
        // That line opens each attempt, so its count is the number of attempts.
        QCOMPARE(linesOf(station.out()).count("COM 5: auf Reset warten..."), 1);
        if (replugged) {
            unplug(5);
            // Gives the station time for a scan that finds the port empty. Without it the new
            // device could take the old one's place unnoticed and be left alone as the one that
            // had failed.
            QTest::qWait(kRescansMs);
            // The same serial number, now without the fault, so the retry has to come from the
            // replugging and not from a new identity.
            QVERIFY(plugIn(5, "0000000D"));
            QTRY_VERIFY2_WITH_TIMEOUT(station.out().contains(summary(5, "0000000D", kFlashed)), station.said(), kWaitMs);
            QCOMPARE(readFile(loaderOut(5)), received(image));
        }
        station.signalProcess(SIGTERM);
        QCOMPARE(station.finish(kWaitMs), exitCode);
        QCOMPARE(linesOf(station.out()).count("COM 5: auf Reset warten..."), replugged ? 2 : 1);
    }

    void blockLinesOnATerminalAndInAPipe_data()
    {
        QTest::addColumn<QStringList>("arguments");   // IMAGE: the file
        QTest::addColumn<QStringList>("device");
        // What the terminal shows at the end, line by line, as patterns.
        QTest::addColumn<QStringList>("screen");
        // A pattern, not a text: the rate and the remaining time depend on the machine and may be
        // absent. %1 and %2 take the block number and the percentage, rounded down, so 4 of 12
        // gives 33. The total of 12 is fixed and has to fit the image the test writes.
        const QString progress = QStringLiteral("Block %1 von 12 \\(%2 %\\)(, \\d+ Bl\u00f6cke/s, noch \\d+ s)?");
        const QString end = progress.arg(12).arg(100);
        const QStringList flashStart{"auf Reset warten\\.\\.\\.", "Controllerreset empfangen", "Handshake abgeschlossen",
                                     "Bl\u00f6cke gesamt: 12"};
        const QStringList flashEnd{"sende 'EOT' !", "Erfolgreich geflasht!"};
        QTest::newRow("flash") << QStringList{"flash", "--port", "4", "IMAGE"} << QStringList{}
                               << flashStart + QStringList{end} + flashEnd;
        QTest::newRow("upload-config")
            << QStringList{"upload-config", "--port", "4", "IMAGE"} << QStringList{}
            << QStringList{"\u00f6ffne COM-Port", "auf Controllerreset warten\\.\\.\\.", "Controllerreset empfangen",
                           "Handshake abgeschlossen", "Bl\u00f6cke gesamt: 12", end, "sende 'End of transmitted'",
                           "Erfolgreich \u00fcbertragen!"};
        // A NAK is said in full, and the line goes on after it.
        QTest::newRow("flash, one NAK") << QStringList{"flash", "--port", "4", "IMAGE"} << QStringList{"--nak-blocks", "5"}
                                        << flashStart + QStringList{progress.arg(4).arg(33), "NAK", end} + flashEnd;
        // The first block and its ten repeats, each refused.
        QStringList abandoned = flashStart;
        // Eleven attempts, each leaving a progress line at 0 and a NAK: 22 lines between the four
        // of the start and the final error.
        for (int attempt = 0; attempt <= 10; ++attempt)
            abandoned << progress.arg(0).arg(0) << "NAK";
        abandoned << "Retry error!";
        QTest::newRow("flash, abandoned") << QStringList{"flash", "--port", "4", "IMAGE"} << QStringList{"--nak-storm"}
                                          << abandoned;
    }
    void blockLinesOnATerminalAndInAPipe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, device);
        QFETCH(QStringList, screen);
        // Paced, so that the line is rewritten while the blocks go.
        QVERIFY(plugIn(4, "0000000A", QStringList{"--wire-baud", "38400"} + device));
        const QString file = QDir(m_data->path()).filePath(QStringLiteral("image.bin"));
        // 1535 bytes, one short of 12 blocks, so the padding completes the twelfth instead of
        // adding a thirteenth.
        QVERIFY(writeFile(file, everyByteValue(12 * kBlockBytes - 1)));
        // The rows are built without a fixed path, so the placeholder is replaced only here.
        arguments.replaceInStrings(QStringLiteral("IMAGE"), file);
        const int exitCode = device.contains(QStringLiteral("--nak-storm")) ? kExitFailed : kExitOk;

        // The same simulator serves this run and the one into the pipe. The NAK of the row with
        // one refused block must therefore come again the second time, since the two transcripts
        // are compared below.
        const Run shown = runOnTerminal(arguments);
        QCOMPARE(shown.exitCode, exitCode);
        QCOMPARE(shown.err, QByteArray());
        const QByteArrayList onScreen = screenLines(shown.out);
        // Checked before the loop, which indexes both lists with one counter.
        QCOMPARE(onScreen.size(), screen.size());
        for (qsizetype i = 0; i < screen.size(); ++i) {
            // Anchored, so the whole line has to match; remains of a longer earlier text behind
            // the new one would fail.
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(screen.at(i)));
            QVERIFY2(pattern.match(QString::fromUtf8(onScreen.at(i))).hasMatch(),
                     qPrintable(QStringLiteral("line %1: %2").arg(i).arg(QString::fromUtf8(onScreen.at(i)))));
        }
        // The line was rewritten in place, not printed once at the end.
        QVERIFY(shown.out.count('\r') > 2);
        QVERIFY(!shown.out.contains("sende Blocknummer"));
        QVERIFY(!shown.out.contains("\nACK"));

        // Into a pipe: every line, the blocks' too.
        const Run piped = runCli(arguments);
        QCOMPARE(piped.exitCode, exitCode);
        QVERIFY(!piped.out.contains('\r'));
        const QByteArrayList lines = linesOf(piped.out);
        // At least once, not exactly once, because a refused block may be announced again with
        // each repeat.
        QVERIFY(lines.count("sende Blocknummer: 1") >= 1);
        QByteArrayList withoutBlocks;
        for (const QByteArray &line : lines) {
            if (line != "ACK" && !line.startsWith("sende Blocknummer: "))
                withoutBlocks << line;
        }
        QByteArrayList screenWithoutProgress;
        for (const QByteArray &line : onScreen) {
            if (!line.startsWith("Block "))
                screenWithoutProgress << line;
        }
        // What is left has to be identical: terminal and pipe may differ only in how they show the
        // blocks.
        QCOMPARE(withoutBlocks, screenWithoutProgress);
        // Twelve also in the row with one NAK, as the refused block is acknowledged when repeated;
        // none when every block is refused.
        QCOMPARE(lines.count("ACK"), exitCode == kExitOk ? 12 : 0);
    }
};

// A main() with a QCoreApplication: no display is needed, but QProcess, the timers and the
// notifier depend on its event handling.
QTEST_GUILESS_MAIN(CliFlashAllTest)
#include "tst_cli_flashall.moc"
