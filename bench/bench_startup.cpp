// Measures the start-up's port scan and the serial poll that all counted
// waits are made of. Prints its figures; asserts nothing.
#include "core/reports.h"
#include "device/portscan.h"
#include "platform/serialport.h"
#include "simulateddevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Takes the three report roles of a scan and only counts the lines. Clearing sets the count back
// to zero, so it tells what the list holds at the end, not how many lines were ever added.
class CountingPortList : public PortListReport, public ProgressReport, public Pump {
public:
    int lines = 0;
    void clearPortList() override { lines = 0; }
    void addPortLine(const QString &) override { ++lines; }
    void selectPortLine(int) override {}
    void showProgress(qint64, qint64) override {}
    void pump() override { QCoreApplication::processEvents(); }
    bool closing() const override { return false; }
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
    // Both simulators put their ports into the same directory, so one scan meets a device that
    // answers on COM 3 and one that stays silent on COM 5.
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
        scanPorts(port, comNumbers, list, list, list);
        std::printf("scan %d: %.3f s to the filled list (%d lines: 1 device, 1 silent, 97 absent)\n", run,
                    seconds(clock.nsecsElapsed()), list.lines);
    }

    // Round trip of one identity request to the device's echo: it must stay
    // well inside the connect's echo window (1000 polls).
    port.setPortNumber(3);
    // If COM 3 does not open, the round trips are left out and the poll figures still follow.
    if (port.open()) {
        QList<qint64> roundTrips;
        for (int exchange = 0; exchange < 200; ++exchange) {
            // Bytes left over from the exchange before would end the wait below at once and give a
            // round trip near zero.
            port.read();
            QElapsedTimer clock;
            clock.start();
            port.writeThrough(QByteArray(1, char(0xC8)));
            // Spins without sleeping, to keep the timer's resolution out of the figure. Any first
            // byte ends it; after 100 ms without one the exchange is still recorded, at about
            // 100000 us.
            while (port.bytesWaiting() == 0 && clock.elapsed() < 100) {
            }
            roundTrips << clock.nsecsElapsed() / 1000;
            // Let the frame that follows the echo arrive before the next request.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 10)
                port.bytesWaiting();
        }
        port.close();
        std::sort(roundTrips.begin(), roundTrips.end());
        // Of 200 sorted values, index 100 is the upper of the two middle ones, and index 197 is
        // the 198th, with two slower ones above it.
        std::printf("request to echo (200 exchanges): median %lld us, 99th %lld us, worst %lld us\n",
                    roundTrips.at(100), roundTrips.at(197), roundTrips.last());
    }

    // Nothing arrives from the silent device, so each poll below finds an empty line.
    port.setPortNumber(5);
    if (!port.open()) {
        std::fprintf(stderr, "silent port did not open\n");
        return 1;
    }
    // The single poll shows the cost of one call with the clock's own share in it, which the
    // longer series spread thin: 1000000 polls in 2 s make 2.00 us each.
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
