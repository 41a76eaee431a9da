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

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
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

// A line of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when gone.
qint64 memoryKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

constexpr qint64 kMemoryGoalKiB = 200 * 1024;

// Keeps `socket` sending relay messages as fast as the connection takes them.
void floodFrom(QTcpSocket *socket)
{
    static const QByteArray block = [] {
        QByteArray messages;
        for (int i = 0; messages.size() < 1024 * 1024; ++i)
            messages += "CAN" + dataFrame(quint8(i)).mid(2);
        return messages;
    }();
    const auto refill = [socket] {
        while (socket->bytesToWrite() < 4 * 1024 * 1024)
            socket->write(block);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

// Data frame number `number`, the number big-endian in its first four CAN bytes.
QByteArray numberedFrame(quint32 number)
{
    QByteArray frame("\x7D\x78", 2);
    char digits[4];
    qToBigEndian(number, digits);
    frame.append(digits, 4);
    frame.append(QByteArray(10, char(number & 0x7F)));
    int sum = 0;
    for (int i = 2; i < 16; ++i)
        sum += quint8(frame.at(i));
    frame += char(sum & 0xFF);
    return frame;
}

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

    void setConnectionData(quint16 port, const QByteArray &loopback = "0", const QString &id = QStringLiteral("0F0B1705"))
    {
        m_web->setRoute(QStringLiteral("/CAN/%1.dat").arg(id), 200,
                        "127,0,0,1," + QByteArray::number(port) + ",38400," + loopback + "\r\n");
    }

    void start(const QStringList &arguments)
    {
        m_cli = std::make_unique<CliProcess>();
        QVERIFY2(m_cli->start(QStringList{"--data-dir", m_data->path(), "tunnel"} + arguments),
                 qPrintable(m_cli->errorText()));
        m_cli->closeInput();
    }

    // The exit code, -1 when it crashed or hung.
    int finished() { return m_cli->finish(20000); }

    QTcpSocket *relayClient()
    {
        if (!QTest::qWaitFor([this] { return m_relay->client != nullptr; }, 10000))
            return nullptr;
        return m_relay->client;
    }

    // The tunnel on `device`, a pty read without the simulator, to the relay
    // server: its socket once the tool has said that it is connected, or
    // nothing.
    QTcpSocket *tunnelOnRawDevice(Pty &device)
    {
        if (!device.ok() || !device.linkAs(m_ports->path(), kCom))
            return nullptr;
        ::fcntl(device.master(), F_SETFL, ::fcntl(device.master(), F_GETFL) | O_NONBLOCK);
        setConnectionData(m_relay->port());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QTcpSocket *server = relayClient();
        return server && outputHas("++CONNECTED TO SERVER!") ? server : nullptr;
    }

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
        QTcpSocket *server = tunnelOnRawDevice(device);
        QVERIFY2(server, "no tunnel between the raw device and the relay server");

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
        QVERIFY(QTest::qWaitFor([&] {
            char buffer[256];
            ssize_t n = 0;
            while ((n = ::read(device.master(), buffer, sizeof buffer)) > 0)
                atDevice.append(buffer, n);
            return atDevice.size() >= 16;
        }, 10000));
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

    void queryThatTricklesKeepsTheOrderOfTheLog()
    {
        // The connection data come in four pieces over nearly half a second,
        // while the state timer would tick four times.
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        m_web->setTrickleRoute(QStringLiteral("/CAN/0F0B1705.dat"),
                               "127,0,0,1," + QByteArray::number(m_relay->port()) + ",38400,0\r\n", 6, 150);
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QTcpSocket *server = relayClient();
        QVERIFY(server);
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));
        server->disconnectFromHost();
        QCOMPARE(finished(), 0);
        QCOMPARE(withoutConnecting(linesOf(m_cli->out())),
                 (QByteArrayList{kClosed, "++CONNECTIONDATA FOUND!", "++BAUDRATE: 38400", "++TRY TO CONNECT TO SERVER...",
                                 "++CONNECTED TO SERVER!", "++REMOTE HOST CLOSED CONNECTION!", kClosed}));
    }

    void loopbackOptionEchoesTheServer()
    {
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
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
        if (refused)
            QVERIFY(lines.contains("++TCP/IP-CONNECTION ERROR!"));
    }

    void floodingRelayMeetsADeviceThatTakesNothing()
    {
        // Nobody reads the device's end of the line: what the relay server
        // sends can only pile up in the tool.
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        setConnectionData(m_relay->port());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QTcpSocket *server = relayClient();
        QVERIFY(server);
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));
        const qint64 pid = m_cli->processId();
        floodFrom(server);

        // Eight seconds at full speed, looked at ten times a second; a tool
        // past the goal ends the test at once, before it fills the machine.
        QEventLoop loop;
        QTimer watch;
        qint64 peak = 0;
        connect(&watch, &QTimer::timeout, &loop, [&] {
            peak = qMax(peak, memoryKiB(pid, "VmHWM"));
            if (peak >= kMemoryGoalKiB)
                loop.quit();
        });
        watch.start(100);
        QTimer::singleShot(8000, &loop, &QEventLoop::quit);
        loop.exec();
        peak = qMax(peak, memoryKiB(pid, "VmHWM"));
        qInfo("peak memory of the tool: %lld KiB", peak);
        QVERIFY2(peak > 0 && peak < kMemoryGoalKiB, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        // The server was held back, not read into memory.
        QVERIFY2(server->bytesToWrite() > 0, "the tool took everything the server sent");

        // The server's close would come behind the bytes still held back;
        // the user ends the relay.
        server->disconnect();
        ::kill(pid_t(pid), SIGTERM);
        QCOMPARE(finished(), 0);
        QCOMPARE(linesOf(m_cli->out()).count("++DEVICE TOO SLOW - SERVER DATA HELD BACK!"), 1);
        QVERIFY(QFileInfo(m_data->filePath(QStringLiteral("CAN_LOG.txt"))).size() < 64 * 1024 * 1024);
    }

    void serverThatDoesNotReadHoldsTheDeviceBack()
    {
        Pty device;
        QTcpSocket *server = tunnelOnRawDevice(device);
        QVERIFY2(server, "no tunnel between the raw device and the relay server");
        // The server stops reading: its socket takes one byte and no more.
        QObject::disconnect(server, &QTcpSocket::readyRead, m_relay.get(), nullptr);
        server->setReadBufferSize(1);

        // The device sends numbered frames as fast as the line takes them.
        QByteArray pending;
        quint32 next = 0;
        QSocketNotifier writable(device.master(), QSocketNotifier::Write);
        connect(&writable, &QSocketNotifier::activated, this, [&] {
            for (;;) {
                while (pending.size() < 4096)
                    pending += numberedFrame(next++);
                const ssize_t n = ::write(device.master(), pending.constData(), size_t(pending.size()));
                if (n <= 0)
                    return;
                pending.remove(0, n);
            }
        });
        // A tool that took everything would have read a hundred megabytes
        // by then; one that holds back takes its queue and what the
        // system's buffers between it and the server hold.
        constexpr qsizetype kTakenAtMost = 32 * 1024 * 1024;
        QEventLoop loop;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &loop, [&] {
            if (qsizetype(next) * 17 > 2 * kTakenAtMost)
                loop.quit();
        });
        watch.start(100);
        QTimer::singleShot(4000, &loop, &QEventLoop::quit);
        loop.exec();
        writable.setEnabled(false);
        const qsizetype written = qsizetype(next) * 17 - pending.size();
        QVERIFY2(written < kTakenAtMost, qPrintable(QStringLiteral("the device wrote %1 bytes").arg(written)));
        QVERIFY(outputHas("RECEIVE-BUFFER OVERUN"));

        // The server reads again: every frame the line took reaches it, in order.
        const qsizetype expected = written / 17 * 18;
        QByteArray received = server->readAll();
        server->setReadBufferSize(0);
        QVERIFY(QTest::qWaitFor([&] {
            received += server->readAll();
            return received.size() >= expected;
        }, 20000));
        QCOMPARE(received.size(), expected);
        for (qsizetype i = 0; i < received.size() / 18; ++i) {
            const QByteArray message = received.mid(i * 18, 18);
            if (!message.startsWith("CAN") || qFromBigEndian<quint32>(message.constData() + 3) != quint32(i))
                QFAIL(qPrintable(QStringLiteral("message %1 out of order").arg(i)));
        }
        server->disconnectFromHost();
        QCOMPARE(finished(), 0);
    }

    void connectsFirstWithoutAConnectId()
    {
        auto device = SimulatedDevice::started(m_ports->path(), kCom,
                                               {"--tunnel", "--tunnel-after-identity", "--tunnel-frames", "20"});
        QVERIFY(device && device->running());
        setConnectionData(m_relay->port());
        start({"--port", "3"});
        QVERIFY(relayClient());
        // Twenty frames of the simulator's, each as one relay message.
        const QByteArray received = relayReceived(20 * 18);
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
