// The terminal and the remote service over in-memory links: what the device
// sends shows and reaches a connected server, what the user enters reaches
// the device, the server's chunks are answered or relayed, and "REMOTE"
// connects where the connection data say. The pty and real-server tests of
// the same flows are tst_serviceterminal and tst_remoteservice.
#include "core/session.h"
#include "service/servicechannel.h"

#include "service/recordedterminal.h"
#include "tunnel/memorylinks.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kSerial = QStringLiteral("0F0B1705");
// Contains the same serial number as kSerial, and so does the page path in the remote tests: a
// change to one needs the others.
const QString kReady = QStringLiteral("\rTERMINAL READY...\rSERIALNUMBER: 0F0B1705\r");

} // namespace

// Makes the enum known to the meta-type system, through which addColumn and QFETCH carry the state
// column.
Q_DECLARE_METATYPE(SocketState)

class TerminalFlowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<MemoryWeb> m_web;
    std::unique_ptr<MemoryPort> m_port;
    std::unique_ptr<MemoryConnection> m_server;
    std::unique_ptr<RecordedTerminal> m_screen;
    // Declared last and so destroyed first: it works with the session, the screen and the links
    // above.
    std::unique_ptr<ServiceChannel> m_channel;

    Terminal &terminal() { return m_channel->terminal(); }

    // Text the terminal gained since `before` characters.
    QString shownSince(qsizetype before) const { return m_screen->shown.mid(before); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        AppSettings settings;
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = 8080;
        m_session = std::make_unique<Session>(settings, m_dir->path());
        m_session->fields.fwupdateser = kSerial;
        m_web = std::make_unique<MemoryWeb>();
        m_port = std::make_unique<MemoryPort>();
        // Not a default but a number of its own, which portThatDoesNotOpen finds again in COM-PORT
        // 4.
        m_port->com = 4;
        m_server = std::make_unique<MemoryConnection>();
        m_screen = std::make_unique<RecordedTerminal>();
        // The recorded screen is passed twice, as it plays two roles: it keeps the shown text and
        // the reports in remoteEnabled. FlowLinks takes plain pointers, so the links stay owned by
        // this class and have to outlive the channel.
        m_channel = std::make_unique<ServiceChannel>(*m_session, *m_screen, *m_screen, TcpClientOptions{},
                                                     FlowLinks{m_web.get(), m_port.get(), m_server.get()});
    }

    void cleanup()
    {
        // The channel goes before the session it was given, and the session before the directory
        // it was set up with. The links and the screen stay until the next init replaces them,
        // when no channel uses them any more.
        m_channel.reset();
        m_session.reset();
        m_dir.reset();
    }

    void openSetsUpThePort()
    {
        QVERIFY(terminal().open());
        QVERIFY(m_port->opened);
        QCOMPARE(m_port->settings.toText(), QStringLiteral("921600,n,8,1"));
        QCOMPARE(m_port->receiveBuffer, 512);
        QCOMPARE(m_port->transmitBuffer, 512);
        QCOMPARE(m_port->threshold, 1);
        QCOMPARE(m_port->mode, SerialInputMode::Text);
        QCOMPARE(terminal().text(), kReady);
        terminal().close();
        QVERIFY(!m_port->opened);
    }

    void portThatDoesNotOpen()
    {
        // The reason is set here, so the line can be compared whole, unlike in the test with a
        // real port.
        m_port->openFailure = QStringLiteral("Der Anschluss ist belegt.");
        QVERIFY(!terminal().open());
        QCOMPARE(terminal().text(), QStringLiteral("\r++COM-PORT 4 NICHT GEÖFFNET: Der Anschluss ist belegt.\r"));
    }

    void deviceOutputReachesAConnectedServer_data()
    {
        QTest::addColumn<SocketState>("state");
        QTest::addColumn<bool>("relayed");
        QTest::newRow("connected") << SocketState::Connected << true;
        QTest::newRow("connecting") << SocketState::Connecting << false;
        QTest::newRow("closed") << SocketState::Closed << false;
    }

    void deviceOutputReachesAConnectedServer()
    {
        QFETCH(SocketState, state);
        QFETCH(bool, relayed);
        QVERIFY(terminal().open());
        // Set after opening, so the banner plays no part: what the server gets can only come from
        // the bytes that arrive next.
        m_server->current = state;
        // Bytes above 7f have to pass as they are: b0 shows as one Latin-1 character and is
        // relayed as one byte. The literal is split because the C would be read as a hex digit of
        // 7f.
        const QByteArray output("OK\r\n\xB0\x7F" "C");
        m_port->arrive(output);
        QCOMPARE(terminal().text(), kReady + QString::fromLatin1(output));
        // The terminal shows the output in all three states, but a server that is connecting or
        // closed gets nothing, not even later.
        QCOMPARE(m_server->sent, relayed ? output : QByteArray());
    }

    void enteredLinesReachTheDevice_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("written");
        // Ä leaves as the single Latin-1 byte c4, and the CR is added after a letter key but not
        // after Escape.
        QTest::newRow("after a letter") << int(Qt::Key_A) << QByteArray("AT\xC4Z\r");
        QTest::newRow("after Escape") << int(Qt::Key_Escape) << QByteArray("AT\xC4Z");
    }

    void enteredLinesReachTheDevice()
    {
        QFETCH(int, key);
        QFETCH(QByteArray, written);
        QVERIFY(terminal().open());
        terminal().keyReleased(key, Qt::NoModifier);
        terminal().enterPressed(QStringLiteral("ATÄZ"));
        QCOMPARE(m_port->written, written);
    }

    void serverChunks_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("toDevice");
        QTest::addColumn<QString>("shown");
        // The command counts by its beginning, and its CR is not passed on. The server's answer
        // ends with a CR, while the same words on the screen have a line break in front and none
        // behind.
        QTest::newRow("SENDEEPROM") << QByteArray("SENDEEPROM\r") << QByteArray("++SEND DEVICE EEPROM TO SERVER...\r")
                                    << QByteArray() << QStringLiteral("\r\n++SEND DEVICE EEPROM TO SERVER...");
        QTest::newRow("GETEEPROM") << QByteArray("GETEEPROM") << QByteArray("++DOWNLOAD DEVICE EEPROM...\r")
                                   << QByteArray() << QStringLiteral("\r\n++DOWNLOAD DEVICE EEPROM...");
        // One blank in front is enough to make it ordinary data, which goes to the device
        // unchanged, blank included.
        QTest::newRow("not at the start") << QByteArray(" SENDEEPROM") << QByteArray() << QByteArray(" SENDEEPROM")
                                          << QString();
        // The length of 8 is needed because the text starts with a zero byte, at which a plain C
        // string would end.
        QTest::newRow("device bytes") << QByteArray("\x00\xFFset 1\r", 8) << QByteArray()
                                      << QByteArray("\x00\xFFset 1\r", 8) << QString();
    }

    void serverChunks()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, toDevice);
        QFETCH(QString, shown);
        // The terminal has to be open before the chunk comes, or it would be dropped as in the
        // next test.
        QVERIFY(terminal().open());
        m_server->current = SocketState::Connected;
        // Taken after opening, so that the banner is not counted as shown by the chunk.
        const qsizetype before = m_screen->shown.size();
        m_server->receive(chunk);
        QCOMPARE(m_server->sent, answer);
        QCOMPARE(m_port->written, toDevice);
        QCOMPARE(shownSince(before), shown);
    }

    void chunksForAClosedTerminalAreDropped()
    {
        m_server->current = SocketState::Connected;
        m_server->receive("one");
        m_server->receive("two");
        // Two chunks but one line: the notice is given once per closed period, not for each chunk.
        QCOMPARE(terminal().text(), QStringLiteral("\r\n++TERMINAL CLOSED - DATA FROM SERVER DROPPED!"));
        // A new opening drops again with a line of its own.
        QVERIFY(terminal().open());
        terminal().close();
        m_server->receive("three");
        // One notice from before the opening and one from after it, so opening has armed it again.
        QCOMPARE(terminal().text().count(QStringLiteral("DROPPED")), 2);
        QVERIFY(m_port->written.isEmpty());
    }

    void remoteConnectsWhereTheDataSay_data()
    {
        QTest::addColumn<QByteArray>("page");   // empty: the server has none
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("connects");
        // The speed field is shown as it came, its line end too.
        QTest::newRow("found") << QByteArray("10,0,0,5,4711,115200\r\n")
                               << QStringLiteral("\r\n++CONNECTIONDATA FOUND!\r\n++BAUDRATE: 115200\r\n"
                                                 "\r\n++TRY TO CONNECT TO SERVER...")
                               << 1;
        QTest::newRow("missing") << QByteArray() << QStringLiteral("\r\n++NO CONNECTIONDATA FOUND!") << 0;
        // A page that is there but holds no connection data ends just like a missing one.
        QTest::newRow("web page") << QByteArray("<html>") << QStringLiteral("\r\n++NO CONNECTIONDATA FOUND!") << 0;
    }

    void remoteConnectsWhereTheDataSay()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, shown);
        QFETCH(int, connects);
        // An empty page is not entered at all, so the lookup finds nothing.
        if (!page.isEmpty())
            m_web->pages.insert(QStringLiteral("/CAN/R_0F0B1705.dat"), page);
        QVERIFY(terminal().open());
        m_channel->remote().start();
        // Asked exactly once, with the serial number from the session in the name.
        QCOMPARE(m_web->askedPaths, QStringList{QStringLiteral("/CAN/R_0F0B1705.dat")});
        QCOMPARE(terminal().text(), kReady + shown);
        QCOMPARE(m_server->connects, connects);
        // Exactly one report: false when a connection is tried, true when there are no data, so
        // that the user can start again.
        QCOMPARE(m_screen->remoteEnabled, QList<bool>{connects == 0});
        // The timer runs only where a connection was started and has a state to follow.
        QCOMPARE(m_channel->remote().stateTimerRunning(), connects == 1);
        if (connects) {
            QCOMPARE(m_server->host, QStringLiteral("10.0.0.5"));
            QCOMPARE(m_server->port, quint16(4711));
        }
    }
};

QTEST_GUILESS_MAIN(TerminalFlowTest)
#include "tst_terminalflow.moc"
