// Measures the block transfer of a 256 KiB image through pseudo-terminals:
// the tool in both profiles against lrzsz's rx, behind a bridge that plays
// the loader's reset echo; lrzsz's own sx sending the same file to rx through
// the same bridge, and on one pty without it; the tool with the main window
// as its reports; and the tool against the simulated loader, unpaced and
// paced like a 921600 baud line. Prints its figures; asserts nothing.
#include "benchfigures.h"
#include "core/reports.h"
#include "device/blocktransfer.h"
#include "device/deviceoperation.h"
#include "platform/serialport.h"
#include "recordedreports.h"
#include "rxbridge.h"
#include "testfiles.h"
#include "simulateddevice.h"

#ifdef ZELKORVA_BENCH_WINDOW
#include "testmainwindow.h"

#include <QApplication>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr int kFileBytes = 256 * 1024;
constexpr int kRxCom = 4;
constexpr int kLoaderCom = 5;
constexpr int kPacedLoaderCom = 6;
constexpr int kWireBaud = 921600;
// A block on the wire: 132 bytes out, the answer back, 10 bits a byte (8N1).
constexpr double kWireSecondsPerBlock = (132 + 1) * 10.0 / kWireBaud;
// The tool's own poll time.
constexpr int kPollMicroseconds = 2;

// sx follows the receiver's choice of checksum (rx's kRxOptions ask for the
// 8-bit one); without -k it sends 128-byte blocks.
const QStringList kSxOptions{QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-q")};

// Starts `program` in `directory` with `fd` as its standard input and output.
void startOnLine(QProcess &process, const QString &program, const QStringList &arguments, int fd, const QString &directory)
{
    process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([fd] {
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
    });
    process.start(program, arguments);
}

// True when the process ended on its own, with exit code 0, within `ms`;
// otherwise it is killed.
bool endedWell(QProcess &process, int ms)
{
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished(3000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Forwards to the run's progress report and notes the clock when the block
// count is shown (the first block goes out next) and when the last block's
// ACK is shown.
class StampedProgress : public ProgressReport {
public:
    StampedProgress(ProgressReport &inner, const QElapsedTimer &clock)
        : m_inner(inner)
        , m_clock(clock)
    {
    }
    void showProgress(qint64 done, qint64 total) override
    {
        if (total > 0 && done == 0)
            firstNs = m_clock.nsecsElapsed();
        if (total > 0 && done == total)
            lastNs = m_clock.nsecsElapsed();
        m_inner.showProgress(done, total);
    }
    qint64 firstNs = -1;
    qint64 lastNs = -1;

private:
    ProgressReport &m_inner;
    const QElapsedTimer &m_clock;
};

// What one run of the tool reports to: the recorder, or the main window.
struct ReportTarget {
    StatusReport &status;
    EventLog &log;
    ProgressReport &progress;
    Pump &pump;
    std::function<void()> beforeRun;
};

// The time a run spends inside its reports, on the clock and as the
// thread's CPU time: the share of the window, which a loaded machine's
// clock alone hides. Off unless asked for, as it costs a few clock reads a call.
class TimedReports : public StatusReport, public EventLog, public ProgressReport, public Pump {
public:
    explicit TimedReports(const ReportTarget &inner)
        : m_inner(inner)
    {
    }
    void setStatus(const QString &text) override
    {
        const Stamp stamp(*this);
        m_inner.status.setStatus(text);
    }
    void Add_Item(const QString &text) override
    {
        const Stamp stamp(*this);
        m_inner.log.Add_Item(text);
    }
    void showProgress(qint64 done, qint64 total) override
    {
        const Stamp stamp(*this);
        m_inner.progress.showProgress(done, total);
    }
    void pump() override
    {
        const Stamp stamp(*this);
        m_inner.pump.pump();
    }
    bool closing() const override { return m_inner.pump.closing(); }

    qint64 wallNs = 0;
    qint64 cpuNs = 0;

private:
    static qint64 nowNs(clockid_t clock)
    {
        timespec time{};
        ::clock_gettime(clock, &time);
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    }
    struct Stamp {
        explicit Stamp(TimedReports &reports)
            : m_reports(reports)
            , m_wall(nowNs(CLOCK_MONOTONIC))
            , m_cpu(nowNs(CLOCK_THREAD_CPUTIME_ID))
        {
        }
        ~Stamp()
        {
            m_reports.cpuNs += nowNs(CLOCK_THREAD_CPUTIME_ID) - m_cpu;
            m_reports.wallNs += nowNs(CLOCK_MONOTONIC) - m_wall;
        }
        TimedReports &m_reports;
        qint64 m_wall;
        qint64 m_cpu;
    };

    const ReportTarget &m_inner;
};

struct ToolRun {
    bool ok = false;         // success, and the peer stored the image
    QString failure;         // why not, when not
    double blockSeconds = 0; // from the block count to the last ACK
    double runSeconds = 0;   // the whole run, reset phase included
    double reportSeconds = -1;    // inside the reports, with --time-reports
    double reportCpuSeconds = -1; // likewise, the thread's CPU time
};

// One transfer of `image` on COM `com` of `directory`; `stored` waits for
// the peer's end of the run and says whether its file holds the image. It
// is called once in every run.
ToolRun runTool(const QString &directory, int com, const TransferProfile &profile, const TransferImage &image,
                ReportTarget &target, bool timeReports, const std::function<bool()> &stored)
{
    ToolRun run;
    SerialPort port(SerialPortOptions{directory, kPollMicroseconds});
    prepareTransferPort(port, com);
    if (!port.open()) {
        run.failure = QStringLiteral("COM %1 did not open: %2").arg(com).arg(port.errorDetail());
        stored();  // the peer's side ends its run all the same
        return run;
    }
    if (target.beforeRun)
        target.beforeRun();
    QElapsedTimer clock;
    clock.start();
    TimedReports timed(target);
    StatusReport &status = timeReports ? static_cast<StatusReport &>(timed) : target.status;
    EventLog &log = timeReports ? static_cast<EventLog &>(timed) : target.log;
    ProgressReport &progressReport = timeReports ? static_cast<ProgressReport &>(timed) : target.progress;
    Pump &pump = timeReports ? static_cast<Pump &>(timed) : target.pump;
    StampedProgress progress(progressReport, clock);
    BlockTransfer transfer(port, profile, TransferReports{status, log, progress, pump});
    const TransferOutcome outcome = transfer.run(image);
    run.runSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (timeReports) {
        run.reportSeconds = double(timed.wallNs) / 1e9;
        run.reportCpuSeconds = double(timed.cpuNs) / 1e9;
    }
    port.close();
    run.blockSeconds = double(progress.lastNs - progress.firstNs) / 1e9;
    const bool succeeded = outcome == TransferOutcome::Success && progress.firstNs >= 0 && progress.lastNs >= 0;
    const bool holdsImage = stored();
    run.ok = succeeded && holdsImage;
    if (!succeeded)
        run.failure = QStringLiteral("the transfer did not succeed (outcome %1)").arg(int(outcome));
    else if (!holdsImage)
        run.failure = QStringLiteral("the peer does not hold the image");
    return run;
}

// The least a sender can do on the same line, as the floor of the tool's
// figures: the reset request until its echo, the opening NAK, then each
// block in one write and a read without pause until its answer; no reports,
// no counted polls. Times, like the tool's runs, the blocks to the last ACK.
ToolRun runBareSender(const QString &directory, int com, char reset, const TransferImage &image,
                      const std::function<bool()> &stored)
{
    ToolRun run;
    const QByteArray path = QDir(directory).filePath(QStringLiteral("com%1").arg(com)).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        run.failure = QStringLiteral("COM %1 did not open").arg(com);
        stored();
        return run;
    }
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    QElapsedTimer clock;
    clock.start();
    const auto await = [fd](char byte, qint64 ns) {
        QElapsedTimer wait;
        wait.start();
        char got = 0;
        while (wait.nsecsElapsed() < ns) {
            if (::read(fd, &got, 1) == 1 && got == byte)
                return true;
        }
        return false;
    };
    const auto writeAll = [fd](const QByteArray &bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
        }
    };
    bool echoed = false;
    for (int round = 0; round < 600 && !echoed; ++round) {
        writeAll(QByteArray(1, reset));
        echoed = await(reset, 2000000);
    }
    bool ok = echoed && await(0x15, 2000000000);
    qint64 firstNs = clock.nsecsElapsed();
    for (int k = 1; ok && k <= image.blockCount(); ++k) {
        writeAll(BlockTransfer::blockFrame(image, k));
        ok = await(0x06, 2000000000);
    }
    run.blockSeconds = double(clock.nsecsElapsed() - firstNs) / 1e9;
    if (ok)
        writeAll(QByteArray(1, 0x04));
    run.runSeconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(fd);
    const bool holdsImage = stored();
    run.ok = ok && holdsImage;
    if (!run.ok)
        run.failure = ok ? QStringLiteral("the peer does not hold the image") : QStringLiteral("no echo, NAK or ACK within 2 s");
    return run;
}

// Waits up to 10 s for `path` to hold `expected`.
bool fileBecomes(const QString &path, const QByteArray &expected)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (fileBytes(path) == expected)
            return true;
        QThread::msleep(10);
    }
    return false;
}

// One row of figures for a series of tool runs.
struct Series {
    QString name;
    std::vector<double> blockSeconds;
    std::vector<double> runSeconds;
    std::vector<double> reportSeconds;
    std::vector<double> reportCpuSeconds;
    int failures = 0;
};

void printSeries(const Series &series, int blocks)
{
    if (series.blockSeconds.empty()) {
        std::printf("  %-34s no successful run (%d failed)\n", qPrintable(series.name), series.failures);
        return;
    }
    const Spread block = spreadOf(series.blockSeconds);
    const Spread whole = spreadOf(series.runSeconds);
    std::printf("  %-34s %7.3f s (%.3f..%.3f)  %7.0f blocks/s  %7.1f us a block   whole run %.3f s%s\n",
                qPrintable(series.name), block.median, block.min, block.max, blocks / block.median,
                block.median * 1e6 / blocks, whole.median,
                series.failures ? qPrintable(QStringLiteral("  (%1 failed)").arg(series.failures)) : "");
    if (!series.reportSeconds.empty()) {
        const Spread wall = spreadOf(series.reportSeconds);
        const Spread cpu = spreadOf(series.reportCpuSeconds);
        std::printf("  %-34s in the reports: %6.1f us a block (%.1f..%.1f), CPU %6.1f us (%.1f..%.1f)\n", "",
                    wall.median * 1e6 / blocks, wall.min * 1e6 / blocks, wall.max * 1e6 / blocks,
                    cpu.median * 1e6 / blocks, cpu.min * 1e6 / blocks, cpu.max * 1e6 / blocks);
    }
}

double microsecondsPerBlock(const Series &series, int blocks)
{
    return series.blockSeconds.empty() ? 0 : spreadOf(series.blockSeconds).median * 1e6 / blocks;
}

// Every byte value, the block layer's control bytes among them.
QByteArray benchFile()
{
    return everyByteValue(kFileBytes);
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef ZELKORVA_BENCH_WINDOW
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // --runs N (5); --only lrzsz|rx|loader|paced keeps one kind of run, for a
    // profiler; --time-reports adds the time spent inside the reports.
    const QStringList arguments = app.arguments();
    const int runs = runsOption(arguments, 5);
    const QString only = optionValue(arguments, QStringLiteral("--only"));
    const auto wanted = [&only](const QString &kind) { return only.isEmpty() || only == kind; };
    const bool timeReports = arguments.contains(QStringLiteral("--time-reports"));

    QTemporaryDir directory;
    const QString dir = directory.path();
    const QByteArray file = benchFile();
    const QString filePath = QDir(dir).filePath(QStringLiteral("image.bin"));
    const QString oneBlockPath = QDir(dir).filePath(QStringLiteral("oneblock.bin"));
    if (!directory.isValid() || !writeFile(filePath, file) || !writeFile(oneBlockPath, file.left(128))) {
        std::fprintf(stderr, "cannot write the image files in %s\n", qPrintable(dir));
        return 1;
    }
    const TransferImageLoad load = LoadTransferImage(filePath);
    if (!load.image) {
        std::fprintf(stderr, "%s\n", qPrintable(load.error));
        return 1;
    }
    const TransferImage &image = *load.image;
    const int blocks = image.blockCount();
    const int sxBlocks = kFileBytes / 128;

    const QString rx = QStandardPaths::findExecutable(QStringLiteral("rx"));
    const QString sx = QStandardPaths::findExecutable(QStringLiteral("sx"));
    const bool haveLrzsz = !rx.isEmpty() && !sx.isEmpty();
    if (!haveLrzsz)
        std::printf("lrzsz's rx or sx is not on PATH (Debian package lrzsz): their rows are left out\n");

    std::printf("file %d bytes: the tool sends %d blocks (the image ends in a block of padding), sx %d; %d runs, "
                "medians (min..max)\n",
                kFileBytes, blocks, sxBlocks, runs);

    const QString loaderOut = QDir(dir).filePath(QStringLiteral("loader.bin"));
    const QString pacedOut = QDir(dir).filePath(QStringLiteral("paced.bin"));
    SimulatedDevice loader(dir, kLoaderCom, {QStringLiteral("--loader-out"), loaderOut});
    SimulatedDevice pacedLoader(dir, kPacedLoaderCom,
                                {QStringLiteral("--loader-out"), pacedOut, QStringLiteral("--wire-baud"), QString::number(kWireBaud)});
    const bool haveLoader = loader.start() && pacedLoader.start();
    if (!haveLoader)
        std::printf("simulated loader did not start (%s%s): its rows are left out\n", qPrintable(loader.errorText()),
                    qPrintable(pacedLoader.errorText()));

    RecordedReports recorder;
    std::vector<std::pair<QString, ReportTarget>> targets;
    targets.push_back({QStringLiteral("recorder"),
                       ReportTarget{recorder, recorder, recorder, recorder, [&recorder] { recorder = RecordedReports(); }}});
#ifdef ZELKORVA_BENCH_WINDOW
    AppSettings settings;
    settings.ComPortDirectory = dir;
    settings.PollMicroseconds = kPollMicroseconds;
    TestMainWindow mainWindow(settings, dir);
    mainWindow.window.show();
    // As a device operation reports to it: through the controller, the event
    // list emptied and over the device frame.
    EventListPanel &panel = mainWindow.window.eventList();
    MainController &controller = mainWindow.controller;
    targets.push_back({QStringLiteral("main window"), ReportTarget{panel, controller, panel, panel, [&panel, &controller] {
                                                                 panel.clear();
                                                                 controller.showList();
                                                             }}});
#endif

    struct ProfileCase {
        QString name;
        const TransferProfile &profile;
        char reset;
    };
    const ProfileCase profiles[] = {
        {QStringLiteral("configuration"), transferprofile::configuration(), '|'},
        {QStringLiteral("firmware"), transferprofile::firmware(), '{'},
    };

    // The tool's peers; each takes the line on COM `com` for one run and
    // says afterwards whether it holds the image.
    struct Peer {
        QString kind;
        QString title;
        bool available;
        int com;
        std::function<std::function<bool()>(const ProfileCase &)> prepare;
        std::vector<Series> series;  // profile by report target
        std::vector<Series> bare;    // by profile, the simulated loader only
    };
    std::vector<Peer> peers;
    // rx behind the bridge, which plays the reset echo and then copies.
    std::unique_ptr<Pty> rxToolLine;
    std::unique_ptr<QThread> rxBridge;
    bool rxEnded = false;
    const QString rxOut = QDir(dir).filePath(QStringLiteral("received.bin"));
    peers.push_back({QStringLiteral("rx"), QStringLiteral("tool -> rx, through the bridge"), !rx.isEmpty(), kRxCom,
                     [&](const ProfileCase &profile) -> std::function<bool()> {
                         QFile::remove(rxOut);
                         rxToolLine = std::make_unique<Pty>();
                         rxToolLine->linkAs(dir, kRxCom);
                         rxEnded = false;
                         rxBridge.reset(QThread::create([&, reset = profile.reset] {
                             const RxBridgeSetup setup{
                                 .rx = rx, .directory = dir, .outName = QStringLiteral("received.bin"), .reset = reset};
                             rxEnded = bridgeToRx(rxToolLine->master(), setup).ok();
                         }));
                         rxBridge->start();
                         return [&] {
                             // rx answers EOT a second late and ends; the tool does not wait for it.
                             rxBridge->wait();
                             rxBridge.reset();
                             rxToolLine.reset();
                             return rxEnded && fileBytes(rxOut) == image.bytes();
                         };
                     },
                     {},
                     {}});
    for (const auto &[kind, title, com, out] :
         {std::tuple{QStringLiteral("loader"), QStringLiteral("tool -> simulated loader, unpaced"), kLoaderCom, loaderOut},
          std::tuple{QStringLiteral("paced"), QStringLiteral("tool -> simulated loader at --wire-baud %1").arg(kWireBaud),
                     kPacedLoaderCom, pacedOut}}) {
        peers.push_back({kind, title, haveLoader, com,
                         [&image, out](const ProfileCase &) -> std::function<bool()> {
                             QFile::remove(out);
                             return [&image, out] { return fileBecomes(out, image.bytes()); };
                         },
                         {},
                         {}});
    }
    for (Peer &peer : peers) {
        for (const ProfileCase &profile : profiles) {
            for (const auto &target : targets)
                peer.series.push_back(Series{profile.name + QStringLiteral(", ") + target.first, {}, {}, {}, {}, 0});
            if (peer.kind != QLatin1String("rx"))
                peer.bare.push_back(Series{profile.name + QStringLiteral(", bare sender"), {}, {}, {}, {}, 0});
        }
    }

    struct Lrzsz {
        std::vector<double> big;
        std::vector<double> one;
        std::vector<double> perBlock;
        int failures = 0;
    };
    Lrzsz lrzszBridged;
    Lrzsz lrzszOnePty;

    // The runs of every kind take turns, so that a drift of the machine's
    // speed touches them all alike.
    for (int round = 0; round < runs; ++round) {
        if (haveLrzsz && wanted(QStringLiteral("lrzsz"))) {
            // sx on a pty as the tool is, rx behind the same bridge as for
            // the tool; then both on the two ends of one pty, where rx's
            // emptying of its input races the next block. From the start to
            // rx's end: the difference of the two sizes leaves out the
            // start-up and rx's late answer to EOT, and is the time of
            // sxBlocks - 1 blocks.
            for (const bool bridged : {true, false}) {
                double seconds[2] = {};
                bool ok = true;
                for (const int which : {0, 1}) {
                    const QString out = QDir(dir).filePath(QStringLiteral("lrzsz.bin"));
                    QFile::remove(out);
                    Pty line;
                    QProcess receiver;
                    QProcess sender;
                    bool received = false;
                    QElapsedTimer clock;
                    clock.start();
                    std::unique_ptr<QThread> bridge;
                    if (bridged) {
                        bridge.reset(QThread::create([&] {
                            const RxBridgeSetup setup{.rx = rx, .directory = dir, .outName = QStringLiteral("lrzsz.bin")};
                            received = bridgeToRx(line.master(), setup).ok();
                        }));
                        bridge->start();
                    } else {
                        startOnLine(receiver, rx, kRxOptions + QStringList{QStringLiteral("lrzsz.bin")}, line.master(), dir);
                    }
                    startOnLine(sender, sx, kSxOptions + QStringList{which == 0 ? filePath : oneBlockPath}, line.slave(), dir);
                    if (bridged)
                        bridge->wait();
                    else
                        received = endedWell(receiver, 60000);
                    // The transfer is over when rx has ended with the file. sx
                    // may wait on for rx's answer to EOT, which rx's own
                    // emptying of the line at its exit can drop on one pty.
                    seconds[which] = double(clock.nsecsElapsed()) / 1e9;
                    const bool sent = endedWell(sender, 3000);
                    const bool same = fileBytes(out) == (which == 0 ? file : file.left(128));
                    if (!received || !sent || !same)
                        std::fprintf(stderr, "lrzsz %s, %d block(s), run %d: rx %s after %.3f s, sx %s, rx's file %s\n",
                                     bridged ? "through the bridge" : "on one pty", which == 0 ? sxBlocks : 1, round + 1,
                                     received ? "ended" : "did not end well", seconds[which],
                                     sent ? "ended" : "did not end within 3 s more", same ? "is the file" : "differs");
                    ok = ok && line.ok() && received && same;
                }
                Lrzsz &figures = bridged ? lrzszBridged : lrzszOnePty;
                if (ok) {
                    figures.big.push_back(seconds[0]);
                    figures.one.push_back(seconds[1]);
                    figures.perBlock.push_back((seconds[0] - seconds[1]) / (sxBlocks - 1));
                } else {
                    ++figures.failures;
                }
            }
        }
        // A run's figures into its row, or its failure named.
        const auto record = [round](const Peer &peer, Series &series, const ToolRun &run) {
            if (!run.ok) {
                ++series.failures;
                std::fprintf(stderr, "%s, %s, run %d: %s\n", qPrintable(peer.title), qPrintable(series.name), round + 1,
                             qPrintable(run.failure));
                return;
            }
            series.blockSeconds.push_back(run.blockSeconds);
            series.runSeconds.push_back(run.runSeconds);
            if (run.reportSeconds >= 0) {
                series.reportSeconds.push_back(run.reportSeconds);
                series.reportCpuSeconds.push_back(run.reportCpuSeconds);
            }
        };
        for (Peer &peer : peers) {
            if (!peer.available || !wanted(peer.kind))
                continue;
            int row = 0;
            int bareRow = 0;
            for (const ProfileCase &profile : profiles) {
                if (!peer.bare.empty())
                    record(peer, peer.bare[size_t(bareRow++)], runBareSender(dir, peer.com, profile.reset, image, peer.prepare(profile)));
                for (auto &target : targets) {
                    const std::function<bool()> stored = peer.prepare(profile);
                    record(peer, peer.series[size_t(row++)],
                           runTool(dir, peer.com, profile.profile, image, target.second, timeReports, stored));
                }
            }
        }
    }

    auto printLrzsz = [&](const char *title, const Lrzsz &figures) {
        if (figures.perBlock.empty()) {
            std::printf("%s: no successful run (%d failed)\n", title, figures.failures);
            return;
        }
        const Spread big = spreadOf(figures.big);
        const Spread one = spreadOf(figures.one);
        const Spread perBlock = spreadOf(figures.perBlock);
        std::printf("%s:\n", title);
        std::printf("  start to rx's end: %d blocks %.3f s (%.3f..%.3f), 1 block %.3f s (%.3f..%.3f)\n", sxBlocks,
                    big.median, big.min, big.max, one.median, one.min, one.max);
        std::printf("  the difference, %d blocks:  %7.3f s (%.3f..%.3f)  %7.0f blocks/s  %7.1f us a block%s\n",
                    sxBlocks - 1, perBlock.median * (sxBlocks - 1), perBlock.min * (sxBlocks - 1),
                    perBlock.max * (sxBlocks - 1), 1.0 / perBlock.median, perBlock.median * 1e6,
                    figures.failures ? qPrintable(QStringLiteral("  (%1 failed)").arg(figures.failures)) : "");
    };
    if (haveLrzsz && wanted(QStringLiteral("lrzsz"))) {
        printLrzsz("lrzsz sx -> rx, through the bridge (checksum, 128-byte blocks)", lrzszBridged);
        printLrzsz("lrzsz sx -> rx, one pty, no bridge", lrzszOnePty);
    }
    const double lrzszMicroseconds = lrzszBridged.perBlock.empty() ? 0 : spreadOf(lrzszBridged.perBlock).median * 1e6;

    const double wireSeconds = blocks * kWireSecondsPerBlock;
    for (const Peer &peer : peers) {
        if (!peer.available || !wanted(peer.kind))
            continue;
        std::printf("%s (block count to last ACK):\n", qPrintable(peer.title));
        for (size_t row = 0; row < peer.series.size(); ++row) {
            const Series &series = peer.series[row];
            const Series *bare = peer.bare.empty() ? nullptr : &peer.bare[row / targets.size()];
            if (bare && row % targets.size() == 0) {
                printSeries(*bare, blocks);
                if (!bare->blockSeconds.empty() && peer.kind == QLatin1String("paced"))
                    std::printf("  %-34s measured / wire limit: %.3f\n", "", spreadOf(bare->blockSeconds).median / wireSeconds);
            }
            printSeries(series, blocks);
            if (series.blockSeconds.empty())
                continue;
            if (bare && !bare->blockSeconds.empty())
                std::printf("  %-34s tool / bare sender, time a block: %.3f\n", "",
                            microsecondsPerBlock(series, blocks) / microsecondsPerBlock(*bare, blocks));
            if (peer.kind == QLatin1String("rx") && lrzszMicroseconds > 0)
                std::printf("  %-34s tool / lrzsz through the bridge, time a block: %.2f\n", "",
                            microsecondsPerBlock(series, blocks) / lrzszMicroseconds);
            if (peer.kind == QLatin1String("paced"))
                std::printf("  %-34s measured / wire limit (%.3f s: 133 bytes a block, 10 bits a byte): %.3f\n", "",
                            wireSeconds, spreadOf(series.blockSeconds).median / wireSeconds);
        }
    }
    return 0;
}
