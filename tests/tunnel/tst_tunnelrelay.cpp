// The tunnel relay's own rules over in-memory links: the connection data it
// asks for and applies, how it opens port and socket, each kind of frame from
// the device, the server's chunks to the device and back in loopback, the
// bounded queues, and the end of a connection. The window's tests run the
// same relay over a real pty, a real relay server and a real web server.
#include "core/session.h"
#include "platform/relayflow.h"
#include "tunnel/tunnelcodec.h"
#include "tunnel/tunnelrelay.h"

#include "tunnel/memorylinks.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Wire values restated here, not taken from the codec.
constexpr char kStart = 0x7D;
constexpr char kDataType = 0x78;
// Above 127, so the constant is negative where char is signed. It matches bytes of a QByteArray,
// which are char as well, but not the int 0xF0.
constexpr char kChecksumErrorType = char(0xF0);
constexpr char kTransmitErrorType = char(0xC8);
constexpr int kCom = 3;
const QString kClosed = QStringLiteral("++TCP/IP-CONNECTION CLOSED!");
const QString kTrying = QStringLiteral("++TRY TO CONNECT TO SERVER...");

// A 17-byte frame: the two leading bytes, then positions 3 to 17 as given,
// padded with zeros.
QByteArray frameOf(char first, char type, const QByteArray &rest = {})
{
    QByteArray frame = QByteArray(1, first) + QByteArray(1, type) + rest;
    frame.resize(17, '\0');
    return frame;
}

// Positions 3 to 17 of a data frame, every byte value of the wire among them.
QByteArray payload()
{
    // Holds what could upset a relay that treats data as text or looks for marks inside it: a zero
    // byte, 7D, CR LF and the letters "CAN". The last byte 0E is not the checksum of the fourteen
    // before it, which would be 6A, so the tests also show that frames are passed on without
    // checking the sum.
    return QByteArray::fromHex("00ff7d0d0a43414e8081fe0102030e");
}

} // namespace

// Needed for the SocketState column of endOfTheConnection_data().
Q_DECLARE_METATYPE(SocketState)

// The window as the relay sees it: plain values and the lines it was given.
class RecordedControls final : public TunnelControls {
public:
    // Eight characters, the length query() accepts in these tests. One less is refused.
    QString connectIdText = QStringLiteral("0F0B1705");
    QString hostText;
    QString tcpPortText;
    int com = kCom;
    bool loopbackOn = false;
    // Both start as false, so a true seen later was set by the relay.
    bool connectEnabled = false;
    bool disconnectEnabled = false;
    QStringList log;
    QString stateLine;
    // The lamps are counted and not just noted, so that a test can tell one flash per chunk from
    // one per message.
    int txLamps = 0;
    int rxLamps = 0;

    QString connectId() const override { return connectIdText; }
    QString host() const override { return hostText; }
    void setHost(const QString &host) override { hostText = host; }
    QString tcpPort() const override { return tcpPortText; }
    void setTcpPort(const QString &port) override { tcpPortText = port; }
    int comPort() const override { return com; }
    bool loopback() const override { return loopbackOn; }
    void setLoopback(bool on) override { loopbackOn = on; }
    void setConnectEnabled(bool enabled) override { connectEnabled = enabled; }
    void setDisconnectEnabled(bool enabled) override { disconnectEnabled = enabled; }
    void appendLog(const QString &text) override { log << text; }
    void showLogEnd() override {}
    void setStateLine(const QString &text) override { stateLine = text; }
    void lightTxLamp() override { ++txLamps; }
    void lightRxLamp() override { ++rxLamps; }
    // Does nothing, so no events are handled in the middle of a relay call and each test decides
    // itself what happens next.
    void pumpOnce() override {}
};

class TunnelRelayTest : public QObject {
    Q_OBJECT
private:
    // Members are destroyed from the last to the first. The relay stands at the end because it
    // works on the session, the controls and the links above it and has to go before them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<MemoryWeb> m_web;
    std::unique_ptr<MemoryPort> m_port;
    std::unique_ptr<MemoryConnection> m_server;
    std::unique_ptr<RecordedControls> m_controls;
    std::unique_ptr<TunnelRelay> m_relay;

    // Kept out of init() so that a test can first set up the pages, the port's failure or the
    // controls that the relay is to find.
    void makeRelay()
    {
        // The links are passed as plain pointers and the fixture keeps owning them, which lets a
        // test act as the device or the server from the other side.
        m_relay = std::make_unique<TunnelRelay>(*m_session, *m_controls,
                                                FlowLinks{m_web.get(), m_port.get(), m_server.get()});
        // Ticks come from the test alone.
        m_relay->stateTimer().stop();
    }

    // "CONNECT!" with the server accepting at once, the relay told by a tick.
    void connectUp()
    {
        makeRelay();
        m_controls->hostText = QStringLiteral("127.0.0.1");
        m_controls->tcpPortText = QStringLiteral("4000");
        // Leaves the socket at Connecting. The in-memory server does not accept by itself, so the
        // next line sets the state by hand.
        m_relay->connectRelay();
        m_server->current = SocketState::Connected;
        m_relay->reportSocketState();
        // Drops the lines of the connecting itself, so the tests compare just what follows.
        m_controls->log.clear();
    }

    // CAN_LOG.txt as written so far.
    QByteArray canLog()
    {
        // A tick flushes it, and what a tick adds goes with the next.
        m_relay->reportSocketState();
        m_relay->reportSocketState();
        QFile file(m_session->programFile(QStringLiteral("CAN_LOG.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        AppSettings settings;
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = 8080;
        // The session's program files lie in the temporary directory, so each test starts without
        // the log or data file of the one before.
        m_session = std::make_unique<Session>(settings, m_dir->path());
        m_web = std::make_unique<MemoryWeb>();
        m_port = std::make_unique<MemoryPort>();
        m_server = std::make_unique<MemoryConnection>();
        m_controls = std::make_unique<RecordedControls>();
    }

    void cleanup()
    {
        // The relay goes first because it uses the session, and the session goes before its
        // directory is removed. The links and controls stay until init() replaces them, when no
        // relay points to them any more.
        m_relay.reset();
        m_session.reset();
        m_dir.reset();
    }

    // The first row has a blank after each comma, which the parser takes off. The other two expect
    // the line settings to stay at 38400,n,8,1, so a failed query changes nothing on the port.
    void queryAppliesTheConnectionData_data()
    {
        QTest::addColumn<QByteArray>("page");   // empty: the server has none
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("connectEnabled");
        QTest::addColumn<QString>("lineSettings");
        QTest::newRow("found") << QByteArray("127, 0, 0, 1, 4000, 115200, 1\r\n")
                               << QStringList{kClosed, QStringLiteral("++CONNECTIONDATA FOUND!"),
                                              QStringLiteral("++BAUDRATE: 115200")}
                               << true << QStringLiteral("115200,n,8,1");
        QTest::newRow("none on the server")
            << QByteArray() << QStringList{kClosed, QStringLiteral("++NO CONNECTIONDATA FOUND!")} << false
            << QStringLiteral("38400,n,8,1");
        QTest::newRow("no connection data")
            << QByteArray("<html>moved</html>")
            << QStringList{kClosed, QStringLiteral("++NO CONNECTIONDATA FOUND!")} << false
            << QStringLiteral("38400,n,8,1");
    }

    void queryAppliesTheConnectionData()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, lines);
        QFETCH(bool, connectEnabled);
        QFETCH(QString, lineSettings);
        // Without an entry in the pages the in-memory web has nothing to give, which is the row
        // "none on the server".
        if (!page.isEmpty())
            m_web->pages.insert(QStringLiteral("/CAN/0F0B1705.dat"), page);
        makeRelay();
        m_relay->query();

        QCOMPARE(m_web->askedPaths, QStringList{QStringLiteral("/CAN/0F0B1705.dat")});
        // What the log says past the first problem line of a bad file.
        QCOMPARE(m_controls->log.first(lines.size() - 1), lines.first(lines.size() - 1));
        // The start and the end of the log are compared separately, which leaves room for lines in
        // between that name the problem with a file.
        QCOMPARE(m_controls->log.last(), lines.last());
        QCOMPARE(m_controls->connectEnabled, connectEnabled);
        QCOMPARE(m_port->settings.toText(), lineSettings);
        if (connectEnabled) {
            QCOMPARE(m_controls->hostText, QStringLiteral("127.0.0.1"));
            QCOMPARE(m_controls->tcpPortText, QStringLiteral("4000"));
            QVERIFY(m_controls->loopbackOn);
        }
        // The downloaded file is just a step on the way and has to be gone after a query, whether
        // its data applied or not.
        QVERIFY(!QFile::exists(m_session->programFile(QStringLiteral("connectid.sys"))));
    }

    void shortConnectIdAsksNothing()
    {
        // Seven characters. The log then holds the one refusal and not the "CONNECTION CLOSED"
        // line other queries begin with, so the length is checked before anything is closed.
        m_controls->connectIdText = QStringLiteral("0F0B170");
        makeRelay();
        m_relay->query();
        QVERIFY(m_web->askedPaths.isEmpty());
        QCOMPARE(m_controls->log, QStringList{QStringLiteral("++CONNECT-ID TO SHORT")});
    }

    void connectOpensPortAndSocket_data()
    {
        QTest::addColumn<QString>("openFailure");
        QTest::newRow("port opens") << QString();
        // Stands for a message from the system. The relay has to show it unchanged behind the port
        // number.
        QTest::newRow("port missing") << QStringLiteral("Den Anschluss gibt es nicht.");
    }

    void connectOpensPortAndSocket()
    {
        QFETCH(QString, openFailure);
        m_port->openFailure = openFailure;
        makeRelay();
        // The blanks around the host are taken off before it reaches the socket, as the next
        // comparison shows.
        m_controls->hostText = QStringLiteral(" 10.0.0.5 ");
        m_controls->tcpPortText = QStringLiteral("4000");
        m_relay->connectRelay();

        QCOMPARE(m_server->host, QStringLiteral("10.0.0.5"));
        QCOMPARE(m_server->port, quint16(4000));
        // Checked in both rows: the socket is asked to connect even when the port fails to open,
        // and is closed again afterwards.
        QCOMPARE(m_server->connects, 1);
        QCOMPARE(m_port->com, kCom);
        // The port reports received bytes from 17 on, the length of one frame.
        QCOMPARE(m_port->threshold, 17);
        QCOMPARE(m_port->receiveBuffer, 10240);
        QCOMPARE(m_port->transmitBuffer, 10240);
        QCOMPARE(m_port->mode, SerialInputMode::Text);
        if (openFailure.isEmpty()) {
            QVERIFY(m_port->opened);
            QCOMPARE(m_server->current, SocketState::Connecting);
            QCOMPARE(m_controls->log, QStringList{kTrying});
            QVERIFY(!m_controls->connectEnabled);
            QVERIFY(m_controls->disconnectEnabled);
            // canLog() ticks twice, yet the line for the connecting state appears once, so a state
            // is reported when it changes and not on each tick.
            QCOMPARE(canLog(), "++TRY TO CONNECT TO SERVER...\r\n++CONNECTING TO SERVER...\r\n");
        } else {
            // Relaying without the device would only look like a working tunnel.
            QCOMPARE(m_server->current, SocketState::Closed);
            QCOMPARE(m_controls->log, QStringList{QStringLiteral("++COMPORT 3: ") + openFailure});
            QVERIFY(!m_controls->disconnectEnabled);
        }
    }

    void framesFromTheDevice_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("toServer");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("logged");   // in CAN_LOG.txt
        const QByteArray data = frameOf(kStart, kDataType, payload());
        QTest::newRow("data frame, connected")
            << data << true << QByteArray("CAN") + payload() << QStringList{}
            << QByteArray("TX TO SERVER:") + data + "\r\n";
        // The window shows the 15 payload bytes in hex, while the log file gets the raw frame of
        // 17 bytes with its two leading ones.
        QTest::newRow("data frame, not connected")
            << data << false << QByteArray() << QStringList{QStringLiteral("00 FF 7D 0D 0A 43 41 4E 80 81 FE 01 02 03 0E")}
            << QByteArray("NO TX:") + data + "\r\n";
        QTest::newRow("checksum error report")
            << frameOf(kStart, kChecksumErrorType) << true << QByteArray() << QStringList{QStringLiteral("CKS-ERROR")}
            << QByteArray("CKS-ERROR\r\n");
        QByteArray transmitError = frameOf(kStart, kTransmitErrorType);
        // Index 16 is position 17, where the error code sits. 42 is shown as a decimal number.
        transmitError[16] = char(42);
        QTest::newRow("transmit error report")
            << transmitError << true << QByteArray() << QStringList{QStringLiteral("CAN TX-ERROR CLIENT: 42")}
            << QByteArray("CAN TX-ERROR42\r\n");
        // Exactly 17 characters, so it arrives as one frame. It starts with neither 7D nor a
        // second byte 78 and is therefore shown as text.
        const QByteArray command = QByteArray("ERROR 5 IN LINE 7");
        QTest::newRow("command error")
            << command << true << QByteArray() << QStringList{QStringLiteral("COMMAND-ERROR: ERROR 5 IN LINE 7")}
            << QByteArray("COMMAND-ERROR:ERROR 5 IN LINE 7\r\n");
        // Nothing is sent, shown or logged, but the frame is still taken from the port and lights
        // the lamp, as framesFromTheDevice() checks for all rows.
        QTest::newRow("unknown type") << frameOf(kStart, 0x09) << true << QByteArray() << QStringList{} << QByteArray();
    }

    void framesFromTheDevice()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, connected);
        QFETCH(QByteArray, toServer);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, logged);
        QCOMPARE(frame.size(), 17);
        connectUp();
        if (!connected)
            m_server->current = SocketState::Connecting;
        // Taken after the state was changed, so the lines its ticks write count as old. The window
        // log is cleared after this call because the same ticks may add lines there.
        const QByteArray before = canLog();
        m_controls->log.clear();

        m_port->arrive(frame);
        QVERIFY(m_port->incoming.isEmpty());
        QCOMPARE(m_controls->txLamps, 1);
        QCOMPARE(m_server->sent, toServer);
        QCOMPARE(m_controls->log, lines);
        QCOMPARE(canLog().mid(before.size()), logged);
    }

    void framesComeWholeAsTheyArrive()
    {
        connectUp();
        const QByteArray data = frameOf(kStart, kDataType, payload());
        // A frame and a half, then the rest: each frame goes once it is whole.
        m_port->arrive(data + data.first(8));
        QCOMPARE(m_server->sent, QByteArray("CAN") + payload());
        // The first call brought 17 + 8 bytes and this one brings the missing 9, which completes
        // the second frame: 34 bytes in all.
        m_port->arrive(data.mid(8));
        QCOMPARE(m_server->sent, (QByteArray("CAN") + payload()).repeated(2));
    }

    void serverChunksReachTheDevice_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::newRow("plain") << false;
        QTest::newRow("loopback") << true;
    }

    void serverChunksReachTheDevice()
    {
        QFETCH(bool, loopback);
        connectUp();
        m_controls->loopbackOn = loopback;
        const QByteArray before = canLog();
        // Only what follows each "CAN" is passed on.
        m_server->receive("noiseCANabcCANCANd\x7D" "f");
        // The pieces are "abc", an empty one and "d}f". One start byte goes in front of all of
        // them, and the second 7D is data. The literals are split because the f would otherwise be
        // read as part of the hex number.
        QCOMPARE(m_port->written, QByteArray("\x7D" "abcd\x7D" "f"));
        // In loopback each piece goes back with its marker, the empty one too, while the text
        // before the first marker is lost.
        QCOMPARE(m_server->sent, loopback ? QByteArray("CANabcCANCANd\x7D" "f") : QByteArray());
        // One flash for the chunk, although it held three messages and writes three lines to the
        // log file.
        QCOMPARE(m_controls->rxLamps, 1);
        QCOMPARE(canLog().mid(before.size()), "RX FROM SERVER:abc\r\nRX FROM SERVER:\r\nRX FROM SERVER:d\x7D" "f\r\n");
    }

    void slowDeviceHoldsTheServerBack()
    {
        connectUp();
        const qint64 limit = RelayFlow::kQueueLimit;
        // With the start byte this queues half the limit plus 1. The second chunk adds as much
        // again, which makes the limit plus 2 and stops the reading from the server.
        m_server->receive("CAN" + QByteArray(limit / 2, 'x'));
        QVERIFY(!m_server->held);
        m_server->receive("CAN" + QByteArray(limit / 2, 'y'));
        QVERIFY(m_server->held);
        QCOMPARE(m_controls->log, QStringList{QString::fromLatin1(TunnelRelay::kDeviceBehindLine)});
        // The device catching up lets the server go on; told once per connection.
        m_port->drain();
        QVERIFY(!m_server->held);
        m_server->receive("CAN" + QByteArray(limit, 'z'));
        QVERIFY(m_server->held);
        QCOMPARE(m_controls->log.size(), 1);
        // Twice the limit in data and one start byte for each of the three chunks. Nothing was
        // dropped while the server was held.
        QCOMPARE(m_port->written.size(), 2 * limit + 3);
    }

    void slowServerHoldsTheDeviceBack()
    {
        connectUp();
        const QByteArray data = frameOf(kStart, kDataType, payload());
        // One byte below the limit, so the 18 bytes of the next message carry the queue past it.
        m_server->unsent = RelayFlow::kQueueLimit - 1;
        m_port->arrive(data);
        QVERIFY(m_port->held);
        // Reading from the server stops together with reading from the device while the server's
        // queue is full.
        QVERIFY(m_server->held);
        // The next frame waits in the port, not lost, until the server reads.
        m_port->arrive(data);
        QCOMPARE(m_port->incoming, data);
        QCOMPARE(m_server->sent.size(), 18);
        // No new bytes arrive here. The relay has to look at the port again by itself once it is
        // released, or the waiting frame would stay there until the next one came.
        m_server->drain();
        QVERIFY(!m_port->held);
        QVERIFY(m_port->incoming.isEmpty());
        QCOMPARE(m_server->sent, (QByteArray("CAN") + payload()).repeated(2));
    }

    void endOfTheConnection_data()
    {
        QTest::addColumn<SocketState>("state");
        QTest::addColumn<QString>("stateText");
        QTest::newRow("peer closed") << SocketState::PeerClosing << QStringLiteral("++REMOTE HOST CLOSED CONNECTION!");
        QTest::newRow("error") << SocketState::Error << QStringLiteral("++TCP/IP-CONNECTION ERROR!");
    }

    void endOfTheConnection()
    {
        QFETCH(SocketState, state);
        QFETCH(QString, stateText);
        connectUp();
        // Set up after connectUp(), so the spy counts the end of this connection and nothing
        // before it.
        QSignalSpy ended(m_relay.get(), &TunnelRelay::socketEnded);
        m_server->current = state;
        // Set in both rows but expected in the signal for Error alone. When the peer closes, the
        // text handed over is empty.
        m_server->error = QStringLiteral("Connection refused");
        m_relay->reportSocketState();

        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(0).toInt(), int(state));
        QCOMPARE(ended.first().at(1).toString(), state == SocketState::Error ? m_server->error : QString());
        QCOMPARE(m_controls->log, (QStringList{stateText, kClosed}));
        QCOMPARE(m_controls->stateLine, QStringLiteral("Status: ") + stateText);
        QVERIFY(!m_port->opened);
        QCOMPARE(m_server->current, SocketState::Closed);
        // The buttons are back to where a new connection can be started.
        QVERIFY(m_controls->connectEnabled);
        QVERIFY(!m_controls->disconnectEnabled);
        // The closed socket is not reported again.
        m_relay->reportSocketState();
        QCOMPARE(m_controls->log.size(), 2);
    }

    void peerClosedClosesThePort()
    {
        connectUp();
        // The state stays at Connected and no tick follows, so the relay has to act on the signal
        // itself.
        Q_EMIT m_server->peerClosed();
        QVERIFY(!m_port->opened);
        QVERIFY(m_controls->connectEnabled);
        QVERIFY(!m_controls->disconnectEnabled);
        // A chunk for a closed port goes nowhere.
        m_server->receive("CANabc");
        QVERIFY(m_port->written.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TunnelRelayTest)
#include "tst_tunnelrelay.moc"
