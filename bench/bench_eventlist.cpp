// Measures the main window's event list as a flash fills it: one Add_Item
// per line, each with its yield, headless, at the pace of a flash on a
// 921600 baud line (two lines a block, 1.44 ms a block). A 256 KiB image
// logs over 4,000 lines; the time a line costs must stay small however long
// the list grows. Then the block transfer itself, unpaced, into a loader
// that answers every block after 120 us of the thread's own time, about what
// a block through a pseudo-terminal to lrzsz's rx takes: what the window's
// reports cost a block beside the recorder's, frames included, without a
// line's or a peer's noise. Last, what a yield costs alone, without the
// device port and with it open and polled by a flow, whose read notifier
// every yield polls too (QT_NO_GLIB=1 has Qt's own event dispatcher measured). Prints
// its figures; asserts nothing.
#include "benchfigures.h"
#include "device/blocktransfer.h"
#include "platform/serialport.h"
#include "recordedreports.h"
#include "rxbridge.h"
#include "scriptedline.h"
#include "testfiles.h"
#include "testmainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace {

void fillPaced(EventLog &log)
{
    constexpr int kLines = 10000;
    constexpr int kStretch = 1000;
    constexpr qint64 kLineGapNs = 720000;
    QElapsedTimer clock;
    clock.start();
    qint64 spent = 0;
    qint64 worst = 0;
    qint64 allSpent = 0;
    for (int line = 1; line <= kLines; ++line) {
        const qint64 due = qint64(line) * kLineGapNs;
        while (clock.nsecsElapsed() < due) {
        }
        const qint64 before = clock.nsecsElapsed();
        log.Add_Item(QStringLiteral("sende Blocknummer: %1").arg(line));
        const qint64 cost = clock.nsecsElapsed() - before;
        spent += cost;
        worst = qMax(worst, cost);
        if (line % kStretch == 0) {
            std::printf("lines %5d-%5d: %6.1f us a line on average, worst %6.1f us\n", line - kStretch + 1, line,
                        double(spent) / kStretch / 1000.0, double(worst) / 1000.0);
            allSpent += spent;
            spent = 0;
            worst = 0;
        }
    }
    std::printf("%d lines: %.3f s in Add_Item, %.1f %% of the line time\n", kLines, double(allSpent) / 1e9,
                100.0 * double(allSpent) / double(kLines * kLineGapNs));
}

qint64 threadCpuNs()
{
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The loader as the flash meets it: the reset request echoed, the opening
// NAK, an ACK for every whole block, each after kBlockNs on the clock.
constexpr qint64 kBlockNs = 120000;

void answerAfterBlockTime(ScriptedLine &line, const QByteArray &written, QByteArray &pending, bool &reset)
{
    constexpr int kBlockOnWire = 3 + TransferImage::kBlockSize + 1;
    if (!reset) {
        reset = true;
        line.arriveIn(1, written.left(1));
        line.arriveIn(2, QByteArray(1, char(0x15)));
        return;
    }
    pending += written;
    while (pending.size() >= kBlockOnWire) {
        pending.remove(0, kBlockOnWire);
        QElapsedTimer clock;
        clock.start();
        while (clock.nsecsElapsed() < kBlockNs) {
        }
        line.arriveIn(1, QByteArray(1, char(0x06)));
    }
}

struct BlockFigures {
    double wallUs;
    double cpuUs;
};

// The window's reports, each yield timed: a yield that brought new lines
// into the list showed a frame. Splits the window's share into what every
// yield costs and what a frame costs.
class TimedYields : public StatusReport, public EventLog, public ProgressReport, public Pump {
public:
    TimedYields(EventListPanel &panel, EventLog &log)
        : m_panel(panel)
        , m_log(log)
    {
    }
    void setStatus(const QString &text) override { m_panel.setStatus(text); }
    void showProgress(qint64 done, qint64 total) override { m_panel.showProgress(done, total); }
    bool closing() const override { return m_panel.closing(); }
    void Add_Item(const QString &text) override
    {
        timed([&] { m_log.Add_Item(text); });
    }
    void pump() override
    {
        timed([&] { m_panel.pump(); });
    }

    qint64 yields = 0;
    qint64 yieldNs = 0;
    qint64 frames = 0;
    qint64 frameNs = 0;

private:
    template <typename Call>
    void timed(Call call)
    {
        const int before = m_panel.list()->count();
        QElapsedTimer clock;
        clock.start();
        call();
        const qint64 ns = clock.nsecsElapsed();
        if (m_panel.list()->count() != before) {
            ++frames;
            frameNs += ns;
        } else {
            ++yields;
            yieldNs += ns;
        }
    }
    EventListPanel &m_panel;
    EventLog &m_log;
};

BlockFigures transferPaced(const TransferProfile &profile, const TransferImage &image, const TransferReports &reports)
{
    ScriptedLine line;
    QByteArray pending;
    bool reset = false;
    line.setResponder([&](ScriptedLine &l, const QByteArray &written) { answerAfterBlockTime(l, written, pending, reset); });
    BlockTransfer transfer(line, profile, reports);
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuNs();
    const TransferOutcome outcome = transfer.run(image);
    const double cpuNs = double(threadCpuNs() - cpuBefore);
    const double wallNs = double(clock.nsecsElapsed());
    if (outcome != TransferOutcome::Success)
        std::fprintf(stderr, "a transfer did not succeed (outcome %d)\n", int(outcome));
    return {wallNs / 1000.0 / image.blockCount(), cpuNs / 1000.0 / image.blockCount()};
}

void transferBlocks(TestMainWindow &mainWindow, int runs)
{
    const TransferImage image = *TransferImage::fromFileBytes(everyByteValue(256 * 1024));
    EventListPanel &panel = mainWindow.window.eventList();
    MainController &controller = mainWindow.controller;
    std::printf("block transfer of %d blocks into a loader that answers each after %.0f us, %d runs, medians (min..max):\n",
                image.blockCount(), kBlockNs / 1000.0, runs);
    const std::pair<const char *, const TransferProfile *> profiles[] = {
        {"configuration", &transferprofile::configuration()},
        {"firmware", &transferprofile::firmware()},
    };
    for (const auto &[name, profile] : profiles) {
        std::vector<double> recorderWall, recorderCpu, windowWall, windowCpu, extra, yieldUs, frameUs, framesPerRun;
        for (int run = 0; run < runs; ++run) {
            RecordedReports recorder;
            const BlockFigures bare = transferPaced(*profile, image, TransferReports{recorder, recorder, recorder, recorder});
            panel.clear();
            controller.showList();
            const BlockFigures shown = transferPaced(*profile, image, TransferReports{panel, controller, panel, panel});
            // Once more, each yield timed, for the split of the share.
            panel.clear();
            controller.showList();
            TimedYields timed(panel, controller);
            transferPaced(*profile, image, TransferReports{timed, timed, timed, timed});
            yieldUs.push_back(timed.yields ? double(timed.yieldNs) / 1000.0 / double(timed.yields) : 0);
            frameUs.push_back(timed.frames ? double(timed.frameNs) / 1000.0 / double(timed.frames) : 0);
            framesPerRun.push_back(double(timed.frames));
            recorderWall.push_back(bare.wallUs);
            recorderCpu.push_back(bare.cpuUs);
            windowWall.push_back(shown.wallUs);
            windowCpu.push_back(shown.cpuUs);
            extra.push_back(shown.wallUs - bare.wallUs);
        }
        for (const auto &[row, wall, cpu] : {std::tuple{"recorder", recorderWall, recorderCpu},
                                             std::tuple{"main window", windowWall, windowCpu}}) {
            const Spread w = spreadOf(wall);
            const Spread c = spreadOf(cpu);
            std::printf("  %-13s %-11s %6.1f us a block (%.1f..%.1f), CPU %6.1f us (%.1f..%.1f)\n", name, row, w.median,
                        w.min, w.max, c.median, c.min, c.max);
        }
        const Spread e = spreadOf(extra);
        std::printf("  %-13s the window's share, run by run: %6.1f us a block (%.1f..%.1f); window / recorder %.3f\n",
                    name, e.median, e.min, e.max, spreadOf(windowWall).median / spreadOf(recorderWall).median);
        const Spread y = spreadOf(yieldUs);
        const Spread f = spreadOf(frameUs);
        std::printf("  %-13s a yield without a frame %5.1f us (%.1f..%.1f); a frame %6.0f us (%.0f..%.0f), %.0f frames a run\n",
                    name, y.median, y.min, y.max, f.median, f.min, f.max, spreadOf(framesPerRun).median);
    }
}

// The yields of a flow, nothing else waiting: pumps of the panel, timed in
// rounds, the port's state set anew before each.
void yieldCosts(EventListPanel &panel, const QString &directory, int runs)
{
    constexpr int kYields = 100000;
    constexpr int kCom = 7;
    Pty line;
    SerialPort port(SerialPortOptions{directory, 2});
    port.setPortNumber(kCom);
    port.setReceiveBufferSize(1);
    if (!line.linkAs(directory, kCom) || !port.open()) {
        std::printf("yields: the port on a pty did not open: %s\n", qPrintable(port.errorDetail()));
        return;
    }
    port.close();
    const std::pair<const char *, std::function<void()>> states[] = {
        {"without the device port", [&] { port.close(); }},
        {"the port open, polled by a flow", [&] { port.open(); port.bytesWaiting(); }},
    };
    std::vector<std::vector<double>> costs(std::size(states));
    for (int run = 0; run < runs; ++run) {
        for (size_t state = 0; state < std::size(states); ++state) {
            states[state].second();
            QElapsedTimer clock;
            clock.start();
            for (int yield = 0; yield < kYields; ++yield)
                panel.pump();
            costs[state].push_back(double(clock.nsecsElapsed()) / 1000.0 / kYields);
        }
    }
    std::printf("a yield, %s event dispatcher, %d runs of %d, medians (min..max):\n",
                qEnvironmentVariableIsEmpty("QT_NO_GLIB") ? "glib's" : "Qt's own (QT_NO_GLIB)", runs, kYields);
    for (size_t state = 0; state < std::size(states); ++state) {
        const Spread cost = spreadOf(costs[state]);
        std::printf("  %-32s %5.2f us (%.2f..%.2f)\n", states[state].first, cost.median, cost.min, cost.max);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --only lines|blocks|yields keeps one part, for a profiler; --runs N (5)
    // of the blocks and the yields.
    const QStringList arguments = app.arguments();
    const QString only = optionValue(arguments, QStringLiteral("--only"));
    const int runs = runsOption(arguments, 5);
    QTemporaryDir directory;
    AppSettings settings;
    settings.ComPortDirectory = directory.path();
    TestMainWindow mainWindow(settings, directory.path());
    mainWindow.window.show();
    mainWindow.controller.setWindowEnabled(true);
    mainWindow.controller.showList();
    // The flows' lines reach the list through the controller.
    if (only.isEmpty() || only == QLatin1String("lines"))
        fillPaced(mainWindow.controller);
    if (only.isEmpty() || only == QLatin1String("blocks"))
        transferBlocks(mainWindow, runs);
    if (only.isEmpty() || only == QLatin1String("yields"))
        yieldCosts(mainWindow.window.eventList(), directory.path(), runs);
    return 0;
}
