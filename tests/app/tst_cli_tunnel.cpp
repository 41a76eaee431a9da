// `zelkorva-cli tunnel` from outside: the built command run through QProcess,
// the device a pty whose master the test holds (or the simulator, where the
// connect comes first), the connection data from a web server and the relay
// server a TCP server, all on 127.0.0.1.
#include "clirunner.h"
#include "rxbridge.h"
#include "simulateddevice.h"
#include "support/serviceserver.h"
#include "support/testwebserver.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTcpServer>
#include <QtEndian>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kCom = 3;
const QByteArray kClosed = "++TCP/IP-CONNECTION CLOSED!";

// A device frame of 17 bytes: two header bytes, 14 data bytes from `sequence` up in steps of 3,
// and the low byte of their sum. For sequence 0 the sum is 3 * 91 = 273 = 0x111, so the last byte
// is 0x11. The tests take mid(2), the 15 bytes after the header, as what the relay carries in both
// directions.
QByteArray dataFrame(quint8 sequence)
{
    QByteArray frame("\x7D\x78", 2);
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        const char byte = char(sequence + i * 3);
        frame += byte;
        sum += quint8(byte);
    }
    frame += char(sum & 0xFF);
    return frame;
}

// The lines with the connecting states taken out: how many of them a tick
// catches depends on the machine.
QByteArrayList withoutConnecting(const QByteArrayList &lines)
{
    QByteArrayList kept;
    for (const QByteArray &line : lines) {
        if (line != "++SOLVE IP..." && line != "++CONNECTING TO SERVER...")
            kept << line;
    }
    return kept;
}

// A port that nobody listens on: the system picks a free one for `gone`, and the number is read
// before the destructor closes it again on return.
quint16 refusedPort()
{
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost);
    return gone.serverPort();
}

} // namespace

using namespace clirunner;

class CliTunnelTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_ports;
    std::unique_ptr<TestWebServer> m_web;
    // The relay server.
    std::unique_ptr<ServiceServer> m_relay;
    std::unique_ptr<CliProcess> m_cli;

    // Sets the route for one connect ID. The address is written with commas, followed by port,
    // baud rate and loopback flag: port 5000 gives 127,0,0,1,5000,38400,0. The baud rate comes
    // back in the output as ++BAUDRATE: 38400.
    void setConnectionData(quint16 port, const QByteArray &loopback = "0", const QString &id = QStringLiteral("0F0B1705"))
    {
        m_web->setRoute(QStringLiteral("/CAN/%1.dat").arg(id), 200,
                        "127,0,0,1," + QByteArray::number(port) + ",38400," + loopback + "\r\n");
    }

    // Set the connection data before calling this, since the command asks for them once it runs.
    // Its input is closed at once, so a read from it meets the end.
    void start(const QStringList &arguments)
    {
        m_cli = std::make_unique<CliProcess>();
        QVERIFY2(m_cli->start(QStringList{"--data-dir", m_data->path(), "tunnel"} + arguments),
                 qPrintable(m_cli->errorText()));
        m_cli->closeInput();
    }

    // The exit code, -1 when it crashed or hung.
    int finished() { return m_cli->finish(20000); }

    // Null when no client came within 10 seconds, so callers check it before use. The waiting runs
    // the event loop, in which the web and relay servers of this same process answer the command.
    QTcpSocket *relayClient()
    {
        if (!QTest::qWaitFor([this] { return m_relay->client != nullptr; }, 10000))
            return nullptr;
        return m_relay->client;
    }

    // Waits for at least `size` bytes and returns all that came, also after the time is up, so
    // that the caller's comparison shows what is there.
    QByteArray relayReceived(qsizetype size)
    {
        if (!QTest::qWaitFor([&] { return m_relay->received.size() >= size; }, 10000))
            qWarning("the relay server got %lld of %lld bytes", qlonglong(m_relay->received.size()), qlonglong(size));
        return m_relay->received;
    }

    bool outputHas(const QByteArray &line)
    {
        return QTest::qWaitFor([&] { return linesOf(m_cli->out()).contains(line); }, 10000);
    }

    QByteArray canLog() const { return readFile(m_data->filePath(QStringLiteral("CAN_LOG.txt"))); }

private Q_SLOTS:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        m_web = std::make_unique<TestWebServer>();
        QVERIFY(m_web->startHttp());
        m_relay = std::make_unique<ServiceServer>();
        QVERIFY(m_relay->listen());
        // Plain HTTP leads to the test's web server, where setConnectionData puts its route, while
        // nothing listens on the HTTPS port.
        const QByteArray servers = "UpdateServerHost=127.0.0.1\nHttpPort=" + QByteArray::number(m_web->port())
                                   + "\nMakerWebServerHost=127.0.0.1\nHttpsPort=" + QByteArray::number(refusedPort()) + "\n";
        QVERIFY(writeSettings(m_data->path(), settingsText(m_ports->path(), servers)));
    }

    void cleanup()
    {
        m_cli.reset();
        m_relay.reset();
        m_web.reset();
    }

    void relaysUntilTheServerCloses()
    {
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        ::fcntl(device.master(), F_SETFL, ::fcntl(device.master(), F_GETFL) | O_NONBLOCK);
        setConnectionData(m_relay->port());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QTcpSocket *server = relayClient();
        QVERIFY(server);
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));

        // 50 frames of 17 bytes go out in one write of 850 bytes, so the command has to find the
        // frame limits itself. Each reaches the relay as CAN plus the 15 bytes after the header,
        // 900 bytes in all.
        QByteArray frames;
        QByteArray expected;
        for (quint8 sequence = 0; sequence < 50; ++sequence) {
            frames += dataFrame(sequence);
            expected += "CAN" + dataFrame(sequence).mid(2);
        }
        QCOMPARE(::write(device.master(), frames.constData(), size_t(frames.size())), ssize_t(frames.size()));
        QCOMPARE(relayReceived(expected.size()), expected);

        server->write("CAN" + dataFrame(99).mid(2));
        QByteArray atDevice;
        // The master was set non-blocking above, so read returns -1 once it is drained; the lambda
        // then ends and the event loop can run between the attempts.
        QVERIFY(QTest::qWaitFor([&] {
            char buffer[256];
            ssize_t n = 0;
            while ((n = ::read(device.master(), buffer, sizeof buffer)) > 0)
                atDevice.append(buffer, n);
            return atDevice.size() >= 16;
        }, 10000));
        // Towards the device CAN is replaced by 0x7D alone, without the second header byte: 18
        // bytes from the server become 16.
        QCOMPARE(atDevice, "\x7D" + dataFrame(99).mid(2));

        server->disconnectFromHost();
        QCOMPARE(finished(), 0);
        QCOMPARE(withoutConnecting(linesOf(m_cli->out())),
                 (QByteArrayList{kClosed, "++CONNECTIONDATA FOUND!", "++BAUDRATE: 38400", "++TRY TO CONNECT TO SERVER...",
                                 "++CONNECTED TO SERVER!", "++REMOTE HOST CLOSED CONNECTION!", kClosed}));
        const QByteArray log = canLog();
        QVERIFY(log.startsWith("++TRY TO CONNECT TO SERVER...\r\n"));
        QCOMPARE(log.count("TX TO SERVER:"), 50);
        QVERIFY(log.contains("RX FROM SERVER:" + dataFrame(99).mid(2) + "\r\n"));
        QVERIFY(log.endsWith("++REMOTE HOST CLOSED CONNECTION!\r\n"));
    }

    void loopbackOptionEchoesTheServer()
    {
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        // The connection data say 0 for loopback, so the echo has to come from the option. The
        // test writes nothing to the device, and the 36 bytes awaited are two messages of 18.
        setConnectionData(m_relay->port(), "0");
        start({"--port", "3", "--connect-id", "0F0B1705", "--loopback"});
        QTcpSocket *server = relayClient();
        QVERIFY(server);
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));
        const QByteArray message = "CAN" + dataFrame(7).mid(2);
        server->write(message + message);
        QCOMPARE(relayReceived(36), message + message);
    }

    void stopSignalDisconnects()
    {
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        setConnectionData(m_relay->port());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QVERIFY(relayClient());
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));
        ::kill(pid_t(m_cli->processId()), SIGTERM);
        QCOMPARE(finished(), 0);
        QCOMPARE(linesOf(m_cli->out()).last(), kClosed);
        QVERIFY(QTest::qWaitFor([this] { return m_relay->client->state() == QAbstractSocket::UnconnectedState; }, 5000));
    }

    void failuresEndWithExitOne_data()
    {
        QTest::addColumn<QString>("connectId");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("lastLine");
        QTest::newRow("refused") << QStringLiteral("0F0B1705") << true << kClosed;
        // The route is set for 0F0B1705 alone, so this ID finds none.
        QTest::newRow("no connection data") << QStringLiteral("0F0B1799") << false << QByteArray("++NO CONNECTIONDATA FOUND!");
        QTest::newRow("connect ID too short") << QStringLiteral("0F0B") << false << QByteArray("++CONNECT-ID TO SHORT");
    }
    void failuresEndWithExitOne()
    {
        QFETCH(QString, connectId);
        QFETCH(bool, refused);
        QFETCH(QByteArray, lastLine);
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        setConnectionData(refused ? refusedPort() : m_relay->port());
        start({"--port", "3", "--connect-id", connectId});
        QCOMPARE(finished(), 1);
        const QByteArrayList lines = linesOf(m_cli->out());
        QCOMPARE(lines.last(), lastLine);
        // The closed line also ends successful runs, so the refused case has to show the error
        // line as well.
        if (refused)
            QVERIFY(lines.contains("++TCP/IP-CONNECTION ERROR!"));
    }

    void connectsFirstWithoutAConnectId()
    {
        // No --connect-id is given below, so the command first connects to the device and takes
        // the ID from it: the path checked at the end carries 0F0B1705.
        auto device = SimulatedDevice::started(m_ports->path(), kCom,
                                               {"--tunnel", "--tunnel-after-identity", "--tunnel-frames", "20"});
        QVERIFY(device && device->running());
        setConnectionData(m_relay->port());
        start({"--port", "3"});
        QVERIFY(relayClient());
        // Twenty frames of the simulator's, each as one relay message.
        const QByteArray received = relayReceived(20 * 18);
        // relayReceived may return more than asked or, after its time, less, so the size is
        // compared first: 20 * 18 = 360 bytes.
        QCOMPARE(received.size(), 20 * 18);
        for (int i = 0; i < 20; ++i) {
            // The simulator numbers its data frames big-endian in the first four CAN bytes.
            const QByteArray message = received.mid(i * 18, 18);
            QVERIFY(message.startsWith("CAN"));
            QCOMPARE(qFromBigEndian<quint32>(message.constData() + 3), quint32(i));
        }
        QVERIFY(m_web->requestedPaths().contains(QStringLiteral("/CAN/0F0B1705.dat")));
        m_relay->client->disconnectFromHost();
        QCOMPARE(finished(), 0);
    }
};

QTEST_GUILESS_MAIN(CliTunnelTest)
#include "tst_cli_tunnel.moc"
