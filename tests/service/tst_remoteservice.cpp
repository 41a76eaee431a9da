// "REMOTE" with real peers: the connection data from a local web server, a
// service server listening on 127.0.0.1, and the device simulator's text
// console on a pseudo-terminal. What each peer received is compared byte
// for byte, the terminal text whole where the order is fixed.
#include "platform/handlergate.h"
#include "platform/secretstore.h"
#include "service/remoteservice.h"
#include "support/closedport.h"
#include "support/floodtext.h"
#include "support/serviceserver.h"
#include "support/testwebserver.h"
#include "terminalfixture.h"
#include "rxbridge.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int kWaitMs = TerminalFixture::kWaitMs;
const QString kBanner = TerminalFixture::kBanner;
// Built from the device's serial number, which the image file and the mail subjects elsewhere in
// the tests carry too. noConnectionData checks that "REMOTE" requests this path and no other.
const QString kDataPath = QStringLiteral("/CAN/R_0F0B1705.dat");
// start() has written all of this by the time it returns: connectRemote compares the text straight
// after the call, without waiting. The state texts follow later, from the timer that watches the
// socket.
const QString kFoundLines = QStringLiteral("\r\n++CONNECTIONDATA FOUND!\r\n++BAUDRATE: 115200\r\n\r\n++TRY TO CONNECT TO SERVER...");
const QString kNotFoundLine = QStringLiteral("\r\n++NO CONNECTIONDATA FOUND!");
const QString kConnectedLine = QStringLiteral("\r\n++CONNECTED TO SERVER!");
const QString kClosedLine = QStringLiteral("\r\n++REMOTE HOST CLOSED CONNECTION!");
const QString kErrorLine = QStringLiteral("\r\n++TCP/IP-CONNECTION ERROR!");
const QString kDroppedLine = QStringLiteral("\r\n++TERMINAL CLOSED - DATA FROM SERVER DROPPED!");
// The same words appear in the terminal with "\r\n" in front and no line end. Towards the server
// they start at once and end with a single CR, so the two forms cannot share a constant.
const QByteArray kSendEepromAck = "++SEND DEVICE EEPROM TO SERVER...\r";
const QByteArray kGetEepromAck = "++DOWNLOAD DEVICE EEPROM...\r";
// Starts with the device's echo of the line and ends in the prompt without a line end. The next
// answer therefore follows directly: after "ver" and "abc" the server holds this text plus
// unknownLineAnswer("abc").
const QByteArray kVersionAnswer = "ver\r\nZEL_KORVA FW V166\r\nZK> ";
// The state texts a client socket goes through on its way to a server.
const QStringList kConnectingStates{"++SOLVE IP...", "++REMOTE IP SOLVED!", "++CONNECTING TO SERVER...",
                                    "++CONNECTED TO SERVER!"};

} // namespace

// Drives the tool through its public parts and looks at four places: the terminal text, the bytes
// the service server received, the bytes the device recorded and the hidden status fields. Most
// tests call openTerminal and then connectRemote, in that order, because "REMOTE" reads its
// connection data through the channel that openTerminal builds. The web server lives for the whole
// run, while device, channel and service server are made per test and dropped in cleanup.
class RemoteServiceTest : public QObject {
    Q_OBJECT
private:
    TerminalFixture m_fixture;
    // Started once for the class, so its routes and its list of requested paths outlive a test.
    // init resets the one route that matters, and noConnectionData looks only at the paths added
    // since its own start.
    TestWebServer m_web;
    // Null until connectRemote makes one, so its received bytes and its connection count start
    // from nothing in each test that uses it. A test that needs a special listen queue makes its
    // own server instead.
    std::unique_ptr<ServiceServer> m_service;

    // The device on COM 3, a session connected to it, its terminal open;
    // the connection data from `httpPort` (0: the test's web server).
    void openTerminal(int httpPort = 0)
    {
        // The order is fixed: the device must exist before the terminal opens its port, and the
        // settings have to be complete when makeChannel gets them.
        QVERIFY(m_fixture.startDevice());
        AppSettings settings = m_fixture.settings();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = httpPort ? httpPort : m_web.port();
        m_fixture.makeChannel(settings);
        QVERIFY(terminal().open());
    }

    // Replaces the 404 from init. Has to be called before remote().start(), which fetches the data
    // during the call.
    void serveConnectionData(quint16 port) { m_web.setRoute(kDataPath, 200, serviceConnectionData(port)); }

    // "REMOTE" against a listening service server, until the tool is connected.
    void connectRemote()
    {
        // The port is known only after listen(), so the connection data can be published only
        // then, and start() has to come last.
        m_service = std::make_unique<ServiceServer>();
        QVERIFY(m_service->listen());
        serveConnectionData(m_service->port());
        remote().start();
        QCOMPARE(terminal().text(), kBanner + kFoundLines);
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(kConnectedLine), kWaitMs);
        // A separate wait, because the system completes a TCP handshake before the server's
        // program accepts the connection. The tool can report itself connected while `client` is
        // still null.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->client, kWaitMs);
    }

    // These accessors ask the fixture on every call and keep nothing, since each test has its own
    // channel and cleanup takes it away.
    Terminal &terminal() { return m_fixture.terminal(); }
    RemoteService &remote() { return m_fixture.channel().remote(); }
    ByteConnection &socket() { return m_fixture.channel().serviceSocket(); }
    QByteArray recorded() const { return m_fixture.recorded(); }
    HiddenFields &fields() { return m_fixture.session().fields; }
    // The history of what the screen was told, not the present state: {true} after a start without
    // usable data, {false} while connected, {false, true} once a connection has ended or failed.
    QList<bool> remoteEnabled() { return m_fixture.screen().remoteEnabled; }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_web.startHttp()); }

    // Without this a test would find the connection data of the one before it, pointing to a
    // service server that is gone.
    void init() { m_web.setRoute(kDataPath, 404, {}); }

    void cleanup()
    {
        // The tool goes first, so that the end of the service server does not reach a channel
        // whose watcher is still running. Resetting an empty m_service does nothing, which covers
        // the tests without connectRemote.
        m_fixture.reset();
        m_service.reset();
    }

    void noConnectionData_data()
    {
        // A usable reply has six comma-separated fields: four for the address, then the port, then
        // the baud rate. Each row spoils one thing and has to end in the same "no data" result.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("serverDown");
        // Six fields as well, and a port that is a number, but the first field is "<html>127" and
        // the last one carries the closing tag.
        QTest::newRow("web page") << 200 << QByteArray("<html>127,0,0,1,4000,115200</html>") << false;
        // The body alone would be usable, so this row shows that the status code decides before
        // the text is looked at.
        QTest::newRow("missing file") << 404 << QByteArray("127,0,0,1,4000,115200") << false;
        QTest::newRow("empty reply") << 200 << QByteArray() << false;
        QTest::newRow("five fields") << 200 << QByteArray("127,0,0,1,4000") << false;
        QTest::newRow("port no number") << 200 << QByteArray("127,0,0,1,port,115200") << false;
        QTest::newRow("update server down") << 200 << QByteArray("127,0,0,1,4000,115200") << true;
    }

    void noConnectionData()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, serverDown);
        m_web.setRoute(kDataPath, status, reply);
        int httpPort = 0;
        TestWebServer down;
        if (serverDown) {
            // Listening once makes the system assign a port; after close() nobody answers on it.
            // The object stays in scope, but its port is free from here on.
            QVERIFY(down.startHttp());
            httpPort = down.port();
            down.close();
        }
        openTerminal(httpPort);
        // Taken after the terminal is open, so the comparison at the end covers the requests of
        // start() alone.
        const QStringList pathsBefore = m_web.requestedPaths();
        remote().start();
        QCOMPARE(terminal().text(), kBanner + kNotFoundLine);
        QCOMPARE(remoteEnabled(), QList<bool>{true});
        // State 0 and a stopped timer show that the socket was not touched. `laststatus` still has
        // its starting value 500, which the first tick of the timer would have replaced.
        QCOMPARE(socket().stateNumber(), 0);
        QVERIFY(!remote().stateTimerRunning());
        QCOMPARE(fields().laststatus, QStringLiteral("500"));
        // With the update server down the request went to the closed port, so m_web has nothing to
        // show for it.
        if (!serverDown)
            QCOMPARE(m_web.requestedPaths().mid(pathsBefore.size()), QStringList{kDataPath});
    }

    void connectsAndRelaysBothWays()
    {
        openTerminal();
        connectRemote();
        // The first tick reports whatever the state is (`laststatus` starts
        // at 500); each later change once, in the order the socket went.
        const QStringList reported = terminal().text().mid(kBanner.size() + kFoundLines.size()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY2(!reported.isEmpty(), qPrintable(terminal().text()));
        qsizetype last = -1;
        for (const QString &line : reported) {
            // The timer can miss short states, so gaps are allowed but steps back and repeats are
            // not. Lines with the indexes 1 and 3 pass (1 > -1, 3 > 1); a second "++CONNECTED TO
            // SERVER!" fails on 3 > 3, and an unknown line gives -1, which is not above the
            // starting value either.
            const qsizetype index = kConnectingStates.indexOf(line);
            QVERIFY2(index > last, qPrintable(reported.join(u'|')));
            last = index;
        }
        // The socket's state number as text. The tests meet 6 while connecting, 7 when connected,
        // 8 after the server closed and 9 after an error.
        QCOMPARE(fields().laststatus, QStringLiteral("7"));
        QCOMPARE(remoteEnabled(), QList<bool>{false});
        QCOMPARE(m_service->client->peerAddress(), QHostAddress(QHostAddress::LocalHost));

        // Server to device unchanged and unseen; the answer to both.
        const QString before = terminal().text();
        m_service->send("ver\r");
        const QByteArray answer = kVersionAnswer;
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, answer, kWaitMs);
        // No wait is needed: the answer that has just been compared exists only because the device
        // took the line.
        QCOMPARE(recorded(), QByteArray("ver\r"));
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), before + QString::fromLatin1(answer), kWaitMs);

        // The input line's lines reach the server as the device answers them.
        m_fixture.typeLine(QStringLiteral("abc"));
        // `received` grows over the whole connection, so the expected text is the first answer
        // plus the new one.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, answer + unknownLineAnswer("abc"), kWaitMs);
        QCOMPARE(recorded(), QByteArray("ver\rabc\r"));
    }

    // The recognition alone, without peers.
    void commandOfAChunk_data()
    {
        // A command counts only when the chunk begins with it, in capitals and complete. What
        // follows it does not matter, so of two commands in one chunk the first one wins.
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<RemoteCommand>("command");
        QTest::newRow("SENDEEPROM") << QByteArray("SENDEEPROM") << RemoteCommand::SendEeprom;
        QTest::newRow("SENDEEPROM and CR") << QByteArray("SENDEEPROM\r") << RemoteCommand::SendEeprom;
        QTest::newRow("SENDEEPROM and more") << QByteArray("SENDEEPROMGETEEPROM") << RemoteCommand::SendEeprom;
        QTest::newRow("GETEEPROM") << QByteArray("GETEEPROM") << RemoteCommand::GetEeprom;
        QTest::newRow("GETEEPROM and lines") << QByteArray("GETEEPROM\rver\r") << RemoteCommand::GetEeprom;
        QTest::newRow("GETEEPROM and SENDEEPROM") << QByteArray("GETEEPROMSENDEEPROM") << RemoteCommand::GetEeprom;
        QTest::newRow("empty") << QByteArray() << RemoteCommand::Device;
        QTest::newRow("start of SENDEEPROM") << QByteArray("SENDEEPRO") << RemoteCommand::Device;
        QTest::newRow("start of GETEEPROM") << QByteArray("GETEEPRO") << RemoteCommand::Device;
        QTest::newRow("blank before it") << QByteArray(" SENDEEPROM") << RemoteCommand::Device;
        QTest::newRow("line end before it") << QByteArray("\r\nGETEEPROM") << RemoteCommand::Device;
        QTest::newRow("text before it") << QByteArray("xSENDEEPROM\r") << RemoteCommand::Device;
        QTest::newRow("lower case") << QByteArray("geteeprom") << RemoteCommand::Device;
        QTest::newRow("mixed case") << QByteArray("SendEeprom") << RemoteCommand::Device;
        // The length is given because the constructor without it stops at the first NUL and would
        // yield an empty chunk: one NUL and ten letters make 11.
        QTest::newRow("NUL before it") << QByteArray("\0SENDEEPROM", 11) << RemoteCommand::Device;
        QTest::newRow("device text") << QByteArray("ver\r") << RemoteCommand::Device;
    }
    void commandOfAChunk()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(RemoteCommand, command);
        QCOMPARE(remoteCommand(chunk), command);
    }

    void remoteCommands_data()
    {
        // `shown` is what the terminal gains, `acknowledged` what the tool itself answers the
        // server, `toDevice` what the device receives. An empty `toDevice` marks the rows in which
        // the tool keeps the chunk.
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("acknowledged");
        QTest::addColumn<QByteArray>("toDevice");

        const QString sendLine = QStringLiteral("\r\n++SEND DEVICE EEPROM TO SERVER...");
        const QString getLine = QStringLiteral("\r\n++DOWNLOAD DEVICE EEPROM...");
        // Without a mail account the mail fails; the acknowledgement goes all the same.
        QTest::newRow("SENDEEPROM and CR") << QByteArray("SENDEEPROM\r") << sendLine << kSendEepromAck << QByteArray();
        QTest::newRow("SENDEEPROM and more") << QByteArray("SENDEEPROMXYZ") << sendLine << kSendEepromAck << QByteArray();
        QTest::newRow("GETEEPROM") << QByteArray("GETEEPROM") << getLine << kGetEepromAck << QByteArray();
        // The "ver" after the command is swallowed with it. If it were passed on, the device would
        // record it and its answer would turn up at the server.
        QTest::newRow("GETEEPROM takes the whole chunk") << QByteArray("GETEEPROM\rver\r") << getLine << kGetEepromAck << QByteArray();
        // One character in front turns the command into plain device input: no acknowledgement,
        // and the device answers that it does not know the line.
        QTest::newRow("text before the command")
            << QByteArray("xSENDEEPROM\r") << QString::fromLatin1(unknownLineAnswer("xSENDEEPROM")) << QByteArray()
            << QByteArray("xSENDEEPROM\r");
        QTest::newRow("lower case") << QByteArray("geteeprom\r") << QString::fromLatin1(unknownLineAnswer("geteeprom"))
                                    << QByteArray() << QByteArray("geteeprom\r");
    }

    void remoteCommands()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, shown);
        QFETCH(QByteArray, acknowledged);
        QFETCH(QByteArray, toDevice);
        openTerminal();
        connectRemote();
        const QString before = terminal().text();
        m_service->send(chunk);
        // What the device answers goes to the server too.
        const QByteArray answered = toDevice.isEmpty() ? acknowledged : shown.toLatin1();
        // For "GETEEPROM" this is the tool's acknowledgement, for "xSENDEEPROM\r" the device's own
        // answer, which the terminal shows in the same words.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, answered, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), before + shown, kWaitMs);
        // A line after it shows that nothing else reached the device.
        m_service->send("z\r");
        // Bytes on one connection keep their order, so anything passed on from the chunk would
        // stand in front of the "z": a leaked "ver" would give "ver\rz\r".
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), toDevice + "z\r", kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, answered + unknownLineAnswer("z"), kWaitMs);
        QCOMPARE(terminal().text(), before + shown + QString::fromLatin1(unknownLineAnswer("z")));
    }

    void splitCommandGoesToTheDevice()
    {
        openTerminal();
        connectRemote();
        m_service->send("SENDEE");
        // The wait keeps the halves apart. Sent back to back they could arrive as one chunk, which
        // would begin with the whole command and be taken as one. As it is, each chunk is judged
        // alone and nothing is held back in the hope of a second half.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QByteArray("SENDEE"), kWaitMs);
        m_service->send("PROM\r");
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QByteArray("SENDEEPROM\r"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, unknownLineAnswer("SENDEEPROM"), kWaitMs);
        QVERIFY(!terminal().text().contains(QStringLiteral("++SEND DEVICE EEPROM")));
    }

    void serverClosingIsReportedAndRemoteStartsOver()
    {
        openTerminal();
        connectRemote();
        m_service->client->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(kClosedLine), kWaitMs);
        QCOMPARE(remoteEnabled(), (QList<bool>{false, true}));
        QCOMPARE(fields().laststatus, QStringLiteral("8"));
        // The watcher closes nothing: the socket stays as the server left it.
        const QString closedText = terminal().text();
        // Time for the timer, which is still running, to tick again. The unchanged text afterwards
        // shows that a state is reported when it changes and not on each tick.
        QTest::qWait(200);
        QCOMPARE(socket().stateNumber(), 8);
        QCOMPARE(terminal().text(), closedText);
        QVERIFY(remote().stateTimerRunning());

        // "REMOTE" again closes the old socket and connects anew.
        remote().start();
        QCOMPARE(terminal().text(), closedText + kFoundLines);
        // The count covers the life of the server object: the connection from connectRemote and
        // the new one.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->connections, 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(kConnectedLine), kWaitMs);
        m_service->send("ver\r");
        // The first connection carried no device output, so the answer stands alone in `received`.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, kVersionAnswer, kWaitMs);
    }

    void refusedConnectionIsAnError()
    {
        openTerminal();
        // Borrows a free port from the system and gives it back, so that the address in the
        // connection data is valid but the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        serveConnectionData(port);
        remote().start();
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(kErrorLine), kWaitMs);
        QCOMPARE(remoteEnabled(), (QList<bool>{false, true}));
        QCOMPARE(fields().laststatus, QStringLiteral("9"));
        // Only the beginning is compared: which state texts come between it and the error line
        // depends on what the timer caught.
        QVERIFY(terminal().text().startsWith(kBanner + kFoundLines));
    }

    void deviceOutputWhileConnectingStaysInTheTerminal()
    {
        // A listen queue of one, filled and not accepted: the tool's
        // connection attempt waits in state 6 until the queue has room.
        ServiceServer service;
        QVERIFY(service.listen(0));
        // Qt stops taking connections out of the system's queue, but the queue itself goes on
        // filling.
        service.server().pauseAccepting();
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, service.port());
        // Succeeds although nobody accepts, since the system does the handshake. From here the
        // filler holds the one place in the queue.
        QVERIFY(filler.waitForConnected(kWaitMs));
        openTerminal();
        serveConnectionData(service.port());
        remote().start();
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QStringLiteral("\r\n++CONNECTING TO SERVER...")), kWaitMs);

        m_fixture.typeLine(QStringLiteral("ver"));
        const QByteArray answer = kVersionAnswer;
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QString::fromLatin1(answer)), kWaitMs);
        // Checked after the answer is in the terminal: the device's output came while the
        // connection was still pending, which is the case under test.
        QCOMPARE(socket().stateNumber(), 6);

        service.server().resumeAccepting();
        // Longer than the other waits, because the system repeats an unanswered connection request
        // at growing intervals and may be in a long pause when the queue gets room.
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(kConnectedLine), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(service.connections, 2, kWaitMs);
        // The filler is accepted first and counts as connection one. This makes sure that `client`
        // is now the tool's connection and not the filler.
        QVERIFY(service.client->peerPort() != filler.localPort());
        // Only output from now on reaches the server.
        m_fixture.typeLine(QStringLiteral("z"));
        // The answer to "ver" is missing here on purpose: output from before the connection is not
        // kept for the server.
        QTRY_COMPARE_WITH_TIMEOUT(service.received, unknownLineAnswer("z"), kWaitMs);
    }

    void serverChunksWaitForAHandlerThatWaits()
    {
        openTerminal();
        connectRemote();
        // Another handler of the tool (the tunnel window's QUERY, say)
        // fetches from a server that trickles; the service server's chunk
        // comes meanwhile.
        const QString slow = QStringLiteral("/slow.dat");
        m_web.setTrickleRoute(slow, QByteArray(40, 'x'), 10, 100);
        // fetchText blocks this function but runs a local event loop, and that loop fires the
        // timer. The chunk is thus sent in the middle of the fetch.
        QTimer::singleShot(50, this, [this] { m_service->send("ver\r"); });
        const WebTextResult reply = m_fixture.session().web.fetchText(m_web.url(slow));
        QVERIFY(reply.ok);
        // Looked at before this function returns to an event loop, so a chunk that was let through
        // during the fetch would already show.
        QVERIFY2(recorded().isEmpty(), recorded().constData());
        QCOMPARE(m_service->received, QByteArray());
        // After it, the chunk goes to the device and the answer comes back.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QByteArray("ver\r"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, kVersionAnswer, kWaitMs);
    }

    void nextChunkWaitsForTheSendEepromAcknowledgement()
    {
        // The mail account's password comes from the credential store, which
        // answers in a local event loop; the service server sends its next
        // chunk as soon as the tool waits there.
        QVERIFY(m_fixture.startDevice());
        AppSettings settings = m_fixture.settings();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = m_web.port();
        settings.MailServerHost = QStringLiteral("127.0.0.1");
        // Nothing listens there, so the mail fails quickly. The acknowledgement is expected all
        // the same.
        settings.MailServerPort = closedLocalPort();
        settings.MailUser = QStringLiteral("service");
        settings.ReportAddress = QStringLiteral("service@example.org");
        m_fixture.makeChannel(settings);
        QVERIFY(terminal().open());
        connectRemote();
        const QByteArray passwordVariable = SecretStore::environmentVariable(QStringLiteral("MailPassword")).toLatin1();
        const QByteArray savedPassword = qgetenv(passwordVariable.constData());
        // With the variable set the password would be at hand and the store would not have to be
        // asked, so there would be no wait to test.
        qunsetenv(passwordVariable.constData());

        bool sentDuringWait = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            // isWaiting() is true while a handler sits in a local event loop. The flag limits this
            // to one chunk, since the timer fires again inside the processEvents loop below.
            if (handlergate::isWaiting() && !sentDuringWait) {
                sentDuringWait = true;
                m_service->send("ver\r");
                // Long enough for the chunk to arrive while the store is asked.
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < 100)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        });
        // An interval of 0 fires on every round of the event loop, so that even a short wait is
        // noticed.
        watch.start(0);
        m_service->send("SENDEEPROM\r");
        QTRY_VERIFY_WITH_TIMEOUT(m_service->received.size() >= kSendEepromAck.size() + kVersionAnswer.size(), kWaitMs);
        watch.stop();
        if (!savedPassword.isEmpty())
            qputenv(passwordVariable.constData(), savedPassword);
        if (!sentDuringWait)
            QSKIP("the credential store answered without a local event loop");
        // The order is the point: had the chunk been handled during the wait, the device's answer
        // could have overtaken the acknowledgement.
        QCOMPARE(m_service->received, kSendEepromAck + kVersionAnswer);
        QCOMPARE(recorded(), QByteArray("ver\r"));
    }

    void floodingServerIsHeldWhileTheDeviceTakesNothing()
    {
        // Nobody reads the device's end of the terminal port.
        Pty device;
        // Takes the place of the simulator under the same port name: the port opens normally, but
        // what is written to it stays in the system's buffer.
        QVERIFY(device.ok() && device.linkAs(m_fixture.portDirectory(), TerminalFixture::kCom));
        AppSettings settings = m_fixture.settings();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = m_web.port();
        m_fixture.makeChannel(settings);
        QVERIFY(terminal().open());
        connectRemote();
        QTcpSocket *server = m_service->client;
        const QByteArray block(1024 * 1024, 'x');
        // Keeps at least 4 MiB waiting on the server's side. It runs again whenever some bytes
        // have left, so the server does not run dry during the measurement.
        const auto refill = [server, &block] {
            while (server->bytesToWrite() < 4 * 1024 * 1024)
                server->write(block);
        };
        connect(server, &QTcpSocket::bytesWritten, server, refill);
        refill();

        qint64 mostQueued = 0;
        QEventLoop loop;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &loop, [&] {
            mostQueued = qMax(mostQueued, m_fixture.session().terminalPort.bytesToSend());
            // Far beyond the bound the result is settled, so the loop ends early instead of piling
            // up more memory.
            if (mostQueued > 8 * RelayFlow::kQueueLimit)
                loop.quit();
        });
        watch.start(20);
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        // Cuts the signal connections of the server's socket and leaves the network connection
        // open. `refill` uses local variables and must not be called once they are gone.
        server->disconnect();
        // One chunk beyond the bound at most; the rest waits with the server.
        QVERIFY2(mostQueued <= RelayFlow::kQueueLimit + TcpClient::kReceiveChunkBytes,
                 qPrintable(QString::number(mostQueued)));
        // Bytes left here show that the tool stopped reading and that TCP carried the pause back
        // to the sender.
        QVERIFY(server->bytesToWrite() > 0);
        // Said once for the whole stall, however many chunks arrive in it. The line is also the
        // last text, so the flood itself does not appear in the terminal.
        QCOMPARE(terminal().text().count(QString::fromLatin1(Terminal::kDeviceBehindLine)), 1);
        QVERIFY(terminal().text().endsWith(QStringLiteral("\r\n") + QString::fromLatin1(Terminal::kDeviceBehindLine)));
    }

    void serverThatDoesNotReadHoldsTheDeviceBack()
    {
        // The device floods 32 MiB, waiting whenever the line is full; the
        // service server reads nothing for three seconds.
        constexpr qsizetype kFloodBytes = 32 * 1024 * 1024;
        QVERIFY(m_fixture.startDevice({"--terminal-flood-bytes", QString::number(kFloodBytes)}));
        AppSettings settings = m_fixture.settings();
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = m_web.port();
        m_fixture.makeChannel(settings);
        QVERIFY(terminal().open());
        connectRemote();
        QTcpSocket *server = m_service->client;
        // ServiceServer collects whatever arrives, so its handler has to go for the server to stop
        // reading.
        QObject::disconnect(server, &QTcpSocket::readyRead, m_service.get(), nullptr);
        // Ignoring readyRead would not be enough: with its unlimited default buffer Qt goes on
        // fetching from the system into memory. At one byte it stops, the system's buffers fill
        // and the tool can no longer send.
        server->setReadBufferSize(1);
        const qsizetype before = terminal().text().size();
        m_fixture.typeLine(QStringLiteral("flood"));
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        // The tool took its queue and what the system's buffers hold, and
        // left the rest with the device.
        const qsizetype taken = terminal().text().size() - before;
        // How much the system's buffers hold differs between machines, hence the wide limit: less
        // than 16 MiB of the 32 MiB flood.
        QVERIFY2(taken < kFloodBytes / 2, qPrintable(QString::number(taken)));

        // The server reads again: the whole flood reaches it, in order.
        // A plain event loop: the test's waits sleep between their rounds.
        const QByteArray expected = "flood\r\n" + floodtext::text(kFloodBytes);
        QByteArray received;
        QEventLoop reading;
        const auto take = [&] {
            received += server->readAll();
            if (received.size() >= expected.size())
                reading.quit();
        };
        // `reading` is the context object, so the connection ends with the loop and `take` is not
        // called with dead references.
        connect(server, &QTcpSocket::readyRead, &reading, take);
        QTimer::singleShot(60000, &reading, &QEventLoop::quit);
        // 0 means unlimited, the opposite of the 1 set above.
        server->setReadBufferSize(0);
        // Called by hand, since no new signal has to come for bytes that are already buffered. The
        // size is checked before exec() because a quit() sent to a loop that is not yet running
        // has no effect.
        take();
        if (received.size() < expected.size())
            reading.exec();
        QCOMPARE(received.size() >= expected.size(), true);
        QVERIFY(received.startsWith(expected));
    }

    void serverDataWhileTerminalClosedIsDropped()
    {
        openTerminal();
        connectRemote();
        terminal().close();
        const QString before = terminal().text();
        int chunks = 0;
        // A dropped chunk after the first leaves no trace in the terminal, so arrivals are counted
        // at the socket.
        connect(&socket(), &ByteConnection::dataArrived, this, [&chunks] { ++chunks; });
        // One line for the closed period, however many chunks come in it.
        m_service->send("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), before + kDroppedLine, kWaitMs);
        m_service->send("dump\r");
        // Also keeps the next chunk separate: joined as "dump\rGETEEPROM" it would not begin with
        // the command and would be dropped as device data.
        QTRY_COMPARE_WITH_TIMEOUT(chunks, 2, kWaitMs);
        m_service->send("GETEEPROM");
        // Commands are carried out and acknowledged with the terminal closed; what gets dropped is
        // data meant for the device.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->received, kGetEepromAck, kWaitMs);
        QCOMPARE(terminal().text(), before + kDroppedLine + QStringLiteral("\r\n++DOWNLOAD DEVICE EEPROM..."));

        // The next closed period has its own line; open, the chunks go through.
        QVERIFY(terminal().open());
        // Opening in between is what makes this a new closed period; without it the second chunk
        // would add no line.
        terminal().close();
        const QString reopened = terminal().text();
        m_service->send("abc\r");
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), reopened + kDroppedLine, kWaitMs);
        QVERIFY(terminal().open());
        m_service->send("z\r");
        // The "z" stands alone, so chunks dropped earlier are not delivered late when the terminal
        // opens again.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QByteArray("z\r"), kWaitMs);
    }
};

// Runs on a QCoreApplication: the tests need an event loop for sockets and timers but no display.
QTEST_GUILESS_MAIN(RemoteServiceTest)
#include "tst_remoteservice.moc"
