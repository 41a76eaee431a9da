// Measures `zelkorva-cli flash --all` into four simulated devices against
// the same image flashed into one, every device paced as a line at 921600
// baud. Each run is timed as a user waits for it: from the start of the
// command to its end, its standard output read through a pipe; every
// device's stored image and every summary line are checked. The kinds of
// run take turns, and the ratios are taken round by round. Prints its
// figures; asserts nothing.
//
//   bench_flashall [--runs N]     N rounds (5)
//   --cli PATH                    another build of zelkorva-cli
#include "benchfigures.h"
#include "simulateddevice.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFileBytes = 256 * 1024;
constexpr int kBlockBytes = 128;
// The image ends in a block of padding.
constexpr int kBlocks = kFileBytes / kBlockBytes + 1;
const QStringList kLine{QStringLiteral("--wire-baud"), QStringLiteral("921600")};
const QList<int> kComs{3, 4, 7, 12};

struct Setup {
    QString data;   // zelkorva.ini and the image
    QString file;
    QByteArray bytes;
    QString cli;
};

struct Timed {
    double seconds = 0;
    QString failure;   // empty when the run went well
};

QString receivedFile(const QString &ports, int com)
{
    return QDir(ports).filePath(QStringLiteral("received%1.bin").arg(com));
}

// The devices on COM `coms`, in a port directory of their own, named in the
// settings; they go when the run ends.
struct Devices {
    QTemporaryDir ports;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    QString failure;

    Devices(const Setup &setup, const QList<int> &coms)
    {
        if (!writeFile(QDir(setup.data).filePath(QStringLiteral("zelkorva.ini")),
                       "[General]\nComPortDirectory=" + ports.path().toUtf8() + "\n")) {
            failure = QStringLiteral("cannot write the settings");
            return;
        }
        for (const int com : coms) {
            const QString serial = QStringLiteral("%1").arg(0x0F0B1700 + com, 8, 16, QLatin1Char('0')).toUpper();
            devices.push_back(SimulatedDevice::started(
                ports.path(), com, QStringList{"--serial", serial, "--loader-out", receivedFile(ports.path(), com)} + kLine));
            if (!devices.back()->running())
                failure = QStringLiteral("the simulator on COM %1 did not start").arg(com);
        }
    }
};

Timed runCli(const Setup &setup, const QList<int> &coms, const QStringList &how)
{
    Timed timed;
    Devices devices(setup, coms);
    if (!devices.failure.isEmpty()) {
        timed.failure = devices.failure;
        return timed;
    }
    QProcess cli;
    cli.setStandardInputFile(QProcess::nullDevice());
    QByteArray printed;
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [&] { printed += cli.readAllStandardOutput(); });
    QElapsedTimer clock;
    clock.start();
    cli.start(setup.cli, QStringList{QStringLiteral("--data-dir"), setup.data, QStringLiteral("flash")} + how
                             + QStringList{setup.file});
    const bool ended = cli.waitForFinished(120000);
    timed.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!ended) {
        cli.kill();
        cli.waitForFinished(3000);
        timed.failure = QStringLiteral("did not end");
        return timed;
    }
    printed += cli.readAllStandardOutput();
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        timed.failure = QStringLiteral("ended with %1: %2").arg(cli.exitCode()).arg(QString::fromUtf8(cli.readAllStandardError()));
        return timed;
    }
    const QByteArray image = setup.bytes + QByteArray(kBlockBytes, '\0');
    for (const int com : coms) {
        // The loader stores the image as it takes EOT, which the command
        // sends without waiting: give it a moment.
        const QString stored = receivedFile(devices.ports.path(), com);
        QElapsedTimer waited;
        waited.start();
        while (readFile(stored) != image && waited.elapsed() < 3000)
            QThread::msleep(10);
        if (readFile(stored) != image) {
            timed.failure = QStringLiteral("COM %1 stored another image").arg(com);
            return timed;
        }
        if (how.contains(QStringLiteral("--all")) && !printed.contains(QStringLiteral("\nCOM %1 ").arg(com).toUtf8()))
            timed.failure = QStringLiteral("no summary line for COM %1").arg(com);
    }
    if (timed.failure.isEmpty() && !printed.endsWith("Erfolgreich geflasht!\n"))
        timed.failure = QStringLiteral("the last line is no success");
    return timed;
}

void printRow(const char *name, const std::vector<double> &seconds)
{
    const Spread spread = spreadOf(seconds);
    std::printf("  %-34s %7.3f s (%.3f..%.3f)\n", name, spread.median, spread.min, spread.max);
}

void printRatio(const char *name, const std::vector<double> &ratios)
{
    const Spread spread = spreadOf(ratios);
    std::printf("  %-34s %7.3f   (%.3f..%.3f)   goal <= 1.15\n", name, spread.median, spread.min, spread.max);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int runs = 5;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());
    QString cli = QStringLiteral(ZELKORVA_CLI_PATH);
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--cli")); at >= 0 && at + 1 < arguments.size())
        cli = arguments.at(at + 1);

    QTemporaryDir data;
    Setup setup{data.path(), QDir(data.path()).filePath(QStringLiteral("image.bin")), everyByteValue(kFileBytes), cli};
    if (!data.isValid() || !writeFile(setup.file, setup.bytes)) {
        std::fprintf(stderr, "cannot write the image in %s\n", qPrintable(setup.data));
        return 1;
    }

    std::printf("%d bytes (%d blocks with the padding) into devices paced at 921600 baud; %d rounds, "
                "start to end of the command, medians (min..max)\n",
                kFileBytes, kBlocks, runs);
    const QStringList all{QStringLiteral("--all")};
    const QStringList port{QStringLiteral("--port"), QString::number(kComs.first())};
    std::vector<double> onePort;
    std::vector<double> oneAll;
    std::vector<double> fourAll;
    std::vector<double> againstPort;
    std::vector<double> againstAll;
    int failures = 0;
    for (int round = 0; round < runs; ++round) {
        const Timed single = runCli(setup, {kComs.first()}, port);
        const Timed alone = runCli(setup, {kComs.first()}, all);
        const Timed four = runCli(setup, kComs, all);
        bool failed = false;
        for (const auto &[name, timed] : {std::pair{"flash --port, one device", &single},
                                          std::pair{"flash --all, one device", &alone},
                                          std::pair{"flash --all, four devices", &four}}) {
            if (!timed->failure.isEmpty()) {
                std::printf("  %s, round %d: %s\n", name, round + 1, qPrintable(timed->failure));
                failed = true;
            }
        }
        if (failed) {
            ++failures;
            continue;
        }
        onePort.push_back(single.seconds);
        oneAll.push_back(alone.seconds);
        fourAll.push_back(four.seconds);
        againstPort.push_back(four.seconds / single.seconds);
        againstAll.push_back(four.seconds / alone.seconds);
    }
    if (fourAll.empty()) {
        std::printf("no successful round (%d failed)\n", failures);
        return 1;
    }
    printRow("flash --port N, one device", onePort);
    printRow("flash --all, one device", oneAll);
    printRow("flash --all, four devices", fourAll);
    printRatio("four (--all) / one (--port N)", againstPort);
    printRatio("four (--all) / one (--all)", againstAll);
    if (failures)
        std::printf("  (%d rounds failed)\n", failures);
    return 0;
}
