// `zelkorva-cli tunnel` from outside: the built command run through QProcess,
// the device a pty whose master the test holds (or the simulator, where the
// connect comes first), the connection data from a web server and the relay
// server a TCP server, all on 127.0.0.1.
#include "rxbridge.h"
#include "simulateddevice.h"
#include "support/testwebserver.h"

#include <QFile>
#include <QProcess>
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

QByteArrayList linesOf(const QByteArray &text)
{
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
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

quint16 refusedPort()
{
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost);
    return gone.serverPort();
}

} // namespace

class CliTunnelTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_ports;
    std::unique_ptr<TestWebServer> m_web;
    std::unique_ptr<QTcpServer> m_relay;
    QTcpSocket *m_relayClient = nullptr;
    QByteArray m_relayReceived;
    std::unique_ptr<QProcess> m_cli;

    void writeSettings()
    {
        QFile file(m_data->filePath(QStringLiteral("zelkorva.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nComPortDirectory=" + m_ports->path().toUtf8() + "\nUpdateServerHost=127.0.0.1\nHttpPort="
                   + QByteArray::number(m_web->port()) + "\nPollMicroseconds=" + QByteArray::number(kTestPollMicroseconds)
                   + "\nMakerWebServerHost=127.0.0.1\nHttpsPort=" + QByteArray::number(refusedPort()) + "\n");
    }

    void setConnectionData(quint16 port, const QByteArray &loopback = "0", const QString &id = QStringLiteral("0F0B1705"))
    {
        m_web->setRoute(QStringLiteral("/CAN/%1.dat").arg(id), 200,
                        "127,0,0,1," + QByteArray::number(port) + ",38400," + loopback + "\r\n");
    }

    void start(const QStringList &arguments)
    {
        m_cli = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        m_cli->setProcessEnvironment(environment);
        m_cli->start(QStringLiteral(ZELKORVA_CLI_PATH), QStringList{"--data-dir", m_data->path(), "tunnel"} + arguments);
        QVERIFY(m_cli->waitForStarted(10000));
        m_cli->closeWriteChannel();
    }

    bool finished(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return m_cli->state() == QProcess::NotRunning; }, timeoutMs);
    }

    QTcpSocket *relayClient()
    {
        if (!m_relayClient && QTest::qWaitFor([this] { return m_relay->hasPendingConnections(); }, 10000))
            m_relayClient = m_relay->nextPendingConnection();
        return m_relayClient;
    }

    QByteArray relayReceived(qsizetype size)
    {
        const bool complete = QTest::qWaitFor([&] {
            m_relayReceived += m_relayClient->readAll();
            return m_relayReceived.size() >= size;
        }, 10000);
        if (!complete)
            qWarning("the relay server got %lld of %lld bytes", qlonglong(m_relayReceived.size()), qlonglong(size));
        return m_relayReceived;
    }

    bool outputHas(const QByteArray &line)
    {
        QByteArray out;
        return QTest::qWaitFor([&] {
            out += m_cli->readAllStandardOutput();
            m_output += out;
            out.clear();
            return linesOf(m_output).contains(line);
        }, 10000);
    }

    QByteArray m_output;

    QByteArray canLog() const
    {
        QFile file(m_data->filePath(QStringLiteral("CAN_LOG.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        m_web = std::make_unique<TestWebServer>();
        QVERIFY(m_web->startHttp());
        m_relay = std::make_unique<QTcpServer>();
        QVERIFY(m_relay->listen(QHostAddress::LocalHost));
        m_relayClient = nullptr;
        m_relayReceived.clear();
        m_output.clear();
        writeSettings();
    }

    void cleanup()
    {
        if (m_cli && m_cli->state() != QProcess::NotRunning) {
            m_cli->kill();
            m_cli->waitForFinished(5000);
        }
        m_cli.reset();
        m_relay.reset();
        m_web.reset();
    }

    void relaysUntilTheServerCloses()
    {
        Pty device;
        QVERIFY(device.ok() && device.linkAs(m_ports->path(), kCom));
        ::fcntl(device.master(), F_SETFL, ::fcntl(device.master(), F_GETFL) | O_NONBLOCK);
        setConnectionData(m_relay->serverPort());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QTcpSocket *server = relayClient();
        QVERIFY(server);
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));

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
        QVERIFY(finished());
        QCOMPARE(m_cli->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_cli->exitCode(), 0);
        m_output += m_cli->readAllStandardOutput();
        QCOMPARE(withoutConnecting(linesOf(m_output)),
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
        setConnectionData(m_relay->serverPort(), "0");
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
        setConnectionData(m_relay->serverPort());
        start({"--port", "3", "--connect-id", "0F0B1705"});
        QVERIFY(relayClient());
        QVERIFY(outputHas("++CONNECTED TO SERVER!"));
        ::kill(pid_t(m_cli->processId()), SIGTERM);
        QVERIFY(finished());
        QCOMPARE(m_cli->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_cli->exitCode(), 0);
        m_output += m_cli->readAllStandardOutput();
        QCOMPARE(linesOf(m_output).last(), kClosed);
        QVERIFY(QTest::qWaitFor([this] { return m_relayClient->state() == QAbstractSocket::UnconnectedState; }, 5000));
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
        setConnectionData(refused ? refusedPort() : m_relay->serverPort());
        start({"--port", "3", "--connect-id", connectId});
        QVERIFY(finished());
        QCOMPARE(m_cli->exitCode(), 1);
        const QByteArrayList lines = linesOf(m_cli->readAllStandardOutput());
        QCOMPARE(lines.last(), lastLine);
        if (refused)
            QVERIFY(lines.contains("++TCP/IP-CONNECTION ERROR!"));
    }

    void connectsFirstWithoutAConnectId()
    {
        auto device = SimulatedDevice::started(m_ports->path(), kCom,
                                               {"--tunnel", "--tunnel-after-identity", "--tunnel-frames", "20"});
        QVERIFY(device && device->running());
        setConnectionData(m_relay->serverPort());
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
        m_relayClient->disconnectFromHost();
        QVERIFY(finished());
        QCOMPARE(m_cli->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(CliTunnelTest)
#include "tst_cli_tunnel.moc"
