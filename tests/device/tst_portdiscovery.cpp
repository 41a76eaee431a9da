// Port discovery through a real pseudo-terminal: the simulator plays the
// device, the tool's own serial port adapter talks to it.
#include "device/portdiscovery.h"
#include "device/portscan.h"
#include "platform/serialport.h"
#include "recordedreports.h"
#include "simulateddevice.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each simulated device appears as an entry in m_ports, and the SerialPort under test looks for
// its port numbers there, so the machine's real ports play no part. The directory serves all
// tests, while the port is rebuilt for each. Members are destroyed in reverse order, so the port
// goes before its directory.
class PortDiscoveryTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_ports;
    std::unique_ptr<SerialPort> m_port;

    // The caller owns the simulator and must keep the pointer for as long as the device should
    // answer; rescanFollowsAMovedDevice() resets it to take the device away.
    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no open state or last
    // error carries over.
    void init()
    {
        QVERIFY(m_ports.isValid());
        m_port = std::make_unique<SerialPort>(SerialPortOptions{m_ports.path(), kTestPollMicroseconds});
    }
    void cleanup()
    {
        m_port.reset();
        // The System filter is needed because Qt lists device nodes and dangling links only with
        // it. An entry left behind would show up as a port in the next scan test.
        for (const QString &link : QDir(m_ports.path()).entryList(QDir::System | QDir::Files))
            QFile::remove(m_ports.filePath(link));
    }

    void portTestOpensAndClosesAgain()
    {
        // With no device started the open must fail as NotFound, which busyPortDoesNotOpen() tells
        // apart from a port that is in use.
        QVERIFY(!PortTest(*m_port, 3));
        QCOMPARE(m_port->openError(), SerialOpenError::NotFound);
        auto device = startDevice(3);
        QVERIFY(device->running());
        QVERIFY(PortTest(*m_port, 3));
        QVERIFY(!m_port->isOpen());
        QVERIFY2(PortTest(*m_port, 3), "the port was left open by the first test");
        m_port->close(); // closing a closed port does nothing
        QVERIFY(!m_port->isOpen());
    }

    void busyPortDoesNotOpen()
    {
        auto device = startDevice(3);
        SerialPort holder(SerialPortOptions{m_ports.path(), kTestPollMicroseconds});
        holder.setPortNumber(3);
        QVERIFY(holder.open());
        QVERIFY(!PortTest(*m_port, 3));
        QCOMPARE(m_port->openError(), SerialOpenError::Busy);
        // The leading :: is required: the test slot of the same name hides the free function
        // inside this class. A port that cannot be opened gives 0, just like one that does not
        // answer.
        QCOMPARE(::portmap2maf(*m_port, 3), 0);
        holder.close();
        QVERIFY(PortTest(*m_port, 3));
    }

    void portmap2maf_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("pollMicroseconds");
        const int poll = kTestPollMicroseconds;
        // The rows using this interval run a counted wait to its very end, so the pause per poll
        // decides how long they take.
        const int silence = kSilencePollMicroseconds;
        QTest::newRow("device answers") << QStringList{} << 166 << poll;
        QTest::newRow("other version") << QStringList{"--fw", "170"} << 170 << poll;
        // As 16 bits, -32602 is 0x80A6, whose low byte is 166. Losing the high byte would
        // therefore give the usual version, and losing the sign would give 32934.
        QTest::newRow("high byte set: negative") << QStringList{"--fw", "-32602"} << -32602 << poll;
        QTest::newRow("byte 1026 is not summed") << QStringList{"--byte1026", "77"} << 166 << poll;
        // Stage 50 is outside the 179 to 181 that the frame judgement accepts, yet the version
        // comes back: probing a port does not depend on the stage.
        QTest::newRow("any build stage") << QStringList{"--stage", "50"} << 166 << poll;
        QTest::newRow("wrong checksum") << QStringList{"--bad-checksum"} << 0 << poll;
        QTest::newRow("bytes after the frame") << QStringList{"--extra", "40"} << 166 << poll;
        QTest::newRow("glued to the echo once, asked again") << QStringList{"--glued", "1"} << 166 << poll;
        QTest::newRow("echo only after 5 requests") << QStringList{"--echo-after", "5"} << 166 << poll;
        QTest::newRow("frame in pieces, as a real line carries it") << QStringList{"--piece-size", "100", "--piece-gap-ms", "1"} << 166 << poll;
        QTest::newRow("frame late, within the limit") << QStringList{"--frame-delay-ms", "300"} << 166 << poll;
        // Only 1000 of the 1028 bytes come, so the echo succeeds and the frame wait has to run
        // out.
        QTest::newRow("frame never completes") << QStringList{"--truncate", "1000"} << 0 << silence;
        QTest::newRow("silent port") << QStringList{"--silent"} << 0 << silence;
        QTest::newRow("port vanishes mid-probe") << QStringList{"--vanish-after", "1"} << 0 << poll;
    }
    void portmap2maf()
    {
        QFETCH(QStringList, options);
        QFETCH(int, version);
        QFETCH(int, pollMicroseconds);
        // The poll interval is fixed when the port is constructed, so the one made by init() is
        // replaced for this row.
        m_port = std::make_unique<SerialPort>(SerialPortOptions{m_ports.path(), pollMicroseconds});
        auto device = startDevice(3, options);
        QVERIFY(device->running());
        QCOMPARE(::portmap2maf(*m_port, 3), version);
        // The port must be closed on each path, including the rows where the probe fails or the
        // port disappears.
        QVERIFY(!m_port->isOpen());
    }

    void absentPortGivesZero()
    {
        QCOMPARE(::portmap2maf(*m_port, 4), 0);
    }

    void scanListsEveryPortThatOpens()
    {
        auto first = startDevice(3);
        // A device that answers wrongly is as absent as a silent one, after one exchange.
        auto wrong = startDevice(5, {"--bad-checksum"});
        auto second = startDevice(7, {"--fw", "170", "--serial", "a1b2c3d4"});
        RecordedReports window;
        // An old entry is put in to show that the scan empties the list before filling it.
        QStringList comNumbers{"stale"};
        const PortScanResult result = scanPorts(*m_port, comNumbers, window, window, window);
        QCOMPARE(window.portLines, (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verfügbar", "ZELKORVA FW V170 (COMPORT: 7)"}));
        QCOMPARE(comNumbers, (QStringList{"3", "5", "7"}));
        // Each found line is selected in turn; the last one stays.
        QCOMPARE(window.selections, (QList<int>{0, 2}));
        // One yield before each port, and the progress shown before each, hidden at the end.
        QCOMPARE(window.pumps, 99);
        // That is 99 steps and the final call that hides the display with a total of 0.
        QCOMPARE(window.progress.size(), 100);
        QCOMPARE(window.progress.at(0), (std::pair<qint64, qint64>{0, 99}));
        QCOMPARE(window.progress.at(98), (std::pair<qint64, qint64>{98, 99}));
        QCOMPARE(window.progress.last(), (std::pair<qint64, qint64>{0, 0}));
        // Each port with what its frame said; a frame that did not hold names no serial number.
        QCOMPARE(result.ports.size(), 3);
        const auto described = [](const ScannedPort &port) {
            // The last two texts go in through one arg() call, so a percent sign in the serial
            // number would not be taken for a place marker.
            return QStringLiteral("%1 %2 %3 %4").arg(port.com).arg(port.firmware).arg(port.serialNumber, port.line);
        };
        QCOMPARE(described(result.ports.at(0)), QStringLiteral("3 166 0F0B1705 ZELKORVA FW V166 (COMPORT: 3)"));
        // The two spaces after the 0 enclose the empty serial number.
        QCOMPARE(described(result.ports.at(1)), QStringLiteral("5 0  COM 5 verfügbar"));
        // The serial number was given to the simulator in lower case and is reported in upper
        // case.
        QCOMPARE(described(result.ports.at(2)), QStringLiteral("7 170 A1B2C3D4 ZELKORVA FW V170 (COMPORT: 7)"));
        QVERIFY(!result.stopped);
        QVERIFY(result.refusedDevices.isEmpty());
        QVERIFY(accessHint(result).isEmpty());
    }

    void closingWindowStopsTheScan()
    {
        auto first = startDevice(3);
        auto second = startDevice(7, {"--fw", "170"});
        RecordedReports window;
        // The window starts closing at the fifth yield, by which time port 3 has been handled and
        // port 7 has not. The scan must stop there but keep the line it already found.
        window.closingFromPump = 5;
        QStringList comNumbers;
        const PortScanResult result = scanPorts(*m_port, comNumbers, window, window, window);
        QVERIFY(result.stopped);
        QCOMPARE(window.pumps, 5);
        QCOMPARE(window.portLines, QStringList{"ZELKORVA FW V166 (COMPORT: 3)"});
        QCOMPARE(comNumbers, QStringList{"3"});
    }

    void negativeVersionIsListedAsAvailable()
    {
        auto device = startDevice(2, {"--fw", "-5"});
        RecordedReports window;
        QStringList comNumbers;
        scanPorts(*m_port, comNumbers, window, window, window);
        // The frame is valid and portmap2maf() would return -5, but the scan counts only a
        // positive version as a found device. Testing for nonzero instead would list and select
        // this port.
        QCOMPARE(window.portLines, QStringList{"COM 2 verfügbar"});
        QCOMPARE(comNumbers, QStringList{"2"});
        QVERIFY(window.selections.isEmpty());
    }

    void rescanFollowsAMovedDevice()
    {
        auto device = startDevice(3);
        RecordedReports window;
        QStringList comNumbers;
        scanPorts(*m_port, comNumbers, window, window, window);
        QCOMPARE(comNumbers, QStringList{"3"});
        // The old device has to be gone before the second scan, or port 3 would be listed again.
        // Window and list are reused on purpose: the scan itself must clear both.
        device.reset();
        auto moved = startDevice(9, {"--fw", "167"});
        scanPorts(*m_port, comNumbers, window, window, window);
        QCOMPARE(window.portLines, QStringList{"ZELKORVA FW V167 (COMPORT: 9)"});
        QCOMPARE(comNumbers, QStringList{"9"});
    }

    void comNumberOfLine_data()
    {
        QTest::addColumn<QStringList>("comNumbers");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("com");   // 0: none
        QTest::newRow("second line") << QStringList{"3", "7"} << 1 << 7;
        QTest::newRow("no line selected") << QStringList{"3"} << -1 << 0;
        QTest::newRow("past the end") << QStringList{"3"} << 1 << 0;
        QTest::newRow("not a number") << QStringList{"x"} << 0 << 0;
    }
    void comNumberOfLine()
    {
        QFETCH(QStringList, comNumbers);
        QFETCH(int, line);
        QFETCH(int, com);
        // An empty result is turned into 0 to match the table, where 0 stands for none. The ::
        // again reaches past the slot of the same name.
        QCOMPARE(::comNumberOfLine(comNumbers, line).value_or(0), com);
    }
};

QTEST_GUILESS_MAIN(PortDiscoveryTest)
#include "tst_portdiscovery.moc"
