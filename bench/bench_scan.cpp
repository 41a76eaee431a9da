// The port scan with one simulated device and 98 absent ports: in the
// process, the 98 absent ports as the adapter refuses them now beside the
// serial library's own open of each, and `zelkorva-cli scan` as a whole
// process, beside another build of it (--before). Prints its figures;
// asserts nothing.
#include "benchfigures.h"
#include "core/reports.h"
#include "device/portdiscovery.h"
#include "device/portscan.h"
#include "platform/serialport.h"
#include "simulateddevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The simulator, the expected output line and the list of absent ports all take the number from
// here; the 98 in the printed labels is written out by hand and holds for a single device.
constexpr int kDeviceCom = 3;

// Stands in for the list, the progress display and the event pump at once, so one object can be
// passed three times to scanPorts. It keeps the text of the lines because main compares them with
// the one line a correct scan gives.
class CountingPortList : public PortListReport, public ProgressReport, public Pump {
public:
    QStringList lines;
    void clearPortList() override { lines.clear(); }
    void addPortLine(const QString &line) override { lines << line; }
    void selectPortLine(int) override {}
    void showProgress(qint64, qint64) override {}
    // Events are really processed here, so what a scan spends on pumping counts in its measured
    // time.
    void pump() override { QCoreApplication::processEvents(); }
    bool closing() const override { return false; }
};

double msSince(const QElapsedTimer &clock)
{
    // Dividing as double keeps the fraction: 2500000 ns become 2.5 ms.
    return double(clock.nsecsElapsed()) / 1e6;
}

void printSpread(const char *what, const std::vector<double> &values)
{
    const Spread spread = spreadOf(values);
    std::printf("%-58s median %8.3f ms  (min %8.3f, max %8.3f, %zu runs)\n", what, spread.median, spread.min, spread.max,
                values.size());
}

QList<int> absentComs()
{
    QList<int> coms;
    // Both bounds are included: 99 ports from 1 to 99, less the device's own, leave 98.
    for (int com = kFirstComPort; com <= kLastComPort; ++com) {
        if (com != kDeviceCom)
            coms << com;
    }
    return coms;
}

// One whole run of the command: its wall time, or nothing when it failed
// or printed other lines than `expected`.
std::optional<double> runCli(const QString &program, const QString &dataDir, const QByteArray &expected)
{
    QProcess process;
    // Only standard output is compared with the expected bytes, so warnings on standard error must
    // not be mixed into it.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    // Started before the process is, so that creating it and loading its libraries are part of the
    // figure.
    clock.start();
    process.start(program, {QStringLiteral("--data-dir"), dataDir, QStringLiteral("scan")});
    // The wait also returns false when the program could not be started, so a wrong path ends in
    // this branch too, without the 30 s passing.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits until the killed child is gone, so that it does not run on beside the next
        // measured process.
        process.waitForFinished();
        std::fprintf(stderr, "%s did not end\n", qPrintable(program));
        return std::nullopt;
    }
    // Read before the output is fetched and compared, which keeps the check out of the figure.
    const double ms = msSince(clock);
    const QByteArray out = process.readAllStandardOutput();
    // The comparison is byte for byte, line end included. The exit code has a meaning only after a
    // normal exit, hence the test of the status first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || out != expected) {
        std::fprintf(stderr, "%s: exit %d, printed \"%s\"\n", qPrintable(program), process.exitCode(), out.constData());
        return std::nullopt;
    }
    return ms;
}

bool writeSettings(const QString &dataDir, const QString &portDir)
{
    QFile ini(QDir(dataDir).filePath(QStringLiteral("zelkorva.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    // The file is closed, and its buffer written out, when ini goes out of scope on return, so the
    // settings are on disk before a command reads them.
    ini.write("[General]\nComPortDirectory=" + QFile::encodeName(portDir) + "\n");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    QString cli = QStringLiteral(ZELKORVA_CLI_PATH);
    QString before;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        // An option given last, without its value, fails the size test and falls through to the
        // usage text. A count that is no number converts to 0 and is raised to 1, so at least one
        // round runs.
        if (arguments.at(i) == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = qMax(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == QLatin1String("--cli") && i + 1 < arguments.size())
            cli = arguments.at(++i);
        else if (arguments.at(i) == QLatin1String("--before") && i + 1 < arguments.size())
            before = arguments.at(++i);
        else {
            std::fprintf(stderr, "usage: bench_scan [--runs N] [--cli PATH] [--before PATH]\n");
            return 1;
        }
    }

    QTemporaryDir ports;
    QTemporaryDir data;
    QTemporaryDir emptyPorts;
    QTemporaryDir emptyData;
    // Declared after the directories, so it is destroyed before the one that holds its port is
    // removed.
    SimulatedDevice device(ports.path(), kDeviceCom);
    if (!device.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(device.errorText()));
        return 1;
    }
    // The two data directories differ only in the port directory they name, so one program can be
    // run with the device or with no port by changing --data-dir.
    if (!writeSettings(data.path(), ports.path()) || !writeSettings(emptyData.path(), emptyPorts.path())) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    const QString deviceLine = QStringLiteral("ZELKORVA FW V166 (COMPORT: %1)").arg(kDeviceCom);
    const QList<int> absent = absentComs();

    // In the process. The kinds take turns, so a drift of the machine's
    // speed touches them all alike.
    SerialPort port(SerialPortOptions{ports.path(), 2});
    std::vector<double> scans;
    std::vector<double> skipped;
    std::vector<double> library;
    std::vector<double> deviceTests;
    std::vector<double> deviceReads;
    int wrongScans = 0;
    for (int run = 0; run < runs; ++run) {
        CountingPortList list;
        QStringList comNumbers;
        QElapsedTimer clock;
        clock.start();
        scanPorts(port, comNumbers, list, list, list);
        const double ms = msSince(clock);
        // A scan that missed the device or listed something else did different work, so its time
        // is counted as wrong instead of entering the median.
        if (list.lines == QStringList{deviceLine})
            scans.push_back(ms);
        else
            ++wrongScans;

        // The device's two steps are timed in calls of their own after the scan, not cut out of
        // it, so they need not add up exactly to a share of that scan's time.
        clock.restart();
        PortTest(port, kDeviceCom);
        deviceTests.push_back(msSince(clock));
        clock.restart();
        discoverDevice(port, kDeviceCom);
        deviceReads.push_back(msSince(clock));

        clock.restart();
        for (const int com : absent) {
            // One adapter object is moved from port to port and its refusals are ignored: the
            // refusal is what is timed.
            port.setPortNumber(com);
            port.open();
        }
        skipped.push_back(msSince(clock));

        clock.restart();
        for (const int com : absent) {
            // A new object for each port, so its construction and destruction count too. The path
            // is built as the simulator's ports are named, com7 for COM 7.
            QSerialPort raw(QDir(ports.path()).filePath(QStringLiteral("com%1").arg(com)));
            raw.open(QIODevice::ReadWrite);
        }
        library.push_back(msSince(clock));
    }
    std::printf("In the process (1 device on COM %d, 98 absent ports):\n", kDeviceCom);
    printSpread("the scan, COM 1 to 99", scans);
    if (wrongScans > 0)
        std::printf("  %d scans with other lines were left out\n", wrongScans);
    printSpread("of it, the device: PortTest (open and close)", deviceTests);
    printSpread("of it, the device: its identity frame read", deviceReads);
    printSpread("98 absent ports refused by the adapter (now)", skipped);
    printSpread("98 absent ports opened through the serial library (before)", library);

    // Whole processes, from the start to the end of the command.
    const QByteArray deviceOut = deviceLine.toUtf8() + '\n';
    struct Kind {
        const char *what;
        QString program;
        QString dataDir;
        QByteArray expected;
        std::vector<double> ms;
        int failed = 0;
    };
    std::vector<Kind> kinds;
    // The order matters: the ratio further down takes entry 0 as this program's device run and
    // entry 2 as the other build's.
    kinds.push_back({"zelkorva-cli scan, 1 device + 98 absent", cli, data.path(), deviceOut, {}});
    // With no port the command must print nothing at all, so the expected output is empty.
    kinds.push_back({"zelkorva-cli scan, no port at all", cli, emptyData.path(), {}, {}});
    if (!before.isEmpty()) {
        kinds.push_back({"--before: scan, 1 device + 98 absent", before, data.path(), deviceOut, {}});
        kinds.push_back({"--before: scan, no port at all", before, emptyData.path(), {}, {}});
    }
    // One unmeasured run each: the first start reads the libraries from disk.
    for (Kind &kind : kinds)
        runCli(kind.program, kind.dataDir, kind.expected);
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::optional<double>> pair;
        for (Kind &kind : kinds) {
            // A failed run still adds an empty entry, which keeps the positions in pair equal to
            // those in kinds.
            pair.push_back(runCli(kind.program, kind.dataDir, kind.expected));
            if (pair.back())
                kind.ms.push_back(*pair.back());
            else
                ++kind.failed;
        }
        // Entry 2 exists only with --before, so that test must come first. Both runs of a round
        // must have succeeded: 30 ms against 60 ms gives 0.5, half the time.
        if (!before.isEmpty() && pair[0] && pair[2])
            ratios.push_back(*pair[0] / *pair[2]);
    }
    std::printf("Whole process (%s):\n", qPrintable(cli));
    for (const Kind &kind : kinds) {
        printSpread(kind.what, kind.ms);
        if (kind.failed > 0)
            std::printf("  %d runs failed and were left out\n", kind.failed);
    }
    if (!before.isEmpty()) {
        std::printf("(--before: %s)\n", qPrintable(before));
        // The median of the ratios, not the ratio of the medians: the runs of a pair lie close
        // together in time, so a slow spell of the machine largely cancels out.
        const Spread ratio = spreadOf(ratios);
        std::printf("%-58s median %8.3f     (min %8.3f, max %8.3f, %zu pairs)\n", "now / before, 1 device, pair by pair",
                    ratio.median, ratio.min, ratio.max, ratios.size());
    }
    return 0;
}
