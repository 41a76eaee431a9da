// The tunnel window driven headless: the device is a pty whose master the
// test holds, the connection data come from a web server and the relay
// server is a TCP server, all on 127.0.0.1. The state timer is stopped and
// ticked by the test, so the window log's sequences are exact.
#include "core/session.h"
#include "windows/form3.h"

#include "support/closedport.h"
#include "support/serviceserver.h"
#include "support/testfiles.h"
#include "support/testwebserver.h"
#include "rxbridge.h"
#include "screenreader.h"
#include "simulateddevice.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The port number passed to open(). init() links the pty under the same number, which is how the
// window finds its device.
constexpr int kCom = 3;
// Eight characters, the shortest connect id that is accepted. It also names the file that the web
// server delivers.
const QString kSerial = QStringLiteral("0F0B1705");
const QString kClosed = QStringLiteral("++TCP/IP-CONNECTION CLOSED!");

// Builds a 17 byte data frame as the device sends it: two header bytes, 14 payload bytes and a
// checksum, which is the low byte of the payload's sum. Sequence 1 starts with 07 1A 2D; its
// payload adds up to 1827, or 0x723, so the checksum is 0x23. Different sequences give different
// payloads, which lets a test notice a lost or swapped frame.
QByteArray dataFrame(quint8 sequence)
{
    QByteArray frame("\x7D\x78", 2);
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        // The cast keeps the low eight bits, so values past 255 wrap: sequence 2 with i = 13 gives
        // 261 and is stored as 5.
        const char byte = char(sequence * 7 + i * 19);
        frame += byte;
        sum += quint8(byte);
    }
    frame += char(sum & 0xFF);
    return frame;
}

// A frame of the same 17 bytes for everything that isn't data. The first two bytes decide how it
// is treated, the last carries a value such as an error number, and the filler between them has no
// meaning for the tests.
QByteArray frameOf(quint8 first, quint8 type, quint8 last = 0)
{
    QByteArray frame(17, '\x11');
    frame[0] = char(first);
    frame[1] = char(type);
    frame[16] = char(last);
    return frame;
}

// The relay server, with waits for its connection and for what it received.
class RelayServer : public ServiceServer {
public:
    // Listens from construction on, so port() can go straight into the connection data.
    RelayServer() { QVERIFY(listen()); }
    // Waits while events are processed, which lets the connection arrive in the meantime. After
    // five seconds without one it returns null, so callers check the result before they use it.
    QTcpSocket *accepted()
    {
        if (!QTest::qWaitFor([this] { return client != nullptr; }, 5000))
            qWarning("the relay server got no connection");
        return client;
    }
    // Returns everything received since the server started, not just what is new. A later call
    // therefore asks for the total, as in unwritableLogIsToldOnce(): first 20 * 18 bytes, then 40
    // * 18. If time runs out it returns what is there and leaves the failure to the caller's
    // comparison.
    QByteArray receivedAtLeast(qsizetype size)
    {
        if (!QTest::qWaitFor([&] { return received.size() >= size; }, 5000))
            qWarning("the relay server got %lld of %lld bytes", qlonglong(received.size()), qlonglong(size));
        return received;
    }
};

// Reads what reached the device.
QByteArray deviceReceived(const Pty &pty, qsizetype size)
{
    // Kept outside the lambda because qWaitFor() calls it repeatedly and a read takes the bytes
    // out of the pty; pieces that arrive separately are joined here.
    QByteArray bytes;
    const bool complete = QTest::qWaitFor([&] {
        char buffer[4096];
        ssize_t n = 0;
        // The master is set to non-blocking in init(), so read() returns -1 when nothing is
        // waiting and the loop ends. A blocking read would stop the event loop, and with it the
        // window that is supposed to send.
        while ((n = ::read(pty.master(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes.size() >= size;
    }, 5000);
    if (!complete)
        qWarning("the device got %lld of %lld bytes", qlonglong(bytes.size()), qlonglong(size));
    return bytes;
}

} // namespace

// Test fixture for Form3. A typical test provides connection data, builds the window, opens it,
// which runs the query, and connects; openAndConnect() does all of this. Socket state changes
// reach the log through tick(), so waiting for a state and reporting it are two separate steps.
class Form3Test : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the run, while the pty linked into it is new for each one.
    QTemporaryDir m_ports;
    std::unique_ptr<QTemporaryDir> m_programDir;
    std::unique_ptr<TestWebServer> m_web;
    // Held by pointer so that a test can take the device away by resetting it.
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Form3> m_window;
    // Counts calls of the window's closed callback; init() sets it back to 0.
    int m_closedCalls = 0;

    template <typename T>
    T *control(const char *name) const
    {
        T *found = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no control %s", name);
        return found;
    }

    QStringList logLines() const
    {
        // Lets pending events run first, so the text includes what they still add to the log.
        QCoreApplication::processEvents();
        QStringList lines = control<QTextEdit>("log")->toPlainText().split(QLatin1Char('\n'));
        // Every line comes after a line break, so the log opens with an empty one.
        if (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        return lines;
    }

    // The tests read the file after the connection has ended, whether by the button, the peer or
    // an error.
    QByteArray canLog() const { return readFile(m_session->programFile(QStringLiteral("CAN_LOG.txt"))); }

    // The web server answers for this one id. A window opened with another id finds no file, which
    // queryWithoutConnectionData() makes use of.
    void setConnectionData(const QByteArray &content, const QString &id = kSerial)
    {
        m_web->setRoute(QStringLiteral("/CAN/%1.dat").arg(id), 200, content);
    }

    void relayTo(quint16 port, bool loopback = false)
    {
        // Seven fields separated by commas: four for the address, then port, baud rate and
        // loopback flag. For port 4000 without loopback this gives "127,0,0,1,4000,38400,0".
        setConnectionData(QByteArray("127,0,0,1,") + QByteArray::number(port) + ",38400," + (loopback ? "1" : "0") + "\r\n");
    }

    // A new window on the session, its state timer in the test's hand.
    void makeWindow()
    {
        m_window = std::make_unique<Form3>(*m_session, [this] { ++m_closedCalls; });
        // A running timer could add state lines between two steps of a test, and exact comparisons
        // of the log would then depend on timing.
        m_window->relay().stateTimer().stop();
    }

    // Does what one beat of the state timer would do: it looks at the socket and logs a state that
    // has changed.
    void tick() { m_window->relay().reportSocketState(); }

    // Watches the socket itself and writes nothing to the log. The matching log line appears with
    // the next tick().
    bool waitForSocket(SocketState state)
    {
        return QTest::qWaitFor([&] { return m_window->relay().socket().state() == state; }, 5000);
    }

    // Leaves six lines in the log: closed, data found, baud rate, closed again from the first
    // tick, the attempt to connect, and connected. Tests that look at later lines therefore start
    // with mid(6).
    void openAndConnect(quint16 relayPort, bool loopback = false)
    {
        // The data must be on the web server before open(), because opening the window runs the
        // query at once.
        relayTo(relayPort, loopback);
        makeWindow();
        m_window->open(kSerial, kCom);
        tick();
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        control<QPushButton>("Command1")->click();
        QVERIFY(waitForSocket(SocketState::Connected));
        tick();
    }

    // "CONNECT!" to a port nobody listens on, before the tick that sees it.
    void connectToRefusingServer()
    {
        // The data themselves are good, so the connect button is enabled and the failure comes
        // from the socket. The log holds five lines when this helper returns, the last being the
        // attempt to connect.
        relayTo(closedLocalPort());
        makeWindow();
        m_window->open(kSerial, kCom);
        tick();
        control<QPushButton>("Command1")->click();
        QVERIFY(waitForSocket(SocketState::Error));
    }

    // Writing to the master end looks to the window like data arriving at its serial port. The
    // comparison makes sure that the bytes were taken in one go.
    void sendFromDevice(const QByteArray &bytes) { QCOMPARE(::write(m_pty->master(), bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size())); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_ports.isValid());
        m_programDir = std::make_unique<QTemporaryDir>();
        m_web = std::make_unique<TestWebServer>();
        // The server has to be running before the settings are filled, as they take its port
        // number.
        QVERIFY(m_web->startHttp());
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->ok());
        QVERIFY(m_pty->linkAs(m_ports.path(), kCom));
        ::fcntl(m_pty->master(), F_SETFL, ::fcntl(m_pty->master(), F_GETFL) | O_NONBLOCK);
        // These settings turn the window's port directory and update server to the test's own, so
        // it reaches neither real serial ports nor another host.
        AppSettings settings;
        settings.ComPortDirectory = m_ports.path();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = m_web->port();
        // A new program directory for each test means that CAN_LOG.txt doesn't exist at the start,
        // which the comparisons of its whole content rely on.
        m_session = std::make_unique<Session>(settings, m_programDir->path());
        m_closedCalls = 0;
    }

    void cleanup()
    {
        // The window goes first, since it works with the session and holds the port and the
        // sockets of the things released after it.
        m_window.reset();
        m_session.reset();
        m_pty.reset();
        m_web.reset();
        m_programDir.reset();
    }

    void reportsAsAWindow_data() { addListeningRows(); }

    // A screen reader meets a window named by its caption, with the controls in it.
    void reportsAsAWindow()
    {
        QFETCH(bool, listening);
        if (listening && !ScreenReader::available())
            QSKIP("this build cannot switch Qt's accessibility on");
        std::optional<ScreenReader> reader;
        if (listening)
            reader.emplace();
        makeWindow();
        // Shown directly and not through open(), so no query runs and no connection data are
        // needed.
        m_window->show();
        verifyReportsAsWindow(m_window.get(), QStringLiteral("CAN-BUS TUNNEL"),
                              m_window->findChild<QGroupBox *>(QStringLiteral("Frame1")));
    }

    void queryFillsTheConnectionData()
    {
        // The blanks after the commas are deliberate: they must not end up in the address, the
        // port or the baud rate.
        setConnectionData("10, 0, 0, 5, 4000, 115200, 1\r\n");
        makeWindow();
        m_window->open(kSerial, kCom);
        // By the time open() returns the query is finished, so its results can be compared without
        // waiting.
        QCOMPARE(m_web->requestedPaths(), QStringList{QStringLiteral("/CAN/0F0B1705.dat")});
        QCOMPARE(control<QLineEdit>("host")->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(control<QLineEdit>("tcpport")->text(), QStringLiteral("4000"));
        QVERIFY(control<QCheckBox>("loopbacktest")->isChecked());
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QVERIFY(!control<QPushButton>("Command3")->isEnabled());
        QCOMPARE(control<QComboBox>("Comboport")->currentText(), QStringLiteral("3"));
        QCOMPARE(control<QLineEdit>("connectid")->text(), kSerial);
        // The baud rate goes to the serial port settings right after the query, before anyone
        // connects.
        QCOMPARE(m_window->relay().port().lineSettings().toText(), QStringLiteral("115200,n,8,1"));
        QVERIFY(!QFile::exists(m_session->programFile(QStringLiteral("connectid.sys"))));

        // The closed state appears twice: the query writes it at its start, and the first tick
        // reports it again. The second tick below finds the same state and adds nothing.
        tick();
        QCOMPARE(logLines(), (QStringList{kClosed, QStringLiteral("++CONNECTIONDATA FOUND!"),
                                          QStringLiteral("++BAUDRATE: 115200"), kClosed}));
        QCOMPARE(control<QLabel>("state")->text(), QStringLiteral("Status: ") + kClosed);
        tick();
        QCOMPARE(logLines().size(), 4);
    }

    // The content is 24 bytes long. In pieces of 6 that makes four, and the three pauses of 150 ms
    // between them add up to 450 ms, time enough for a timer to slip in between if the query let
    // it.
    void stateTimerWaitsForAQueryThatTrickles()
    {
        // The file comes in pieces over nearly half a second; the running
        // state timer's first tick still comes after the query's lines.
        m_web->setTrickleRoute(QStringLiteral("/CAN/0F0B1705.dat"), "10,0,0,5,4000,115200,1\r\n", 6, 150);
        // Built by hand because makeWindow() would stop the timer that this test is about.
        m_window = std::make_unique<Form3>(*m_session, [this] { ++m_closedCalls; });
        m_window->open(kSerial, kCom);
        // The fourth line is the timer's own, so waiting for it means that the timer has ticked
        // after the query.
        QTRY_COMPARE(logLines().size(), 4);
        QCOMPARE(logLines(), (QStringList{kClosed, QStringLiteral("++CONNECTIONDATA FOUND!"),
                                          QStringLiteral("++BAUDRATE: 115200"), kClosed}));
        QCOMPARE(control<QLabel>("state")->text(), QStringLiteral("Status: ") + kClosed);
        // Gives the timer time for further ticks; an unchanged state must not be logged again.
        QTest::qWait(250);
        QCOMPARE(logLines().size(), 4);
        QCOMPARE(control<QLabel>("laststatus")->text(), QStringLiteral("0"));
    }

    void queryWithoutConnectionData()
    {
        // Data exist, but for another id: the file belongs to kSerial and the window asks for
        // "0F0B1706".
        relayTo(1);
        makeWindow();
        m_window->open(QStringLiteral("0F0B1706"), kCom);
        QCOMPARE(logLines(), (QStringList{kClosed, QStringLiteral("++NO CONNECTIONDATA FOUND!")}));
        QVERIFY(!control<QPushButton>("Command1")->isEnabled());
    }

    void connectIdLength_data()
    {
        QTest::addColumn<QString>("connectId");
        QTest::addColumn<bool>("fetched");
        // Seven characters against eight marks the limit. Ids that are too short must not lead to
        // a request at all.
        QTest::newRow("7 characters") << QStringLiteral("0F0B170") << false;
        QTest::newRow("after a firmware update") << QStringLiteral("KJS") << false;
        QTest::newRow("8 characters") << QStringLiteral("0F0B1705") << true;
        QTest::newRow("slash and dots stay in the name") << QStringLiteral("../../x/y") << true;
    }
    void connectIdLength()
    {
        QFETCH(QString, connectId);
        QFETCH(bool, fetched);
        makeWindow();
        m_window->open(connectId, kCom);
        if (!fetched) {
            // The message stands alone, without the closed line that a query begins with, so the
            // length is checked before the query starts.
            QCOMPARE(logLines(), QStringList{QStringLiteral("++CONNECT-ID TO SHORT")});
            QVERIFY(m_web->requestedPaths().isEmpty());
            QVERIFY(!control<QPushButton>("Command1")->isEnabled());
            return;
        }
        QCOMPARE(m_web->requestedPaths().size(), 1);
        const QString path = m_web->requestedPaths().first();
        // The two slashes are those of "/CAN/" itself. The id's own slashes must not reach the
        // path as separators, or the request would point to another directory.
        QVERIFY2(path.startsWith(QLatin1String("/CAN/")) && path.count(QLatin1Char('/')) == 2, qPrintable(path));
    }

    void dataFramesGoToTheRelayServer()
    {
        RelayServer relay;
        openAndConnect(relay.port());
        QVERIFY(relay.accepted());
        const QStringList before = logLines();
        QCOMPARE(before.last(), QStringLiteral("++CONNECTED TO SERVER!"));

        QByteArray frames;
        QByteArray expected;
        for (quint8 sequence = 0; sequence < 3; ++sequence) {
            frames += dataFrame(sequence);
            // On the way to the server the two header bytes are replaced by "CAN": 17 bytes lose 2
            // and gain 3, which makes 18 for each message.
            expected += "CAN" + dataFrame(sequence).mid(2);
        }
        // A wrong checksum is no business of the tool's.
        QByteArray wrongSum = dataFrame(9);
        // The sum is one too high, and the frame is still expected unchanged at the server.
        // Checking it is left to the receiver.
        wrongSum[16] = char(wrongSum.at(16) + 1);
        frames += wrongSum;
        expected += "CAN" + wrongSum.mid(2);
        sendFromDevice(frames);
        QCOMPARE(relay.receivedAtLeast(expected.size()), expected);
        // Relayed frames go into CAN_LOG.txt but not into the window's log, so the lines are the
        // same as before.
        QCOMPARE(logLines(), before);

        control<QPushButton>("Command3")->click();
        const QByteArray log = canLog();
        // The file uses CRLF line ends and stores each frame complete with its header, unlike the
        // message sent to the server.
        QVERIFY(log.startsWith("++TRY TO CONNECT TO SERVER...\r\n++CONNECTED TO SERVER!\r\n"));
        for (quint8 sequence = 0; sequence < 3; ++sequence)
            QVERIFY(log.contains("TX TO SERVER:" + dataFrame(sequence) + "\r\n"));
        QVERIFY(log.contains("TX TO SERVER:" + wrongSum + "\r\n"));
    }

    void framesWithoutConnectionShowInHex()
    {
        // The socket has failed but no tick has reported it yet. In this interval the serial port
        // is still open, so a frame is read that can no longer be sent.
        connectToRefusingServer();
        sendFromDevice(dataFrame(1));
        QTRY_COMPARE(logLines().size(), 6);
        const QString hex = logLines().last();
        // 15 bytes without the header, two digits each and 14 blanks between them: 30 + 14 = 44
        // characters.
        QCOMPARE(hex.size(), 44);
        QCOMPARE(hex.left(8), QStringLiteral("07 1A 2D"));
        // This tick notices the error. It logs it together with the closed state that follows, and
        // the serial port is closed as well.
        tick();
        QCOMPARE(logLines().mid(6), (QStringList{QStringLiteral("++TCP/IP-CONNECTION ERROR!"), kClosed}));
        QVERIFY(canLog().contains("NO TX:" + dataFrame(1) + "\r\n"));
        QVERIFY(!m_window->relay().port().isOpen());
    }

    void reportsAndCommandErrors_data()
    {
        // An empty logLine or canLogLine means that the frame must leave no trace in that place.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QByteArray>("canLogLine");
        QTest::newRow("checksum error") << frameOf(0x7D, 0xF0) << "CKS-ERROR" << QByteArray("CKS-ERROR");
        // The last byte is the error number. Window and file word the same report differently, so
        // they have separate columns.
        QTest::newRow("transmit error") << frameOf(0x7D, 0xC8, 5) << "CAN TX-ERROR CLIENT: 5" << QByteArray("CAN TX-ERROR5");
        QTest::newRow("command error") << frameOf(0x41, 0x42, 0x43)
                                        << QString::fromLatin1("COMMAND-ERROR: " + frameOf(0x41, 0x42, 0x43))
                                        << QByteArray("COMMAND-ERROR:" + frameOf(0x41, 0x42, 0x43));
        // These two frames have just one of the two marks of a data frame, the start byte or the
        // type. Neither is relayed and neither is reported.
        QTest::newRow("unknown type") << frameOf(0x7D, 0x41) << QString() << QByteArray();
        QTest::newRow("data type without start") << frameOf(0x41, 0x78) << QString() << QByteArray();
    }
    void reportsAndCommandErrors()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, logLine);
        QFETCH(QByteArray, canLogLine);
        RelayServer relay;
        openAndConnect(relay.port());
        QVERIFY(relay.accepted());
        const QStringList before = logLines();
        // A data frame behind it shows when the first one has been handled.
        sendFromDevice(frame + dataFrame(2));
        // Frames are handled in the order in which they arrive. Once the 18 bytes of the data
        // frame are at the server, the frame before it has been dealt with, and a missing line is
        // really missing.
        relay.receivedAtLeast(18);
        QStringList expected = before;
        if (!logLine.isEmpty())
            expected << logLine;
        QCOMPARE(logLines(), expected);
        control<QPushButton>("Command3")->click();
        const QByteArray log = canLog();
        // The report has to stand directly before the relayed frame. For a silent frame the
        // relayed one follows the connect line at once, which shows that nothing was written in
        // between.
        if (!canLogLine.isEmpty())
            QVERIFY(log.contains("\r\n" + canLogLine + "\r\nTX TO SERVER:"));
        else
            QVERIFY(log.contains("++CONNECTED TO SERVER!\r\nTX TO SERVER:"));
    }

    void relayChunksReachTheDeviceAndLoopBack()
    {
        RelayServer relay;
        openAndConnect(relay.port(), true);
        QVERIFY(control<QCheckBox>("loopbacktest")->isChecked());
        QTcpSocket *server = relay.accepted();
        QVERIFY(server);
        // Without its header a frame is 15 bytes long, the part that both directions carry
        // unchanged.
        const QByteArray first = dataFrame(4).mid(2);
        const QByteArray second = dataFrame(5).mid(2);
        // Both messages go out in one write, so the window has to split the stream itself and
        // cannot count on one message per read.
        server->write("CAN" + first + "CAN" + second);
        // 31 bytes are one 0x7D and twice 15. The start byte stands before the first chunk and is
        // not repeated before the second.
        const QByteArray atDevice = deviceReceived(*m_pty, 31);
        QCOMPARE(atDevice, "\x7D" + first + second);
        // With loopback on, the server gets its own two messages back, again with "CAN" in front:
        // 2 * 18 = 36 bytes.
        QCOMPARE(relay.receivedAtLeast(36), "CAN" + first + "CAN" + second);

        control<QPushButton>("Command3")->click();
        QVERIFY(canLog().contains("RX FROM SERVER:" + first + "\r\nRX FROM SERVER:" + second + "\r\n"));
    }

    void peerClosedEndsTheConnection()
    {
        RelayServer relay;
        openAndConnect(relay.port());
        QTcpSocket *server = relay.accepted();
        QVERIFY(server);
        server->disconnectFromHost();
        // The buttons and the serial port must already have changed when this state is reached,
        // before a tick reports it.
        QVERIFY(waitForSocket(SocketState::PeerClosing));
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QVERIFY(!control<QPushButton>("Command3")->isEnabled());
        QVERIFY(!m_window->relay().port().isOpen());
        // Two ticks, because the two states are reported one after the other: first that the
        // remote host closed, then that the connection is closed.
        tick();
        tick();
        QCOMPARE(logLines(), (QStringList{kClosed, QStringLiteral("++CONNECTIONDATA FOUND!"),
                                          QStringLiteral("++BAUDRATE: 38400"), kClosed,
                                          QStringLiteral("++TRY TO CONNECT TO SERVER..."),
                                          QStringLiteral("++CONNECTED TO SERVER!"),
                                          QStringLiteral("++REMOTE HOST CLOSED CONNECTION!"), kClosed}));
        QCOMPARE(m_window->relay().lastStatus(), 0);
        // The closed state is shown in the window but not written to the file, which ends with the
        // line about the remote host.
        QCOMPARE(canLog(), QByteArray("++TRY TO CONNECT TO SERVER...\r\n++CONNECTED TO SERVER!\r\n"
                                      "++REMOTE HOST CLOSED CONNECTION!\r\n"));
    }

    void refusedConnection()
    {
        connectToRefusingServer();
        tick();
        tick();
        // The first four lines belong to query and first tick and are skipped. The second tick
        // adds nothing that isn't listed here.
        QCOMPARE(logLines().mid(4), (QStringList{QStringLiteral("++TRY TO CONNECT TO SERVER..."),
                                                 QStringLiteral("++TCP/IP-CONNECTION ERROR!"), kClosed}));
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QVERIFY(!m_window->relay().port().isOpen());
        QCOMPARE(canLog(), QByteArray("++TRY TO CONNECT TO SERVER...\r\n++TCP/IP-CONNECTION ERROR!\r\n"));
    }

    void disconnectAndConnectAgainAppend()
    {
        RelayServer relay;
        openAndConnect(relay.port());
        control<QPushButton>("Command3")->click();
        tick();
        // Disconnecting by the button and the tick after it leave two closed lines between them.
        QCOMPARE(logLines().mid(6), (QStringList{kClosed, kClosed}));
        // The second connection's lines follow the first's in the same file.
        control<QPushButton>("Command1")->click();
        QVERIFY(waitForSocket(SocketState::Connected));
        tick();
        control<QPushButton>("Command3")->click();
        // The file is opened for appending, so connecting again keeps the earlier lines.
        QCOMPARE(canLog(), QByteArray("++TRY TO CONNECT TO SERVER...\r\n++CONNECTED TO SERVER!\r\n"
                                      "++TRY TO CONNECT TO SERVER...\r\n++CONNECTED TO SERVER!\r\n"));
    }

    void closedWindowReleasesTheLogFile()
    {
        RelayServer relay;
        openAndConnect(relay.port());
        // The window is closed while still connected, without using the disconnect button, so
        // closing alone has to release the port and the log file.
        m_window->close();
        QCOMPARE(m_closedCalls, 1);
        m_window.reset();

        RelayServer second;
        // A new window on the same session must be able to open both again. The count of 2 below
        // shows that it also appended to the same file.
        openAndConnect(second.port());
        QVERIFY(m_window->relay().port().isOpen());
        control<QPushButton>("Command3")->click();
        QCOMPARE(canLog().count("++TRY TO CONNECT TO SERVER..."), 2);
    }

    void uncaughtErrorsBecomeLogLines_data()
    {
        QTest::addColumn<QByteArray>("connectionData");
        // An empty value leaves the port field as the query filled it.
        QTest::addColumn<QString>("tcpPort");
        QTest::addColumn<bool>("portPresent");
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("tcpport no number") << QByteArray("127,0,0,1,4000,38400,0") << "4x" << true << "++";
        QTest::newRow("tunnel port missing") << QByteArray("127,0,0,1,4000,38400,0") << "" << false << "++COMPORT 3";
        // This row and the next two are decided by the query already; the test returns before it
        // clicks the connect button, so they need no expected start.
        QTest::newRow("six fields") << QByteArray("127,0,0,1,4000,38400") << "" << true << "";
        QTest::newRow("loopback 2") << QByteArray("127,0,0,1,4000,38400,2") << "" << true << "";
        QTest::newRow("baud the port cannot take") << QByteArray("127,0,0,1,4000,fast,0") << "" << true << "";
    }
    void uncaughtErrorsBecomeLogLines()
    {
        QFETCH(QByteArray, connectionData);
        QFETCH(QString, tcpPort);
        QFETCH(bool, portPresent);
        QFETCH(QString, expectedStart);
        setConnectionData(connectionData);
        // Destroying the pty takes the device away before the window tries to open it. The query
        // doesn't need the device and still succeeds.
        if (!portPresent)
            m_pty.reset();
        makeWindow();
        m_window->open(kSerial, kCom);
        const QStringList afterQuery = logLines();
        if (!control<QPushButton>("Command1")->isEnabled()) {
            // The file could not be used: said in the log, no connect possible.
            QCOMPARE(afterQuery.size(), 3);
            QCOMPARE(afterQuery.last(), QStringLiteral("++NO CONNECTIONDATA FOUND!"));
            return;
        }
        // A flag other than 1 doesn't make the data unusable. A good query leaves three lines,
        // here there is a fourth, and the loopback box stays off.
        if (connectionData.endsWith(",2")) {
            QCOMPARE(afterQuery.size(), 4);
            QVERIFY(!control<QCheckBox>("loopbacktest")->isChecked());
            return;
        }
        if (!tcpPort.isEmpty())
            control<QLineEdit>("tcpport")->setText(tcpPort);
        control<QPushButton>("Command1")->click();
        const QStringList lines = logLines();
        // Exactly one new line: the failure comes before the attempt to connect is logged. For the
        // same reason the socket is still closed and CAN_LOG.txt has not been created.
        QCOMPARE(lines.size(), afterQuery.size() + 1);
        QVERIFY2(lines.last().startsWith(expectedStart), qPrintable(lines.last()));
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QVERIFY(!control<QPushButton>("Command3")->isEnabled());
        QCOMPARE(m_window->relay().socket().state(), SocketState::Closed);
        QVERIFY(!QFile::exists(m_session->programFile(QStringLiteral("CAN_LOG.txt"))));
    }

    void unusableBaudRateKeepsConnectDisabled()
    {
        // A first query with good data enables CONNECT!; a second whose
        // speed the port cannot take must not leave it enabled at the old speed.
        relayTo(4000);
        makeWindow();
        m_window->open(kSerial, kCom);
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        setConnectionData("127,0,0,1,4000,115200x,0\r\n");
        control<QPushButton>("Command4")->click();
        QVERIFY(!control<QPushButton>("Command1")->isEnabled());
        // The first query left three lines. The second adds its own three, with the text that
        // could not be used as a baud rate quoted in one of them.
        QCOMPARE(logLines().mid(3), (QStringList{kClosed, QStringLiteral("++INVALID BAUDRATE: 115200x"),
                                                 QStringLiteral("++NO CONNECTIONDATA FOUND!")}));
        QCOMPARE(m_window->relay().port().lineSettings().toText(), QStringLiteral("38400,n,8,1"));
    }

    void unwritableLogIsToldOnce()
    {
        // A Linux device that reports a full disk on every write. Linked under the log's name, it
        // stands for a log that cannot be kept.
        QVERIFY(QFile::exists(QStringLiteral("/dev/full")));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), m_session->programFile(QStringLiteral("CAN_LOG.txt"))));
        RelayServer relay;
        openAndConnect(relay.port());
        QVERIFY(relay.accepted());
        QByteArray frames;
        for (quint8 sequence = 0; sequence < 20; ++sequence)
            frames += dataFrame(sequence);
        sendFromDevice(frames);
        // All 20 frames arrive although none can be logged: a problem with the file must not hold
        // up the relay.
        QCOMPARE(relay.receivedAtLeast(20 * 18).size(), 20 * 18);
        tick();
        // A second batch gives the window another 20 occasions to complain, and yet the log may
        // name the file in one line only. The server's total is now 40 * 18 = 720 bytes.
        sendFromDevice(frames);
        QCOMPARE(relay.receivedAtLeast(40 * 18).size(), 40 * 18);
        tick();
        const QStringList problems = logLines().filter(QStringLiteral("CAN_LOG.txt"));
        QCOMPARE(problems.size(), 1);
    }

    void linkedLogIsRefusedAndTheRelayGoesOn()
    {
        const QString target = m_programDir->filePath(QStringLiteral("elsewhere.txt"));
        // Opening and dropping the temporary QFile creates an empty file, so that the link has an
        // existing target.
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(target, m_session->programFile(QStringLiteral("CAN_LOG.txt"))));
        RelayServer relay;
        openAndConnect(relay.port());
        QVERIFY(relay.accepted());
        sendFromDevice(dataFrame(1) + dataFrame(2));
        QCOMPARE(relay.receivedAtLeast(36).size(), 36);
        tick();
        control<QPushButton>("Command3")->click();
        const QStringList problems = logLines().filter(QStringLiteral("CAN_LOG.txt"));
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().startsWith(QStringLiteral("++CAN_LOG.txt: ")), qPrintable(problems.first()));
        // Nothing was written through the link, and the link itself is still there: it is refused,
        // not replaced by a new file.
        QCOMPARE(QFileInfo(target).size(), 0);
        QVERIFY(QFileInfo(m_session->programFile(QStringLiteral("CAN_LOG.txt"))).isSymLink());
    }

    void simulatedDeviceThroughTheWindow()
    {
        // The simulator's own numbered frames, a checksum error report every
        // tenth: frames 1 to 60 hold data frames 0 to 53 and six reports.
        const int simulatorCom = 5;
        const QString record = m_programDir->filePath(QStringLiteral("device-heard.bin"));
        // 60 frames with a report at every tenth make 6 reports and 54 data frames. The simulator
        // has port number 5, as init() has already linked the pty under 3.
        auto device = SimulatedDevice::started(m_ports.path(), simulatorCom,
                                               {"--tunnel", "--tunnel-frames", "60", "--tunnel-cks-every", "10",
                                                "--tunnel-record", record});
        QVERIFY(device && device->running());
        RelayServer relay;
        relayTo(relay.port());
        makeWindow();
        m_window->open(kSerial, simulatorCom);
        tick();
        control<QPushButton>("Command1")->click();
        QVERIFY(waitForSocket(SocketState::Connected));
        QVERIFY(relay.accepted());
        // The sixth report is frame 60, the last one. When it is in the log, the window has read
        // the complete series.
        QTRY_COMPARE(logLines().count(QStringLiteral("CKS-ERROR")), 6);

        // Frames the port read before the socket was up went nowhere but
        // CAN_LOG.txt ("NO TX:"); every other one reached the server, in order.
        const QByteArray first = dataFrame(1).mid(2);
        const QByteArray second = dataFrame(2).mid(2);
        relay.send("CAN" + first + "CAN" + second);
        QByteArray heard;
        QVERIFY(QTest::qWaitFor([&] {
            // The simulator writes what it hears into a file of its own, so the file is read again
            // until the 31 bytes are there.
            heard = readFile(record);
            return heard.size() >= 31;
        }, 5000));
        QCOMPARE(heard, "\x7D" + first + second);
        control<QPushButton>("Command3")->click();

        // How many frames came too early depends on timing, so the number is taken from the file.
        // With 2 of them, for example, 52 messages or 936 bytes are expected, and the first one
        // carries number 2.
        const qsizetype notSent = canLog().count("NO TX:");
        const QByteArray received = relay.receivedAtLeast((54 - notSent) * 18);
        QCOMPARE(received.size(), (54 - notSent) * 18);
        for (qsizetype i = 0; i < received.size() / 18; ++i) {
            const QByteArray message = received.mid(i * 18, 18);
            QVERIFY(message.startsWith("CAN"));
            // The simulator puts its frame number into the first four payload bytes, behind "CAN".
            // The unsent frames are the earliest, so message i must have number notSent + i; a gap
            // or a swap would break the series.
            QCOMPARE(qFromBigEndian<quint32>(message.constData() + 3), quint32(notSent + i));
            int sum = 0;
            // Bytes 3 to 16 are the 14 payload bytes and byte 17 is the checksum over them.
            for (int k = 3; k < 17; ++k)
                sum += quint8(message.at(k));
            QCOMPARE(quint8(message.at(17)), quint8(sum));
        }
        // Each data frame leaves one line in the file, sent or not sent, so the two counts add up
        // to 54.
        QCOMPARE(canLog().count("TX TO SERVER:") + notSent, 54);
        QCOMPARE(canLog().count("CKS-ERROR"), 6);
    }

    void lampsLightAndGoOut()
    {
        RelayServer relay;
        openAndConnect(relay.port());
        QTcpSocket *server = relay.accepted();
        QVERIFY(server);
        // Both lamps have to be out first, or a lamp still lit from connecting would pass for the
        // reaction to the frame. isHidden() looks at the widget's own state and doesn't depend on
        // the window being visible.
        QTRY_VERIFY(control<QWidget>("tx1")->isHidden() && control<QWidget>("rx1")->isHidden());
        sendFromDevice(dataFrame(1));
        // A frame from the device lights the tx pair, a message from the server the rx pair. The
        // lamps go out again by themselves, so the test waits for both changes.
        QTRY_VERIFY(!control<QWidget>("tx1")->isHidden());
        QVERIFY(!control<QLabel>("tx2")->isHidden());
        QTRY_VERIFY(control<QWidget>("tx1")->isHidden());
        server->write("CAN" + dataFrame(2).mid(2));
        QTRY_VERIFY(!control<QWidget>("rx1")->isHidden());
        QTRY_VERIFY(control<QLabel>("rx2")->isHidden());
    }
};

// As in the other window test, main() comes from this macro with a QApplication, and the moc
// output is included for the class defined above.
QTEST_MAIN(Form3Test)
#include "tst_form3.moc"
