// Measures `zelkorva-cli flash --all` into four simulated devices against
// the same image flashed into one, every device paced as a line at 921600
// baud. Each run is timed as a user waits for it: from the start of the
// command to its end, its standard output read through a pipe; every
// device's stored image and every summary line are checked. Beside them, four
// `flash --port N` started at once, without the station: what the machine
// makes of four transfers side by side. The kinds of run take turns, and the
// ratios are taken round by round. Prints its figures; asserts nothing.
//
//   bench_flashall [--runs N]     N rounds (5)
//   --cli PATH                    another build of zelkorva-cli
#include "benchfigures.h"
#include "simulateddevice.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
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

// One command per entry of `calls`, all started at once: the time from the
// first start to the last end, every device's image checked.
Timed runCommands(const Setup &setup, const QList<int> &coms, const QList<QStringList> &calls)
{
    Timed timed;
    Devices devices(setup, coms);
    if (!devices.failure.isEmpty()) {
        timed.failure = devices.failure;
        return timed;
    }
    std::vector<std::unique_ptr<QProcess>> commands;
    std::vector<QByteArray> printed(calls.size());
    QElapsedTimer clock;
    clock.start();
    for (const QStringList &how : calls) {
        commands.push_back(std::make_unique<QProcess>());
        QProcess &cli = *commands.back();
        QByteArray &output = printed[commands.size() - 1];
        cli.setStandardInputFile(QProcess::nullDevice());
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [&cli, &output] { output += cli.readAllStandardOutput(); });
        cli.start(setup.cli, QStringList{QStringLiteral("--data-dir"), setup.data, QStringLiteral("flash")} + how
                                 + QStringList{setup.file});
    }
    // Every command's output is read as it comes, none waits on a full pipe.
    QEventLoop loop;
    const auto allEnded = [&] {
        return std::all_of(commands.cbegin(), commands.cend(),
                           [](const auto &command) { return command->state() == QProcess::NotRunning; });
    };
    for (const auto &command : commands)
        QObject::connect(command.get(), &QProcess::finished, &loop, [&] {
            if (allEnded())
                loop.quit();
        });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!allEnded())
        loop.exec();
    if (!allEnded()) {
        for (const auto &command : commands) {
            command->kill();
            command->waitForFinished(3000);
        }
        timed.failure = QStringLiteral("did not end");
        return timed;
    }
    timed.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        QProcess &cli = *commands[i];
        printed[i] += cli.readAllStandardOutput();
        if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
            timed.failure =
                QStringLiteral("ended with %1: %2").arg(cli.exitCode()).arg(QString::fromUtf8(cli.readAllStandardError()));
            return timed;
        }
        if (!printed[i].endsWith("Erfolgreich geflasht!\n")) {
            timed.failure = QStringLiteral("the last line is no success");
            return timed;
        }
    }
    const bool station = calls.first().contains(QStringLiteral("--all"));
    const QByteArray image = setup.bytes + QByteArray(kBlockBytes, '\0');
    for (const int com : coms) {
        // The loader stores the image as it takes EOT, which the command
        // sends without waiting: give it a moment.
        const QString stored = receivedFile(devices.ports.path(), com);
        QElapsedTimer waited;
        waited.start();
        while (readFile(stored) != image && waited.elapsed() < 3000)
            QThread::msleep(10);
        if (const QByteArray got = readFile(stored); got != image) {
            const qsizetype same = std::mismatch(got.cbegin(), got.cend(), image.cbegin(), image.cend()).first - got.cbegin();
            timed.failure = QFile::exists(stored)
                ? QStringLiteral("COM %1 stored another image: %2 bytes, the first %3 as sent").arg(com).arg(got.size()).arg(same)
                : QStringLiteral("COM %1 stored no image").arg(com);
            return timed;
        }
        if (station && !printed.front().contains(QStringLiteral("\nCOM %1 ").arg(com).toUtf8()))
            timed.failure = QStringLiteral("no summary line for COM %1").arg(com);
    }
    return timed;
}

Timed runCli(const Setup &setup, const QList<int> &coms, const QStringList &how)
{
    return runCommands(setup, coms, {how});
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
    const int runs = runsOption(arguments, 5);
    const QString cli = optionValue(arguments, QStringLiteral("--cli"), QStringLiteral(ZELKORVA_CLI_PATH));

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
    std::vector<double> fourPorts;
    std::vector<double> againstPort;
    std::vector<double> againstAll;
    std::vector<double> againstApart;
    int failures = 0;
    for (int round = 0; round < runs; ++round) {
        const Timed single = runCli(setup, {kComs.first()}, port);
        const Timed alone = runCli(setup, {kComs.first()}, all);
        const Timed four = runCli(setup, kComs, all);
        QList<QStringList> eachPort;
        for (const int com : kComs)
            eachPort << QStringList{QStringLiteral("--port"), QString::number(com)};
        const Timed apart = runCommands(setup, kComs, eachPort);
        bool failed = false;
        for (const auto &[name, timed] : {std::pair{"flash --port, one device", &single},
                                          std::pair{"flash --all, one device", &alone},
                                          std::pair{"flash --all, four devices", &four},
                                          std::pair{"four flash --port at once", &apart}}) {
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
        fourPorts.push_back(apart.seconds);
        againstPort.push_back(four.seconds / single.seconds);
        againstAll.push_back(four.seconds / alone.seconds);
        againstApart.push_back(four.seconds / apart.seconds);
    }
    if (fourAll.empty()) {
        std::printf("no successful round (%d failed)\n", failures);
        return 1;
    }
    printRow("flash --port N, one device", onePort);
    printRow("flash --all, one device", oneAll);
    printRow("flash --all, four devices", fourAll);
    // The machine's own share: four separate commands, no station.
    printRow("four flash --port N at once", fourPorts);
    printRatio("four (--all) / one (--port N)", againstPort);
    printRatio("four (--all) / one (--all)", againstAll);
    const Spread apart = spreadOf(againstApart);
    std::printf("  %-34s %7.3f   (%.3f..%.3f)\n", "four (--all) / four --port at once", apart.median, apart.min, apart.max);
    if (failures)
        std::printf("  (%d rounds failed)\n", failures);
    return 0;
}
