// The serial port adapter for event-driven users, through a real
// pseudo-terminal whose other end the test holds: receive events at the
// threshold, bounded reads, the buffer events, the queued write, a lost
// device and the line settings.
#include "platform/serialport.h"

#include "platform/handlergate.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of a port: a pty master, its slave linked as `<dir>/com<N>`.
class PtyPeer {
public:
    // Each step that fails returns early and leaves m_ok false, so init() has to ask ok() before a
    // test uses the line.
    PtyPeer(const QString &directory, int com)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        // Copied at once, because ptsname returns a buffer that its next call may overwrite.
        m_slaveName = QByteArray(::ptsname(m_master));
        // Our own slave descriptor keeps the line up between the port's opens.
        m_slave = ::open(m_slaveName.constData(), O_RDWR | O_NOCTTY);
        // Raw mode is needed so that the line passes bytes unchanged: by default a terminal
        // echoes, translates line ends and holds input back until a line is complete. The master
        // is made non-blocking so that received() can stop when nothing is left.
        termios settings {};
        if (m_slave < 0 || ::tcgetattr(m_slave, &settings) != 0)
            return;
        ::cfmakeraw(&settings);
        ::tcsetattr(m_slave, TCSANOW, &settings);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // SerialPort is given the same directory and a number, and has to find the device under
        // this name.
        m_link = QDir(directory).filePath(QStringLiteral("com%1").arg(com));
        m_ok = QFile::link(QString::fromLocal8Bit(m_slaveName), m_link);
    }
    ~PtyPeer() { hangUp(); }

    bool ok() const { return m_ok; }
    // A short write counts as a failure, since the tests rely on the exact number of bytes sent.
    void send(const QByteArray &bytes) const { QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size())); }
    // Takes what has arrived so far and does not wait for more. A caller that expects a long
    // transfer has to call it repeatedly and join the pieces.
    QByteArray received() const
    {
        QByteArray all;
        char buffer[4096];
        ssize_t n = 0;
        // Ends on 0 as well as on -1, which the non-blocking master returns as soon as it is
        // empty.
        while ((n = ::read(m_master, buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
    // The settings belong to the device and not to a descriptor, so what the port sets on its own
    // descriptor can be read through this one.
    termios lineSettings() const
    {
        termios settings {};
        ::tcgetattr(m_slave, &settings);
        return settings;
    }
    // The device goes away: both ends closed, the link removed.
    void hangUp()
    {
        // Has to bear a second call, because the destructor runs it again after a test has hung
        // up. Hence the cleared link and the descriptors set back to -1.
        if (!m_link.isEmpty())
            QFile::remove(m_link);
        m_link.clear();
        for (int *fd : {&m_slave, &m_master}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QByteArray m_slaveName;
    QString m_link;
    bool m_ok = false;
};

QByteArray counting(int size, int from = 0)
{
    QByteArray bytes(size, '\0');
    // Values start again after 255, so byte 256 of a long block is 0. With `from` a test names a
    // later piece of the same sequence: counting(17, 34) holds 34 to 50.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(from + i);
    return bytes;
}

} // namespace

// Each test, and each row of a table, gets a new pseudo-terminal as com3 and a new, still closed
// port. Tests set buffer sizes and thresholds first and then call openPort().
class SerialPortTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_ports;
    std::unique_ptr<PtyPeer> m_peer;
    std::unique_ptr<SerialPort> m_port;

    void openPort()
    {
        // The number has to match the link that init() creates.
        m_port->setPortNumber(3);
        QVERIFY2(m_port->open(), qPrintable(m_port->errorDetail()));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_ports.isValid());
        m_peer = std::make_unique<PtyPeer>(m_ports.path(), 3);
        QVERIFY(m_peer->ok());
        m_port = std::make_unique<SerialPort>(SerialPortOptions{m_ports.path(), 5});
    }
    void cleanup()
    {
        // The port closes before the far end goes away; the other way round it would lose its
        // device while still open.
        m_port.reset();
        m_peer.reset();
    }

    void lineSettingsText_data()
    {
        QTest::addColumn<QString>("text");
        // The form that toText() gives back: parity in lower case and no blanks around the fields.
        QTest::addColumn<QString>("canonical");   // empty: refused
        QTest::newRow("device line") << "921600,n,8,1" << "921600,n,8,1";
        QTest::newRow("tunnel default") << "38400,n,8,1" << "38400,n,8,1";
        QTest::newRow("even, 7, 2") << "9600,E,7,2" << "9600,e,7,2";
        QTest::newRow("odd, 1.5, blanks") << " 4800 , o , 5 , 1.5 " << "4800,o,5,1.5";
        QTest::newRow("mark and space") << "19200,m,8,1" << "19200,m,8,1";
        QTest::newRow("no speed") << "abc,n,8,1" << "";
        QTest::newRow("zero speed") << "0,n,8,1" << "";
        QTest::newRow("unknown parity") << "9600,x,8,1" << "";
        QTest::newRow("nine data bits") << "9600,n,9,1" << "";
        QTest::newRow("three stop bits") << "9600,n,8,3" << "";
        QTest::newRow("field missing") << "9600,n,8" << "";
        QTest::newRow("field too many") << "9600,n,8,1,1" << "";
    }
    void lineSettingsText()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        const std::optional<LineSettings> settings = LineSettings::fromText(text);
        // A text is either refused as a whole or read completely; no row expects a default for a
        // bad or missing field.
        QCOMPARE(settings.has_value(), !canonical.isEmpty());
        if (settings)
            QCOMPARE(settings->toText(), canonical);
    }

    void lineSettingsReachTheLine()
    {
        // Speed and stop bits differ from the usual 8,1 form, so a port that ignored the settings
        // would be noticed.
        const std::optional<LineSettings> settings = LineSettings::fromText(QStringLiteral("38400,e,7,2"));
        QVERIFY(settings);
        m_port->setLineSettings(*settings);
        QCOMPARE(m_port->lineSettings(), *settings);
        openPort();
        // A pseudo-terminal keeps speed and stop bits; it always frames 8N.
        const termios line = m_peer->lineSettings();
        QCOMPARE(::cfgetospeed(&line), speed_t(B38400));
        QVERIFY(line.c_cflag & CSTOPB);
    }

    void receiveEventFiresWhileTheThresholdWaits()
    {
        m_port->setReceiveThreshold(17);
        openPort();
        QList<QByteArray> reads;
        // The handler takes exactly one threshold's worth per event, so the number of reads shows
        // how often the event was raised.
        connect(m_port.get(), &SerialPort::serialEvent, this, [&](SerialEvent what) {
            if (what == SerialEvent::DataReceived)
                reads << m_port->read(17);
        });
        // 40 bytes: two reads of 17, six bytes stay below the threshold.
        m_peer->send(counting(40));
        QTRY_COMPARE(reads.size(), 2);
        // Gives a wrong third event time to arrive; without the pause the next check would pass
        // too early to mean anything.
        QTest::qWait(50);
        QCOMPARE(reads.size(), 2);
        QCOMPARE(reads.at(0), counting(17));
        QCOMPARE(reads.at(1), counting(17, 17));
        // Eleven more make a third frame of the six and eleven of them.
        m_peer->send(counting(11, 40));
        // 6 bytes were left and 11 came, which is exactly 17 again, so the count has to reach the
        // threshold and not pass it.
        QTRY_COMPARE(reads.size(), 3);
        QCOMPARE(reads.at(2), counting(17, 34));
    }

    void heldReceivingRaisesNothingUntilReleased()
    {
        // Much smaller than the 200 bytes sent, so that the buffer is sure to fill while receiving
        // is held.
        m_port->setReceiveBufferSize(64);
        m_port->setReceiveThreshold(17);
        openPort();
        QList<QByteArray> reads;
        QList<SerialEvent> events;
        connect(m_port.get(), &SerialPort::serialEvent, this, [&](SerialEvent what) {
            events << what;
            if (what == SerialEvent::DataReceived)
                reads << m_port->read(17);
        });
        m_port->holdReceiving(true);
        m_peer->send(counting(200));
        // The buffer fills and that is said; no frame is handed out.
        QTRY_COMPARE(events, QList<SerialEvent>{SerialEvent::ReceiveOverflow});
        QTest::qWait(50);
        QVERIFY(reads.isEmpty());

        // Released, what waited comes out in order, the rest behind it.
        m_port->holdReceiving(false);
        // 200 / 17 is 11 whole frames, 187 bytes; the last 13 stay below the threshold and raise
        // no event.
        QTRY_COMPARE(reads.size(), 200 / 17);
        for (int i = 0; i < reads.size(); ++i)
            QCOMPARE(reads.at(i), counting(17, 17 * i));
    }

    void eventsComeAfterAHandlerThatWaits()
    {
        openPort();
        QList<QByteArray> reads;
        connect(m_port.get(), &SerialPort::serialEvent, this, [&](SerialEvent) { reads << m_port->read(); });
        {
            // Stands for a handler that waits in an event loop of its own. While this object
            // exists events are held back, and the end of the block lets them go.
            const handlergate::Wait wait;
            QEventLoop loop;
            // The bytes arrive at the start of the 200 ms, so the port has ample time to raise an
            // event too early.
            QTimer::singleShot(0, &loop, [&] { m_peer->send("abc"); });
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            QVERIFY(reads.isEmpty());
        }
        QTRY_COMPARE(reads, QList<QByteArray>{"abc"});
    }

    void bytesToSendFollowTheLine()
    {
        openPort();
        QSignalSpy sent(m_port.get(), &SerialPort::bytesSent);
        const QByteArray data = counting(100);
        m_port->queueWrite(data);
        // Checked before any event loop has run, so all 100 bytes are still counted as waiting.
        QCOMPARE(m_port->bytesToSend(), qint64(data.size()));
        QTRY_COMPARE(m_port->bytesToSend(), qint64(0));
        // The serial library counts the bytes out when the system takes them,
        // and says so only once the line can take more.
        QTRY_VERIFY(!sent.isEmpty());
        QCOMPARE(m_peer->received(), data);
    }

    void fullReceiveBufferIsReportedOnce()
    {
        m_port->setReceiveBufferSize(64);
        // With a threshold of 0 arriving data raises no event, so the spy sees the overflow alone.
        m_port->setReceiveThreshold(0);
        openPort();
        QSignalSpy events(m_port.get(), &SerialPort::serialEvent);
        m_peer->send(counting(200));
        QTRY_VERIFY(!events.isEmpty());
        QTest::qWait(50);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().first().value<SerialEvent>(), SerialEvent::ReceiveOverflow);
        // Nothing was lost on the way: what did not fit waits further back.
        QByteArray all;
        // The condition is evaluated again and again, and each time it appends what has come in
        // since. Once all 200 bytes are there, a further read adds nothing.
        QTRY_VERIFY((all += m_port->read()).size() == 200);
        QCOMPARE(all, counting(200));
    }

    void queuedWriteReturnsAtOnceAndArrives()
    {
        m_port->setTransmitBufferSize(512);
        openPort();
        QSignalSpy events(m_port.get(), &SerialPort::serialEvent);
        const QByteArray data = counting(3000);
        m_port->queueWrite(data);
        // No waiting here: 3000 bytes exceed the 512 of the buffer, and the event is raised while
        // queueWrite() is still running. The block is sent all the same.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().first().value<SerialEvent>(), SerialEvent::TransmitBufferFull);
        QByteArray arrived;
        QTRY_VERIFY((arrived += m_peer->received()).size() >= data.size());
        QCOMPARE(arrived, data);
    }

    void writeThroughReachesTheDeviceWithoutAnEventLoop()
    {
        openPort();
        m_port->writeThrough(QByteArray("\xC8", 1));
        // Read directly after the call, with no event loop in between, so the byte must have left
        // the process when writeThrough() returns.
        QCOMPARE(m_peer->received(), QByteArray("\xC8", 1));
    }

    void takeByteTakesOneAtATime()
    {
        openPort();
        m_peer->send("AB");
        // No event loop runs in this test, so takeByte() has to fetch the data from the device by
        // itself.
        QCOMPARE(m_port->takeByte(), std::optional<quint8>('A'));
        QCOMPARE(m_port->bytesWaiting(), 1);
        QCOMPARE(m_port->takeByte(), std::optional<quint8>('B'));
        // An empty line gives no value, which a caller can tell apart from a received zero byte.
        QCOMPARE(m_port->takeByte(), std::nullopt);
    }

    void lostDeviceIsReported()
    {
        openPort();
        // Set up before the hang-up, because the signal may already come during the polling below.
        QSignalSpy lost(m_port.get(), &SerialPort::deviceLost);
        m_peer->hangUp();
        // A poll meets the hang-up even without an event loop.
        for (int poll = 0; poll < 1000 && !m_port->lost(); ++poll)
            m_port->bytesWaiting();
        QTRY_VERIFY(m_port->lost());
        // One signal for one loss, however many polls met the hang-up.
        QCOMPARE(lost.size(), 1);
    }

    void openFailuresAreNamedByKind()
    {
        // init() creates com3 only, so there is no entry for this number.
        m_port->setPortNumber(4);
        QVERIFY(!m_port->open());
        QCOMPARE(m_port->openError(), SerialOpenError::NotFound);
        QCOMPARE(m_port->errorText(), QStringLiteral("Der COM-Port existiert nicht."));
        QVERIFY(!m_port->errorDetail().isEmpty());

        // A second port object keeps com3 open. The descriptor that the test itself holds on the
        // slave does not count as busy, or openPort() would fail in the other tests.
        SerialPort holder(SerialPortOptions{m_ports.path(), 5});
        holder.setPortNumber(3);
        QVERIFY(holder.open());
        m_port->setPortNumber(3);
        QVERIFY(!m_port->open());
        QCOMPARE(m_port->openError(), SerialOpenError::Busy);
        // A port in use must not read like a lack of permission, as the two call for different
        // remedies.
        QVERIFY2(m_port->errorText().contains(QStringLiteral("belegt")), qPrintable(m_port->errorText()));
        QVERIFY(!m_port->errorText().contains(QStringLiteral("verweigert")));
    }

    // A port without a device file is refused before the serial library is
    // asked; the failure must read as the library's own would.
    void absentPortFailsAsTheLibraryWould_data()
    {
        QTest::addColumn<QString>("linkTarget");   // empty: no entry at all
        QTest::newRow("no entry") << QString();
        QTest::newRow("link to a device that has gone") << QStringLiteral("/dev/pts/no-such-pty");
    }
    void absentPortFailsAsTheLibraryWould()
    {
        QFETCH(QString, linkTarget);
        const QString name = m_ports.filePath(QStringLiteral("com6"));
        if (!linkTarget.isEmpty())
            QVERIFY(QFile::link(linkTarget, name));
        // Asked first, to get the error and the text that the port's own refusal is then compared
        // with.
        QSerialPort library(name);
        QVERIFY(!library.open(QIODevice::ReadWrite));
        QCOMPARE(library.error(), QSerialPort::DeviceNotFoundError);

        m_port->setPortNumber(6);
        QVERIFY(!m_port->open());
        QCOMPARE(m_port->openError(), SerialOpenError::NotFound);
        QCOMPARE(m_port->errorText(), QStringLiteral("Der COM-Port existiert nicht."));
        QCOMPARE(m_port->errorDetail(), library.errorString());
        // The directory is shared by all tests, so the dangling link must not stay for the next
        // one. Without a link the call simply has nothing to remove.
        QFile::remove(name);
    }
};

QTEST_GUILESS_MAIN(SerialPortTest)
#include "tst_serialport.moc"
