// Measures `zelkorva-cli flash` of a 1 MiB file into lrzsz's rx, behind the
// bridge that plays the loader's reset echo, beside lrzsz's own sx sending
// the same file to rx through the same bridge. Both are timed from the first
// block byte to EOT as the bridge sees them; the command's standard output
// goes into a pipe that this side reads, and every line of it is checked.
// The runs take turns, and the ratio is taken pair by pair. Prints its
// figures; asserts nothing.
//
//   bench_cliflash [--runs N]       N pairs (5)
//   bench_cliflash --once cli|sx    one run of one side, for timing whole
//                                   processes or for a profiler
//   --cli PATH                      another build of zelkorva-cli
#include "benchfigures.h"
#include "rxbridge.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kFileBytes = 1024 * 1024;
constexpr int kCom = 4;
constexpr int kBlockBytes = 128;
// The tool's image ends in a block of padding; sx sends the file as it is.
constexpr int kToolBlocks = kFileBytes / kBlockBytes + 1;
constexpr int kSxBlocks = kFileBytes / kBlockBytes;

// sx follows rx's choice of checksum (the 8-bit one); without -k it sends
// 128-byte blocks.
const QStringList kSxOptions{QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-q")};
const QString kReceived = QStringLiteral("received.bin");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every byte value, the block layer's control bytes among them.
QByteArray benchFile()
{
    return everyByteValue(kFileBytes);
}

// What `flash` prints for a run without a NAK.
QByteArray expectedFlashOutput()
{
    QByteArray text = "auf Reset warten...\nControllerreset empfangen\nHandshake abgeschlossen\n";
    text += "Bl\xC3\xB6" "cke gesamt: " + QByteArray::number(kToolBlocks) + '\n';
    for (int k = 1; k <= kToolBlocks; ++k)
        text += "sende Blocknummer: " + QByteArray::number(k) + "\nACK\n";
    text += "sende 'EOT' !\nErfolgreich geflasht!\n";
    return text;
}

struct Setup {
    QString directory;  // ports, data directory, files
    QString file;
    QByteArray bytes;
    QString rx;
    QString sx;
    QString cli;
};

struct Timed {
    double seconds = 0;  // first block byte to EOT
    double piecesPerBlock = 0;  // reads of the bridge
    QString failure;     // empty when the run went well
};

// The bridge to rx on `line`'s master, in a thread of its own until rx ends.
class Bridge {
public:
    Bridge(const Setup &setup, const Pty &line, std::optional<char> reset)
    {
        m_thread.reset(QThread::create([this, &setup, master = line.master(), reset] {
            RxBridgeSetup bridge{.rx = setup.rx, .directory = setup.directory, .outName = kReceived, .reset = reset};
            m_run = bridgeToRx(master, bridge);
        }));
        m_thread->start();
    }
    const RxBridgeRun &finish()
    {
        m_thread->wait();
        return m_run;
    }

private:
    std::unique_ptr<QThread> m_thread;
    RxBridgeRun m_run;
};

// A block on the wire: SOH, number, complement, data, checksum.
constexpr int kFrameBytes = 3 + kBlockBytes + 1;

QString bridgeFailure(const RxBridgeRun &run, const Setup &setup, const QByteArray &expected)
{
    if (!run.ok())
        return QStringLiteral("rx: %1 (exit code %2)").arg(run.error).arg(run.exitCode);
    if (fileBytes(QDir(setup.directory).filePath(kReceived)) != expected)
        return QStringLiteral("rx's file differs");
    // Each block once and one EOT: the time is that of the blocks alone.
    const qint64 bytes = expected.size() / kBlockBytes * kFrameBytes + 1;
    if (run.copiedBytes != bytes)
        return QStringLiteral("%1 bytes reached rx, not %2").arg(run.copiedBytes).arg(bytes);
    return {};
}

Timed runSx(const Setup &setup)
{
    Timed timed;
    QFile::remove(QDir(setup.directory).filePath(kReceived));
    Pty line;
    Bridge bridge(setup, line, std::nullopt);
    QProcess sender;
    sender.setWorkingDirectory(setup.directory);
    sender.setStandardInputFile(QProcess::nullDevice());
    sender.setStandardOutputFile(QProcess::nullDevice());
    sender.setStandardErrorFile(QProcess::nullDevice());
    const int slave = line.slave();
    sender.setChildProcessModifier([slave] {
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
    });
    sender.start(setup.sx, kSxOptions + QStringList{setup.file});
    const RxBridgeRun &run = bridge.finish();
    // sx hears rx's late answer to EOT only once rx has ended.
    if (!sender.waitForFinished(5000)) {
        sender.kill();
        sender.waitForFinished(3000);
    }
    // rx had every block once and EOT; how sx takes rx's late answer to EOT
    // (it sometimes ends with 9) is past the time measured.
    timed.failure = bridgeFailure(run, setup, setup.bytes);
    timed.seconds = double(run.lastCopiedNs - run.firstCopiedNs) / 1e9;
    timed.piecesPerBlock = double(run.copiedReads) / kSxBlocks;
    return timed;
}

Timed runCli(const Setup &setup)
{
    Timed timed;
    QFile::remove(QDir(setup.directory).filePath(kReceived));
    Pty line;
    line.linkAs(setup.directory, kCom);
    Bridge bridge(setup, line, '{');
    // Standard output into a pipe that is read as the command writes it.
    QProcess cli;
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(setup.cli, {QStringLiteral("--data-dir"), setup.directory, QStringLiteral("flash"), QStringLiteral("--port"),
                          QString::number(kCom), setup.file});
    const bool ended = cli.waitForFinished(120000);
    if (!ended) {
        cli.kill();
        cli.waitForFinished(3000);
    }
    const RxBridgeRun &run = bridge.finish();
    QByteArray image = setup.bytes;
    image.append(QByteArray(kBlockBytes, '\0'));
    timed.failure = bridgeFailure(run, setup, image);
    if (timed.failure.isEmpty() && (!ended || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0))
        timed.failure = QStringLiteral("%1 ended with %2: %3")
                            .arg(setup.cli)
                            .arg(cli.exitCode())
                            .arg(QString::fromUtf8(cli.readAllStandardError()));
    if (timed.failure.isEmpty()) {
        const QByteArray printed = cli.readAllStandardOutput();
        if (printed != expectedFlashOutput())
            timed.failure = QStringLiteral("%1 printed other lines (%2 bytes)").arg(setup.cli).arg(printed.size());
    }
    timed.seconds = double(run.lastCopiedNs - run.firstCopiedNs) / 1e9;
    timed.piecesPerBlock = double(run.copiedReads) / kToolBlocks;
    return timed;
}

void printRow(const char *name, const std::vector<double> &seconds, int blocks)
{
    const Spread spread = spreadOf(seconds);
    std::printf("  %-22s %7.3f s (%.3f..%.3f)  %7.0f blocks/s  %6.1f us a block\n", name, spread.median, spread.min,
                spread.max, blocks / spread.median, spread.median * 1e6 / blocks);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int runs = runsOption(arguments, 5);
    const QString cli = optionValue(arguments, QStringLiteral("--cli"), QStringLiteral(ZELKORVA_CLI_PATH));
    const QString once = optionValue(arguments, QStringLiteral("--once"));

    QTemporaryDir directory;
    Setup setup{directory.path(), QDir(directory.path()).filePath(QStringLiteral("image.bin")), benchFile(),
                QStandardPaths::findExecutable(QStringLiteral("rx")), QStandardPaths::findExecutable(QStringLiteral("sx")), cli};
    if (setup.rx.isEmpty() || setup.sx.isEmpty()) {
        std::fprintf(stderr, "lrzsz's rx and sx are not on PATH (Debian package lrzsz)\n");
        return 1;
    }
    // The defaults but the port directory: the poll time a user has.
    if (!directory.isValid() || !writeFile(setup.file, setup.bytes)
        || !writeFile(QDir(setup.directory).filePath(QStringLiteral("zelkorva.ini")),
                      "[General]\nComPortDirectory=" + setup.directory.toUtf8() + "\n")) {
        std::fprintf(stderr, "cannot write the files in %s\n", qPrintable(setup.directory));
        return 1;
    }

    if (!once.isEmpty()) {
        const Timed timed = once == QLatin1String("sx") ? runSx(setup) : runCli(setup);
        if (!timed.failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(timed.failure));
            return 1;
        }
        std::printf("%s: %.3f s from the first block byte to EOT, %.2f pieces a block\n", qPrintable(once), timed.seconds,
                    timed.piecesPerBlock);
        return 0;
    }

    std::printf("%d bytes: zelkorva-cli flash sends %d blocks (the last one padding), sx %d; %d pairs, "
                "first block byte to EOT, medians (min..max)\n",
                kFileBytes, kToolBlocks, kSxBlocks, runs);
    std::vector<double> sx;
    std::vector<double> byTool;
    std::vector<double> ratios;
    int failures = 0;
    for (int round = 0; round < runs; ++round) {
        const Timed bySx = runSx(setup);
        const Timed byCli = runCli(setup);
        for (const auto &[name, timed] : {std::pair{"sx", &bySx}, std::pair{"zelkorva-cli flash", &byCli}}) {
            if (!timed->failure.isEmpty())
                std::fprintf(stderr, "%s, run %d: %s\n", name, round + 1, qPrintable(timed->failure));
        }
        if (!bySx.failure.isEmpty() || !byCli.failure.isEmpty()) {
            ++failures;
            continue;
        }
        sx.push_back(bySx.seconds);
        byTool.push_back(byCli.seconds);
        // A block's time against a block's time: the tool sends one more.
        ratios.push_back((byCli.seconds / kToolBlocks) / (bySx.seconds / kSxBlocks));
    }
    if (ratios.empty()) {
        std::printf("no successful pair (%d failed)\n", failures);
        return 1;
    }
    printRow("lrzsz sx", sx, kSxBlocks);
    printRow("zelkorva-cli flash", byTool, kToolBlocks);
    const Spread ratio = spreadOf(ratios);
    std::printf("  zelkorva-cli / sx, time a block, pair by pair: %.3f (%.3f..%.3f)%s\n", ratio.median, ratio.min,
                ratio.max, failures ? qPrintable(QStringLiteral("  (%1 pairs failed)").arg(failures)) : "");
    return 0;
}
