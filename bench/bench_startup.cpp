// Measures the start-up's port scan and the serial poll that all counted
// waits are made of. Prints its figures; asserts nothing.
#include "device/portscan.h"
#include "platform/serialport.h"
#include "simulateddevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

class CountingPortList : public PortListReport {
public:
    int lines = 0;
    void clearPortList() override { lines = 0; }
    void addPortLine(const QString &) override { ++lines; }
    void selectPortLine(int) override {}
    void scanning(int, int) override {}
    void yieldToEvents() override { QCoreApplication::processEvents(); }
};

double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir ports;
    SimulatedDevice device(ports.path(), 3);
    SimulatedDevice silent(ports.path(), 5, {QStringLiteral("--silent")});
    if (!device.start() || !silent.start()) {
        std::fprintf(stderr, "simulator: %s %s\n", qPrintable(device.errorText()), qPrintable(silent.errorText()));
        return 1;
    }
    SerialPort port(SerialPortOptions{ports.path(), 2});

    constexpr int kScans = 3;
    for (int run = 1; run <= kScans; ++run) {
        CountingPortList list;
        QStringList comNumbers;
        QElapsedTimer clock;
        clock.start();
        scanPorts(port, comNumbers, list);
        std::printf("scan %d: %.3f s to the filled list (%d lines: 1 device, 1 silent, 97 absent)\n", run,
                    seconds(clock.nsecsElapsed()), list.lines);
    }

    port.setPortNumber(5);
    if (!port.open()) {
        std::fprintf(stderr, "silent port did not open\n");
        return 1;
    }
    for (const int polls : {1, 1000, 1000000}) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < polls; ++i)
            port.bytesWaiting();
        const qint64 ns = clock.nsecsElapsed();
        std::printf("%d empty polls: %.6f s (%.2f us a poll)\n", polls, seconds(ns), double(ns) / polls / 1000.0);
    }
    port.close();
    return 0;
}
