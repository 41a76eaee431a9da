// Runs zelkorva-devicesim and talks to it through its port link with plain
// raw termios, the way any client of a serial port would.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "floodtext.h"
#include "tunnelstream.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Size of the whole identity frame, whose last byte, index 1027, is the checksum.
constexpr int kFrameSize = 1028;
constexpr char kRequest = char(0xC8);
// ASCII control characters in their XMODEM roles: SOH opens a block, EOT ends the transfer, ACK
// and NAK are the device's answers to a block, and CAN breaks the transfer off.
constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr int kDataSize = 128;

// A client's open port.
class Port {
public:
    // With `speed` (a B constant) the port runs at that speed.
    explicit Port(const QString &path, speed_t speed = 0)
    {
        // O_NONBLOCK keeps read() from hanging past its deadline, as poll() does the waiting.
        // O_NOCTTY keeps the port from becoming the test's controlling terminal.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings{};
        // Raw mode matters here: a terminal in its usual mode would echo input, translate CR and
        // LF and act on control characters, and the tests compare exact bytes.
        if (m_fd >= 0 && ::tcgetattr(m_fd, &settings) == 0) {
            ::cfmakeraw(&settings);
            // Without a speed the terminal keeps the one it has. The tests of --all-modes pass
            // one, since there the speed decides whether the tunnel or the other protocols have
            // the line.
            if (speed != 0)
                ::cfsetspeed(&settings, speed);
            // TCSANOW: bytes already waiting in the queue must survive the open.
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~Port() { close(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the port closed, so that the destructor does not close the same descriptor number
        // a second time after an explicit close().
        m_fd = -1;
    }
    // A short write counts as a failure and is not retried.
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    // Reads until `count` bytes have come or `timeoutMs` passed.
    QByteArray read(qsizetype count, int timeoutMs)
    {
        // Takes no more than `count` bytes, so whatever follows stays queued for the next read.
        // Tests use this to look at an echo and the frame behind it separately. On a timeout the
        // bytes that did come are returned, and the caller notices by the size.
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < count && !m_hungUp) {
            // Worked out anew on each round, so `timeoutMs` limits the whole call and not the wait
            // for each chunk.
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0)
                break;
            pollfd entry{m_fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides
            // whether to go on.
            if (::poll(&entry, 1, int(left)) <= 0)
                continue;
            char buffer[65536];
            // End of file or EIO means that the other side of the terminal is gone, and ends the
            // loop for good. Other errors, such as EAGAIN, just lead to another poll.
            const ssize_t n = ::read(m_fd, buffer, size_t(qMin<qsizetype>(sizeof buffer, count - bytes.size())));
            if (n > 0)
                bytes.append(buffer, n);
            else if (n == 0 || errno == EIO)
                m_hungUp = true;
        }
        return bytes;
    }
    // Everything that arrives within `ms`.
    QByteArray readFor(int ms) { return read(1 << 30, ms); }
    // Set only inside read(), so a test has to read once after an unplug before asking.
    bool hungUp() const { return m_hungUp; }

private:
    int m_fd = -1;
    bool m_hungUp = false;
};

// Sums bytes 0..1025 and keeps the low eight bits. Byte 1026 and the checksum's own place at 1027
// stay out, so the function gives the same result before and after the checksum is stored.
quint8 checksumOf(const QByteArray &frame)
{
    unsigned sum = 0;
    for (int i = 0; i < 1026; ++i)
        sum += quint8(frame[i]);
    return quint8(sum);
}

// The frame of a device started without identity options.
QByteArray defaultFrame()
{
    // Index 1008..1011 is the serial number 0F0B1705, followed by stage, hardware and type. The
    // firmware version is at 1024, low byte first: A6 00 is 166, the number the terminal tests
    // expect from `ver`. The checksum is stored last because it covers these fields.
    QByteArray frame(kFrameSize, '\0');
    frame[1008] = char(0x0F);
    frame[1009] = char(0x0B);
    frame[1010] = char(0x17);
    frame[1011] = char(0x05);
    frame[1012] = char(180);
    frame[1013] = char(3);
    frame[1014] = char(1);
    frame[1024] = char(0xA6);
    frame[1025] = char(0x00);
    frame[1027] = char(checksumOf(frame));
    return frame;
}

// Different in every block; over the blocks every byte value shows up.
QByteArray dataFor(int count)
{
    // Block 1 starts with 131, 138, 145. The last term tells blocks apart whose numbers wrap to
    // the same byte: 257 * 131 is 131 modulo 256 as well, but adding 257 >> 8 = 1 makes block 257
    // start with 132.
    QByteArray data;
    for (int i = 0; i < kDataSize; ++i)
        data.append(char(count * 131 + i * 7 + (count >> 8)));
    return data;
}

// The count-th block of a transfer: SOH, number, its complement, data, sum of the data.
QByteArray blockFor(int count)
{
    // The number on the line is one byte: block 256 carries 0 and 255, block 300 carries 44 and
    // 211. The sum covers the 128 data bytes but not the three header bytes, and the whole block
    // is 132 bytes long.
    const auto number = quint8(count % 256);
    const QByteArray data = dataFor(count);
    unsigned sum = 0;
    for (char byte : data)
        sum += quint8(byte);
    return QByteArray(1, kSoh) + char(number) + char(255 - number) + data + char(sum % 256);
}

QByteArray imageOf(int blocks)
{
    // What a stored transfer must look like: the data of blocks 1..blocks joined, without headers
    // or sums.
    QByteArray image;
    for (int count = 1; count <= blocks; ++count)
        image += dataFor(count);
    return image;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker makes a missing file differ from every expected content in these tests, an empty
    // one included.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The clock of the simulator's stamps.
qint64 monotonicNs()
{
    // CLOCK_MONOTONIC is shared by the processes of one machine, so times read here can be
    // compared with stamps the simulator took.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr int kTunnelFrame = tunnelstream::kFrameSize;

constexpr char kTerminalPrompt[] = "ZK> ";

} // namespace

// Lets a Mix be a column of a test table: addColumn() and QFETCH need the type known to Qt's
// metatype system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(tunnelstream::Mix)

class DeviceSimTest : public QObject {
    Q_OBJECT

private:
    // Starts the simulator on COM 7 of a fresh directory; returns the link
    // path from its READY line, or an empty string (test failed).
    QString start(const QStringList &arguments)
    {
        // The port gets a directory of its own for each start, so the link of one test cannot be
        // met by the next.
        m_dir = std::make_unique<QTemporaryDir>();
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral(ZELKORVA_DEVICESIM_PATH),
                         QStringList{QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--com"), QStringLiteral("7")} + arguments);
        const QString expected = QDir(m_dir->path()).filePath(QStringLiteral("com7"));
        if (!m_process->waitForStarted(5000))
            return {};
        // The work is in the condition: the loop ends when a whole line is there, or when
        // waitForReadyRead() gives up after 5 s or because the process has ended. In the latter
        // case the line read next is not the READY line and the check below fails.
        while (!m_process->canReadLine() && m_process->waitForReadyRead(5000)) {
        }
        const QByteArray line = m_process->readLine();
        // Compared whole, path and line end included. Every caller checks for the empty path
        // first, so a simulator that did not come up ends the test there.
        if (line != "READY " + QFile::encodeName(expected) + "\n") {
            qWarning("unexpected first line: %s", line.constData());
            return {};
        }
        return expected;
    }

    // The null check matters in cleanup(), which also runs after tests that did not call start().
    bool stillRunning() const { return m_process && m_process->state() == QProcess::Running; }

    // Where the loader stores what it received: beside the port, not in its directory.
    QString outPath() const { return m_files->filePath(QStringLiteral("image.bin")); }

    // The tool's side of the opening: the reset byte, its echo, the NAK.
    static bool openTransfer(Port &port, char reset)
    {
        // '|' opens a configuration upload and '{' a firmware flash. Reading both bytes in one
        // call also checks their order, the echo before the NAK, and leaves the line empty for the
        // first block.
        return port.write(QByteArray(1, reset)) && port.read(2, 2000) == QByteArray(1, reset) + kNak;
    }

    // Sends blocks first..last, each once, and collects the answers.
    static QByteArray sendBlocks(Port &port, int first, int last)
    {
        // Waits for one answer byte after each block before sending the next. A missing answer
        // costs 2 s and leaves the result shorter, so the caller's comparison with the expected
        // ACKs and NAKs fails. `first` may be above 1, which is how a refused block is sent again.
        QByteArray answers;
        for (int count = first; count <= last; ++count) {
            if (!port.write(blockFor(count)))
                break;
            answers += port.read(1, 2000);
        }
        return answers;
    }

    // Fits only a device whose identity fields still have their defaults, as the reply is compared
    // with defaultFrame(). It reads exactly the echo and the frame, so a stray byte ahead of them
    // makes it fail, which several tests use to show that the line was quiet.
    bool identityAnswers(Port &port)
    {
        return port.write(QByteArray(1, kRequest)) && port.read(1 + kFrameSize, 2000) == QByteArray(1, kRequest) + defaultFrame();
    }

    // m_dir holds only the port link, m_files what a test reads and writes. Keeping them apart
    // leaves the port's directory to the simulator alone.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<QProcess> m_process;

private Q_SLOTS:
    // Made before each test and not in start(), because tests call outPath() while building the
    // arguments for start().
    void init() { m_files = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        // Qt Test runs cleanup() after a failed test too, so no simulator is left behind. The
        // process gets the chance to end by itself and take its link away before the directories
        // are removed.
        if (stillRunning()) {
            m_process->terminate();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        m_dir.reset();
        m_files.reset();
    }

    void frameCarriesEveryFieldAfterTheDelay()
    {
        QTemporaryDir files;
        // Shorter than the memory, and with bytes where the fields go.
        QByteArray image;
        // 1012 bytes reach over the serial number's place at 1008..1011, so the comparison shows
        // that the fields win over the image. The rest up to the frame's size has to come out as
        // padding.
        for (int i = 0; i < 1012; ++i)
            image.append(char(i * 7 + 3));
        const QString imagePath = files.filePath(QStringLiteral("image.bin"));
        QFile imageFile(imagePath);
        QVERIFY(imageFile.open(QIODevice::WriteOnly));
        imageFile.write(image);
        imageFile.close();

        const QString path = start({QStringLiteral("--image"), imagePath, QStringLiteral("--serial"), QStringLiteral("a1B2c3D4"),
                                    QStringLiteral("--stage"), QStringLiteral("7"), QStringLiteral("--hw"), QStringLiteral("9"),
                                    QStringLiteral("--type"), QStringLiteral("250"), QStringLiteral("--fw"), QStringLiteral("-2"),
                                    QStringLiteral("--byte1026"), QStringLiteral("77"), QStringLiteral("--poke"), QStringLiteral("126=171"),
                                    QStringLiteral("--poke"), QStringLiteral("1009=1"), QStringLiteral("--frame-delay-ms"), QStringLiteral("400")});
        QVERIFY(!path.isEmpty());
        QVERIFY(QFileInfo(path).isSymLink());

        // Built in the order in which the values take precedence: image, zero padding, fields,
        // pokes, checksum.
        QByteArray expected = image;
        expected.resize(kFrameSize, '\0');
        expected[1008] = char(0xA1);
        expected[1009] = char(0x01); // the poke wins over the field
        expected[1010] = char(0xC3);
        expected[1011] = char(0xD4);
        expected[1012] = char(7);
        expected[1013] = char(9);
        expected[1014] = char(250);
        expected[1015] = '\0'; // past the fields the padding is zero again
        // -2 as a 16-bit number is FFFE, sent low byte first.
        expected[1024] = char(0xFE);
        expected[1025] = char(0xFF);
        expected[1026] = char(77);
        expected[126] = char(171);
        // Calculated after every other byte is in place, since the pokes at 126 and 1009 lie
        // within the sum. Byte 1026 does not.
        expected[1027] = char(checksumOf(expected));

        Port port(path);
        QVERIFY(port.isOpen());
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1, 1000), QByteArray(1, kRequest));
        // The echo comes alone; the frame waits for the frame delay.
        QCOMPARE(port.readFor(250), QByteArray());
        QCOMPARE(port.read(kFrameSize, 2000), expected);
        QCOMPARE(port.readFor(100), QByteArray());
    }

    void everyRequestRestartsTheReply()
    {
        const QString path = start({QStringLiteral("--frame-delay-ms"), QStringLiteral("400")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1, 1000), QByteArray(1, kRequest));
        QTest::qWait(150);
        // Noise is ignored, the request in the same write cancels the first frame.
        QVERIFY(port.write(QByteArray("\x01\x55") + kRequest));
        // The second request comes 150 ms after the first, so a frame on the first one's schedule
        // would arrive about 250 ms from here and one on its own schedule after 400 ms. The limit
        // of 330 ms lies between the two.
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        QCOMPARE(port.read(1, 1000), QByteArray(1, kRequest));
        const QByteArray frame = port.read(kFrameSize, 2000);
        QCOMPARE(frame.size(), kFrameSize);
        QVERIFY2(sinceSecond.elapsed() >= 330, "frame came on the first request's schedule");
        QCOMPARE(quint8(frame[1027]), checksumOf(frame));
        QCOMPARE(port.readFor(600), QByteArray()); // and only one frame
    }

    void portSurvivesCloseAndReopen()
    {
        const QString path = start({QStringLiteral("--frame-delay-ms"), QStringLiteral("100")});
        QVERIFY(!path.isEmpty());
        {
            // Only the echo is read before the port closes, so the frame falls due 100 ms later
            // with no client there.
            Port port(path);
            QVERIFY(port.write(QByteArray(1, kRequest)));
            QCOMPARE(port.read(1, 1000), QByteArray(1, kRequest));
        }
        // Sent while nobody has the port open: waits in the line's queue.
        QTest::qWait(300);
        QVERIFY(stillRunning());
        {
            Port port(path);
            QVERIFY(port.isOpen());
            // The frame from the time without a client must come first and whole; only then is a
            // new request made, whose echo has to be the next byte.
            QCOMPARE(port.read(kFrameSize, 1000).size(), kFrameSize);
            QVERIFY(port.write(QByteArray(1, kRequest)));
            const QByteArray reply = port.read(1 + kFrameSize, 2000);
            QCOMPARE(reply.size(), 1 + kFrameSize);
            QCOMPARE(reply[0], kRequest);
        }
        // Gives the simulator time to notice the second close before its state is checked.
        QTest::qWait(50);
        QVERIFY(stillRunning());
    }

    void echoAfterIgnoresTheFirstRequests()
    {
        const QString path = start({QStringLiteral("--echo-after"), QStringLiteral("2")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        // Each request is followed by 200 ms of silence, so the two ignored ones are shown one by
        // one. The third gets the usual echo and frame.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(port.write(QByteArray(1, kRequest)));
            QCOMPARE(port.readFor(200), QByteArray());
        }
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1 + kFrameSize, 2000).size(), 1 + kFrameSize);
    }

    void gluedAnswersComeAtOnceThenNormal()
    {
        const QString path = start({QStringLiteral("--glued"), QStringLiteral("1"), QStringLiteral("--frame-delay-ms"), QStringLiteral("600")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        // Well before the frame delay: glued means no delay at all.
        const QByteArray glued = port.read(1 + kFrameSize, 300);
        QCOMPARE(glued.size(), 1 + kFrameSize);
        QCOMPARE(glued[0], kRequest);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        // Asks for two bytes but expects one: the frame is 600 ms away, so the read runs out after
        // 300 ms with the echo alone. A second glued answer would have filled it.
        QCOMPARE(port.read(2, 300), QByteArray(1, kRequest));
        QCOMPARE(port.read(kFrameSize, 2000).size(), kFrameSize);
    }

    void badChecksumAndExtraBytes()
    {
        const QString path = start({QStringLiteral("--bad-checksum"), QStringLiteral("--extra"), QStringLiteral("3")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        const QByteArray reply = port.read(1 + kFrameSize + 3, 2000);
        QCOMPARE(reply.size(), 1 + kFrameSize + 3);
        const QByteArray frame = reply.mid(1, kFrameSize);
        // The stored checksum is one above the right one, modulo 256. The extra bytes follow the
        // frame and do not belong to the sum.
        QCOMPARE(quint8(frame[1027]), quint8(checksumOf(frame) + 1));
        QCOMPARE(reply.right(3), QByteArray(3, char(0x55)));
        QCOMPARE(port.readFor(100), QByteArray());
    }

    void frameComesInPiecesAtTheGap_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<int>("extra");
        // The sizes in a row add up to the frame plus its extra bytes: 3 * 300 + 128 = 1028, and
        // 500 + 500 + 31 = 1031 with the three extra ones.
        QTest::newRow("pieces of 300") << QStringList{QStringLiteral("--piece-size"), QStringLiteral("300")}
                                       << QList<int>{300, 300, 300, 128} << 0;
        QTest::newRow("extra bytes with the last piece")
            << QStringList{QStringLiteral("--piece-size"), QStringLiteral("500"), QStringLiteral("--extra"), QStringLiteral("3")}
            << QList<int>{500, 500, 31} << 3;
        QTest::newRow("bad checksum in the last piece")
            << QStringList{QStringLiteral("--piece-size"), QStringLiteral("1000"), QStringLiteral("--bad-checksum")}
            << QList<int>{1000, 28} << 0;
    }

    void frameComesInPiecesAtTheGap()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, pieces);
        QFETCH(int, extra);
        const QString path = start(arguments + QStringList{QStringLiteral("--piece-gap-ms"), QStringLiteral("250")});
        QVERIFY(!path.isEmpty());
        // The default frame with the row's fault applied: the checksum raised by one, or the extra
        // bytes put behind it.
        QByteArray expected = defaultFrame();
        if (arguments.contains(QStringLiteral("--bad-checksum")))
            expected[1027] = char(quint8(expected[1027]) + 1);
        expected += QByteArray(extra, char(0x55));

        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1, 1000), QByteArray(1, kRequest));
        // Start of the next piece within `expected`. With a gap of 250 ms, the 100 ms of silence
        // after each read show that a piece ended exactly there.
        qsizetype at = 0;
        for (int size : pieces) {
            QCOMPARE(port.read(size, 1000), expected.mid(at, size));
            at += size;
            // The next piece is a gap away: each read ends on a piece's edge.
            QCOMPARE(port.readFor(100), QByteArray());
        }
        // Checks the table as well: a row whose sizes do not cover the whole answer fails here.
        QCOMPARE(at, expected.size());
        QCOMPARE(port.readFor(400), QByteArray());
    }

    void newRequestCancelsTheRemainingPieces()
    {
        const QString path = start({QStringLiteral("--piece-size"), QStringLiteral("100"), QStringLiteral("--piece-gap-ms"), QStringLiteral("60")});
        QVERIFY(!path.isEmpty());
        const QByteArray frame = defaultFrame();
        QVERIFY(!frame.contains(kRequest)); // so the second echo can be found in the stream

        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        // Two pieces of 100 are read, so the second request goes out while eight more are still to
        // come.
        QCOMPARE(port.read(1 + 200, 2000), QByteArray(1, kRequest) + frame.left(200));
        QVERIFY(port.write(QByteArray(1, kRequest)));
        // Another piece of the first answer may cross the second request on the line.
        const QByteArray stream = port.readFor(2000);
        const qsizetype echo = stream.indexOf(kRequest);
        QVERIFY2(echo >= 0, "no echo of the second request");
        // Whatever precedes the echo must continue the first frame at byte 200: with the echo at
        // index 100, bytes 200..299 came before it. After the echo a whole new frame follows and
        // nothing else, so the remaining old pieces were dropped.
        QCOMPARE(stream.left(echo), frame.mid(200, echo));
        QCOMPARE(stream.mid(echo + 1), frame);
    }

    void truncatedFrameNeverCompletes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("sent");
        // The rows cover both ends of the range, 0 and 1027, and both ways of sending: 250 bytes
        // in pieces of 100 go out as 100, 100 and 50. In the glued row only the first answer is
        // glued, the second is a normal one, and both stop at byte 10.
        QTest::newRow("nothing of it") << QStringList{QStringLiteral("--truncate"), QStringLiteral("0")} << 0;
        QTest::newRow("half") << QStringList{QStringLiteral("--truncate"), QStringLiteral("514")} << 514;
        QTest::newRow("all but the checksum") << QStringList{QStringLiteral("--truncate"), QStringLiteral("1027")} << 1027;
        QTest::newRow("in pieces") << QStringList{QStringLiteral("--truncate"), QStringLiteral("250"), QStringLiteral("--piece-size"), QStringLiteral("100")} << 250;
        QTest::newRow("glued") << QStringList{QStringLiteral("--truncate"), QStringLiteral("10"), QStringLiteral("--glued"), QStringLiteral("1")} << 10;
    }

    void truncatedFrameNeverCompletes()
    {
        // The silence after each answer shows that the rest does not come late. The second request
        // then gets its echo and the frame from byte 0 again.
        QFETCH(QStringList, arguments);
        QFETCH(int, sent);
        const QString path = start(arguments);
        QVERIFY(!path.isEmpty());
        Port port(path);
        // Every answer, not only the first, stops at the same byte.
        for (int answer = 0; answer < 2; ++answer) {
            QVERIFY(port.write(QByteArray(1, kRequest)));
            QCOMPARE(port.read(1 + sent, 2000), QByteArray(1, kRequest) + defaultFrame().left(sent));
            QCOMPARE(port.readFor(300), QByteArray());
        }
    }

    void silentNeverAnswers()
    {
        const QString path = start({QStringLiteral("--silent")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        // Three requests in one write, none of which may bring an echo or a frame.
        QVERIFY(port.write(QByteArray(3, kRequest)));
        QCOMPARE(port.readFor(300), QByteArray());
        QVERIFY(stillRunning());
    }

    void floodSendsOnlyNoise()
    {
        const QString path = start({QStringLiteral("--flood")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        port.readFor(50); // what piled up before the open
        QVERIFY(port.write(QByteArray(1, kRequest)));
        const QByteArray noise = port.readFor(500);
        // About 64 bytes a millisecond; a loaded machine gets some slack.
        QVERIFY2(noise.size() > 8000, qPrintable(QString::number(noise.size())));
        // The request sent during the noise must bring no echo, and a count equal to the size
        // means that every byte is 0x55, so no frame byte got in between either.
        QVERIFY(!noise.contains(kRequest));
        QCOMPARE(noise.count(char(0x55)), noise.size());
    }

    void vanishUnplugsOnTheKthRequest()
    {
        const QString path = start({QStringLiteral("--vanish-after"), QStringLiteral("2")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        // The first of the two requests is answered in full, so the exit below belongs to the
        // second one.
        QCOMPARE(port.read(1 + kFrameSize, 2000).size(), 1 + kFrameSize);
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QVERIFY(m_process->waitForFinished(2000));
        QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process->exitCode(), 0);
        // exists() follows a link and is false for a dangling one, so isSymLink() is needed to
        // show that the link itself is gone.
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        QCOMPARE(port.readFor(200), QByteArray()); // no answer to the fatal request
        // This relies on the read in the line above, which is what notices the hangup.
        QVERIFY(port.hungUp());
    }

    void terminateRemovesTheLink()
    {
        const QString path = start({});
        QVERIFY(!path.isEmpty());
        // terminate() sends SIGTERM. NormalExit with code 0 shows that the simulator handled it
        // and left by its own path, as a process killed by the signal would be reported as a
        // crash.
        m_process->terminate();
        QVERIFY(m_process->waitForFinished(2000));
        QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process->exitCode(), 0);
        QVERIFY(!QFileInfo(path).isSymLink());
    }

    void loaderStoresAWholeTransfer_data()
    {
        QTest::addColumn<char>("reset");
        QTest::addColumn<int>("blocks");
        QTest::newRow("configuration") << '|' << 20;
        // With 300 blocks the one-byte block number wraps: block 255 is followed by 0 and the
        // transfer ends at 44.
        QTest::newRow("firmware, past block 255") << '{' << 300;
    }

    void loaderStoresAWholeTransfer()
    {
        QFETCH(char, reset);
        QFETCH(int, blocks);
        const QString path = start({QStringLiteral("--loader-out"), outPath()});
        QVERIFY(!path.isEmpty());
        Port port(path);
        // An identity exchange before the transfer and one after it show that the line goes to the
        // loader and comes back.
        QVERIFY(identityAnswers(port));
        QVERIFY(openTransfer(port, reset));
        QCOMPARE(sendBlocks(port, 1, blocks), QByteArray(blocks, kAck));
        QVERIFY(port.write(QByteArray(1, kEot)));
        // The file is read right after this ACK, so it has to be complete by the time the ACK is
        // sent.
        QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
        QCOMPARE(readFile(outPath()), imageOf(blocks));
        // The line is the identity exchange's again.
        QVERIFY(identityAnswers(port));
        QCOMPARE(port.readFor(50), QByteArray());
    }

    void loaderCancelledStoresNothing()
    {
        // A file from an earlier transfer is put in place first. After the cancel it must be gone
        // as well, so an old image cannot be taken for the result of this transfer.
        QFile old(outPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an image of an older transfer");
        old.close();
        const QString path = start({QStringLiteral("--loader-out"), outPath()});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(openTransfer(port, '|'));
        QCOMPARE(sendBlocks(port, 1, 2), QByteArray(2, kAck));
        QVERIFY(port.write(QByteArray(1, kCan)));
        // CAN brings no answer of its own: any byte sent for it would come ahead of the echo and
        // make this check fail.
        QVERIFY(identityAnswers(port));
        QVERIFY(!QFileInfo::exists(outPath()));
    }

    void nakBlocksRefusesTheChosenBlockOnce()
    {
        const QString path = start({QStringLiteral("--loader-out"), outPath(), QStringLiteral("--nak-blocks"), QStringLiteral("3")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(openTransfer(port, '{'));
        // Blocks 1 and 2 are taken and block 3 is refused. Sent again it is accepted, and the
        // image must hold its data once: four blocks, not five.
        QCOMPARE(sendBlocks(port, 1, 3), QByteArray(2, kAck) + kNak);
        QCOMPARE(sendBlocks(port, 3, 4), QByteArray(2, kAck));
        QVERIFY(port.write(QByteArray(1, kEot)));
        QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
        QCOMPARE(readFile(outPath()), imageOf(4));
    }

    void unplugAfterBlockVanishesMidTransfer()
    {
        const QString path = start({QStringLiteral("--loader-out"), outPath(), QStringLiteral("--unplug-after-block"), QStringLiteral("2")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(openTransfer(port, '|'));
        // Block 2 still gets its ACK; the device goes when block 3 arrives, which stays
        // unanswered.
        QCOMPARE(sendBlocks(port, 1, 2), QByteArray(2, kAck));
        QVERIFY(port.write(blockFor(3)));
        QVERIFY(m_process->waitForFinished(2000));
        QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process->exitCode(), 0);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(port.readFor(200), QByteArray());
        QVERIFY(port.hungUp());
        // The transfer did not reach its EOT, so the two accepted blocks must not show up as a
        // file.
        QVERIFY(!QFileInfo::exists(outPath()));
    }

    // 96000 baud: a block takes 13.75 ms on the line.
    void wireBaudPacesTheBlockAnswers()
    {
        const QString path = start({QStringLiteral("--loader-out"), outPath(), QStringLiteral("--wire-baud"), QStringLiteral("96000")});
        QVERIFY(!path.isEmpty());
        Port port(path);
        QVERIFY(openTransfer(port, '|'));
        for (int count = 1; count <= 3; ++count) {
            // A block is 132 bytes of 10 bits, 1320 bits, and at 96000 baud that is 13,750,000 ns.
            // The timer starts before the write, so a slow machine can only make the span longer.
            QElapsedTimer sinceBlock;
            sinceBlock.start();
            QVERIFY(port.write(blockFor(count)));
            QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
            QVERIFY2(sinceBlock.nsecsElapsed() >= 13'750'000, qPrintable(QString::number(sinceBlock.nsecsElapsed())));
        }
        QVERIFY(port.write(QByteArray(1, kEot)));
        QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
        QCOMPARE(readFile(outPath()), imageOf(3));
        QVERIFY(identityAnswers(port));
    }

    void tunnelFramesArriveWholeAndInOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("frames");
        QTest::addColumn<tunnelstream::Mix>("mix");
        QTest::addColumn<qint64>("frameNs");
        QTest::newRow("unpaced") << QStringList{QStringLiteral("--tunnel-frames"), QStringLiteral("5000")} << 5000 << tunnelstream::Mix{} << qint64(0);
        // 500 frames are enough for the rules to meet: frame 35 is picked by 7 and 5 and is a
        // transmit error report, frame 55 by 5 and 11 and is garbage, frame 385 by all three and
        // is garbage.
        QTest::newRow("with every kind of frame")
            << QStringList{QStringLiteral("--tunnel-frames"), QStringLiteral("500"), QStringLiteral("--tunnel-cks-every"), QStringLiteral("7"),
                           QStringLiteral("--tunnel-txerr-every"), QStringLiteral("5"), QStringLiteral("--tunnel-txerr-code"), QStringLiteral("200"),
                           QStringLiteral("--tunnel-garbage-every"), QStringLiteral("11")}
            << 500 << tunnelstream::Mix{7, 5, 200, 11} << qint64(0);
        // 200 frames a second are 5 ms apart, so 20 frames have 19 gaps and take at least 95 ms.
        QTest::newRow("200 frames a second")
            << QStringList{QStringLiteral("--tunnel-frames"), QStringLiteral("20"), QStringLiteral("--tunnel-rate"), QStringLiteral("200")}
            << 20 << tunnelstream::Mix{} << qint64(5'000'000);
        // 17 bytes of 10 bits at 9600 baud.
        QTest::newRow("on a 9600 baud line")
            << QStringList{QStringLiteral("--tunnel-frames"), QStringLiteral("12"), QStringLiteral("--wire-baud"), QStringLiteral("9600")}
            << 12 << tunnelstream::Mix{} << qint64(170 * 1'000'000'000LL / 9600);
    }

    void tunnelFramesArriveWholeAndInOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, frames);
        QFETCH(tunnelstream::Mix, mix);
        QFETCH(qint64, frameNs);
        const QString path = start(QStringList{QStringLiteral("--tunnel")} + arguments);
        QVERIFY(!path.isEmpty());
        // Built by the test's own helper and not by the simulator's frame code, so a mistake in
        // one of them shows up as a difference.
        const QByteArray expected = tunnelstream::stream(frames, mix);
        // Timed from the open: the first frame goes out no earlier, and a
        // reader woken late for it must not shorten the span it sees.
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        Port port(path);
        QByteArray stream = port.read(expected.size(), 12000);
        // The bound below counts frames - 1 gaps, as the first frame may go out at once, and
        // allows 1 ms of slack: 12 frames at 9600 baud need 11 * 17,708,333 ns less that. For
        // unpaced rows the bound is negative and so has no effect.
        const qint64 spanNs = sinceOpen.nsecsElapsed();
        QCOMPARE(stream.size(), expected.size());
        // Compared frame by frame, so a failure names the first wrong frame, counted from 1 as in
        // the stream.
        for (qsizetype at = 0; at < expected.size(); at += kTunnelFrame)
            QVERIFY2(stream.mid(at, kTunnelFrame) == expected.mid(at, kTunnelFrame), qPrintable(QStringLiteral("frame %1").arg(at / kTunnelFrame + 1)));
        // Never ahead of the pace.
        QVERIFY2(spanNs >= (frames - 1) * frameNs - 1'000'000, qPrintable(QString::number(spanNs)));
        QCOMPARE(port.readFor(100), QByteArray());
        QVERIFY(stillRunning());
    }

    // Nothing goes out before a client opens the port; each data frame's
    // stamp is taken when it is written.
    void tunnelWaitsForAClientAndStampsEachDataFrame()
    {
        const QString stamps = m_files->filePath(QStringLiteral("stamps.txt"));
        const QString log = m_files->filePath(QStringLiteral("log.txt"));
        const QString path = start({QStringLiteral("--tunnel"), QStringLiteral("--tunnel-frames"), QStringLiteral("300"),
                                    QStringLiteral("--tunnel-cks-every"), QStringLiteral("10"), QStringLiteral("--tunnel-stamps"), stamps,
                                    QStringLiteral("--log"), log});
        QVERIFY(!path.isEmpty());
        // The tunnel has been up for 200 ms with no client, and the log must not yet mention a
        // start.
        QTest::qWait(200);
        QVERIFY(!readFile(log).contains("frames start"));
        // Taken before the open, which makes it a lower bound for the first stamp.
        const qint64 openedNs = monotonicNs();
        Port port(path);
        QCOMPARE(port.read(300 * kTunnelFrame, 5000), tunnelstream::stream(300, tunnelstream::Mix{10, 0, 5, 0}));
        // The simulator notes this line after it has flushed the stamps, so once the line is in
        // the log the stamp file is complete.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("tunnel: 300 frames sent"), 2000);
        const qint64 readNs = monotonicNs();

        // Written when the last frame went out, not only at exit.
        const QList<QByteArray> lines = readFile(stamps).split('\n');
        // Every tenth of the 300 frames is a checksum error report and gets no stamp, which leaves
        // 270 lines. split() adds an empty entry after the last line end.
        QCOMPARE(lines.size(), 270 + 1);
        qint64 previous = openedNs;
        for (int sequence = 0; sequence < 270; ++sequence) {
            const QList<QByteArray> fields = lines[sequence].split(' ');
            QCOMPARE(fields.size(), 2);
            QCOMPARE(fields[0].toInt(), sequence);
            const qint64 ns = fields[1].toLongLong();
            // Stamps may be equal, as frames written together share one time, but must not go
            // back. They lie between the open and the moment the test had read everything.
            QVERIFY2(ns >= previous && ns <= readNs, qPrintable(QStringLiteral("stamp %1").arg(sequence)));
            previous = ns;
        }
        QVERIFY(stillRunning());
    }

    // Whatever reaches the device in tunnel mode is recorded and never answered.
    void tunnelRecordsWhatReachesTheDevice()
    {
        const QString record = m_files->filePath(QStringLiteral("record.bin"));
        const QString path = start({QStringLiteral("--tunnel"), QStringLiteral("--tunnel-frames"), QStringLiteral("1"),
                                    QStringLiteral("--tunnel-record"), record});
        QVERIFY(!path.isEmpty());
        Port port(path);
        // The one frame of this run is read first, so whatever came later could only be an answer
        // to what the test sends.
        QCOMPARE(port.read(kTunnelFrame, 2000), tunnelstream::dataFrame(0));
        QByteArray sent;
        QByteArray relayed("\x7D", 1);
        for (int i = 0; i < 15; ++i)
            relayed.append(char(i * 17 + 3));
        // The first chunk is 16 bytes that start like a tunnel frame. The second has the identity
        // request and both loader reset bytes, which other protocols would act on, and zeros that
        // would cut a C string short.
        for (const QByteArray &chunk : {relayed, QByteArray(1, kRequest) + "|{" + QByteArray(2, '\0') + "\xFF"}) {
            QVERIFY(port.write(chunk));
            sent += chunk;
            // Waits for each chunk before the next is sent, so the record is shown to grow with
            // the traffic and not only at exit.
            QTRY_COMPARE_WITH_TIMEOUT(readFile(record), sent, 2000);
        }
        QCOMPARE(port.readFor(200), QByteArray());
    }

    // The tool's connect first, then its tunnel, against one device.
    void tunnelAfterIdentityStartsOnTheNextOpen()
    {
        const QString record = m_files->filePath(QStringLiteral("record.bin"));
        const QString path = start({QStringLiteral("--tunnel"), QStringLiteral("--tunnel-after-identity"), QStringLiteral("--tunnel-frames"),
                                    QStringLiteral("3"), QStringLiteral("--tunnel-record"), record});
        QVERIFY(!path.isEmpty());
        {
            Port port(path);
            QVERIFY(identityAnswers(port));
            // 300 ms is past the 100 ms handover gap, so the tunnel has claimed the line by now.
            // It still sends nothing, because this client opened the port before the tunnel was
            // armed.
            QCOMPARE(port.readFor(300), QByteArray());
        }
        Port port(path);
        QCOMPARE(port.read(3 * kTunnelFrame, 2000), tunnelstream::stream(3));
        // The same byte that was answered before is now heard by the tunnel: it is recorded and
        // gets no echo. The record holds this one request and not the earlier one, which the
        // identity exchange took.
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.readFor(200), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(record), QByteArray(1, kRequest), 2000);
    }

    void terminalAnswersLinesBesideTheIdentityExchange()
    {
        const QString record = m_files->filePath(QStringLiteral("record.bin"));
        const QString path = start({QStringLiteral("--terminal"), QStringLiteral("--terminal-record"), record});
        QVERIFY(!path.isEmpty());
        Port port(path);
        const QByteArray version = QByteArrayLiteral("ver\r\nZEL_KORVA FW V166\r\n") + kTerminalPrompt;
        QVERIFY(port.write("ver\r"));
        QCOMPARE(port.read(version.size(), 2000), version);
        // The line comes in two writes, and the answer must be the same as for one.
        QVERIFY(port.write("du"));
        QVERIFY(port.write("mp\r"));
        const QByteArray dump = "dump\r\n" + floodtext::text(4096) + kTerminalPrompt;
        QCOMPARE(port.read(dump.size(), 2000), dump);
        // A line without its end waits while the identity exchange goes on.
        QVERIFY(port.write("ve"));
        // The request arrives with "ve" pending. The terminal gives the line back for it and keeps
        // the two bytes, so the "r" and CR sent afterwards complete "ver".
        QVERIFY(identityAnswers(port));
        QVERIFY(port.write("r\r"));
        QCOMPARE(port.read(version.size(), 2000), version);
        QCOMPARE(port.readFor(100), QByteArray());
        // The record has the terminal's bytes in order, the split lines joined, and lacks the
        // identity request, which the terminal does not hear.
        QCOMPARE(readFile(record), QByteArray("ver\rdump\rver\r"));
    }

    // The tool's connect, terminal, flash and tunnel in turn, each opening
    // the port as it does, against one device.
    void allModesPlaysEveryProtocolOnOneLine()
    {
        const QString record = m_files->filePath(QStringLiteral("record.bin"));
        const QString path = start({QStringLiteral("--all-modes"), QStringLiteral("--loader-out"), outPath(), QStringLiteral("--tunnel-frames"),
                                    QStringLiteral("3"), QStringLiteral("--tunnel-record"), record});
        QVERIFY(!path.isEmpty());
        const QByteArray version = QByteArrayLiteral("ver\r\nZEL_KORVA FW V166\r\n") + kTerminalPrompt;
        {
            // At this speed the identity exchange, the terminal and the loader share the line; the
            // tunnel has it while a client holds the port at 115200 baud.
            Port port(path, B921600);
            QVERIFY(identityAnswers(port));
            QVERIFY(port.write("ver\r"));
            QCOMPARE(port.read(version.size(), 2000), version);
            // A reset byte at the start of a line is the loader's.
            QVERIFY(openTransfer(port, '{'));
            QCOMPARE(sendBlocks(port, 1, 3), QByteArray(3, kAck));
            QVERIFY(port.write(QByteArray(1, kEot)));
            QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
            QCOMPARE(readFile(outPath()), imageOf(3));
            QVERIFY(identityAnswers(port));
            QCOMPARE(port.readFor(100), QByteArray());
        }
        // Two rounds, to show that the tunnel can be left and entered again. The second hold
        // expects sequence numbers 3..5, as its frame count starts over but the sequence does not.
        for (int hold = 0; hold < 2; ++hold) {
            {
                Port port(path, B115200);
                // Each hold sends its frames; the data frames' sequence runs on.
                QByteArray frames;
                for (int i = 0; i < 3; ++i)
                    frames += tunnelstream::dataFrame(quint32(3 * hold + i));
                QCOMPARE(port.read(3 * kTunnelFrame, 2000), frames);
                // '}' is 0x7D, the byte that starts a tunnel frame. The record grows over both
                // holds, hence the repeated text.
                QVERIFY(port.write("}relayed"));
                QTRY_COMPARE_WITH_TIMEOUT(readFile(record), QByteArray("}relayed").repeated(hold + 1), 2000);
            }
            // Back at the device's speed the tunnel is quiet and the rest answers.
            Port port(path, B921600);
            // No late tunnel frame may follow the change of speed; one would also spoil the
            // identity check below.
            QCOMPARE(port.readFor(100), QByteArray());
            QVERIFY(identityAnswers(port));
            QVERIFY(port.write("ver\r"));
            QCOMPARE(port.read(version.size(), 2000), version);
        }
        // Neither the identity requests nor the `ver` lines sent between the holds may appear in
        // the tunnel's record.
        QCOMPARE(readFile(record), QByteArray("}relayed}relayed"));
    }

    // An upload becomes the configuration memory the identity frame reports,
    // a flash sets the firmware version; the serial number and the other
    // fields stay the device's.
    void allModesKeepsWhatTransfersLeave()
    {
        const QString path = start({QStringLiteral("--all-modes"), QStringLiteral("--flashed-fw"), QStringLiteral("170")});
        QVERIFY(!path.isEmpty());
        Port port(path, B921600);
        QVERIFY(openTransfer(port, '|'));
        // Nine blocks are 1152 bytes, one block more than the 1024 bytes of the frame that an
        // upload can fill.
        QCOMPARE(sendBlocks(port, 1, 9), QByteArray(9, kAck));
        QVERIFY(port.write(QByteArray(1, kEot)));
        QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
        // Bytes 0..1023 come from the first eight blocks, and the last four from the default
        // frame. The device's own fields at 1008..1014 are then put back over the upload, and the
        // checksum is renewed last.
        QByteArray expected = imageOf(8) + defaultFrame().mid(1024);
        for (int offset = 1008; offset <= 1014; ++offset)
            expected[offset] = defaultFrame()[offset];
        expected[1027] = char(checksumOf(expected));
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1 + kFrameSize, 2000), QByteArray(1, kRequest) + expected);

        // A flash carries data too, but it must not change the uploaded memory: below, only the
        // version and the checksum differ from the frame before.
        QVERIFY(openTransfer(port, '{'));
        QCOMPARE(sendBlocks(port, 1, 2), QByteArray(2, kAck));
        QVERIFY(port.write(QByteArray(1, kEot)));
        QCOMPARE(port.read(1, 2000), QByteArray(1, kAck));
        // 170 fits in the low byte, and the high byte at 1025 is zero already.
        expected[1024] = char(170);
        expected[1027] = char(checksumOf(expected));
        QVERIFY(port.write(QByteArray(1, kRequest)));
        QCOMPARE(port.read(1 + kFrameSize, 2000), QByteArray(1, kRequest) + expected);
        // The terminal has to report the same version as the identity frame.
        const QByteArray version = QByteArrayLiteral("ver\r\nZEL_KORVA FW V170\r\n") + kTerminalPrompt;
        QVERIFY(port.write("ver\r"));
        QCOMPARE(port.read(version.size(), 2000), version);
    }

    void terminalFloodArrivesWholeAndInOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("leastSpanNs");
        // 300,000 bytes end in the middle of a line: 4687 whole lines of 64 and 32 bytes more,
        // with the prompt right behind them.
        QTest::newRow("on the flood line") << QStringList{QStringLiteral("--terminal-flood-bytes"), QStringLiteral("300000")} << QByteArray("flood\r")
                                           << ("flood\r\n" + floodtext::text(300000) + kTerminalPrompt) << qint64(0);
        // 5000 bytes make 714 pieces of 7 and a last one of 2, and since 7 does not divide 64 the
        // cuts fall all over the lines.
        QTest::newRow("in pieces of 7")
            << QStringList{QStringLiteral("--terminal-flood-bytes"), QStringLiteral("5000"), QStringLiteral("--terminal-flood-piece"), QStringLiteral("7")}
            << QByteArray("flood\r") << ("flood\r\n" + floodtext::text(5000) + kTerminalPrompt) << qint64(0);
        // Four pieces of 1024, 25 ms apart.
        QTest::newRow("at a rate")
            << QStringList{QStringLiteral("--terminal-flood-bytes"), QStringLiteral("4096"), QStringLiteral("--terminal-flood-rate"),
                           QStringLiteral("40960"), QStringLiteral("--terminal-flood-piece"), QStringLiteral("1024")}
            << QByteArray("flood\r") << ("flood\r\n" + floodtext::text(4096) + kTerminalPrompt) << qint64(75'000'000);
        // 2000 bytes at 115200 baud, the prompt after them.
        QTest::newRow("on a line at 115200 baud")
            << QStringList{QStringLiteral("--terminal-flood-bytes"), QStringLiteral("2000"), QStringLiteral("--wire-baud"), QStringLiteral("115200")}
            << QByteArray("flood\r") << ("flood\r\n" + floodtext::text(2000) + kTerminalPrompt) << qint64(2010 * 10'000'000'000LL / 115200);
        // Nobody asks for this flood, so there is neither an echo before it nor a prompt after it,
        // and the test sends nothing.
        QTest::newRow("at the first open")
            << QStringList{QStringLiteral("--terminal-flood-at-start"), QStringLiteral("--terminal-flood-bytes"), QStringLiteral("30000")}
            << QByteArray() << floodtext::text(30000) << qint64(0);
    }

    void terminalFloodArrivesWholeAndInOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, leastSpanNs);
        const QString path = start(QStringList{QStringLiteral("--terminal")} + arguments);
        QVERIFY(!path.isEmpty());
        Port port(path);
        // Timed from the line that asks for the flood, which comes before its
        // first piece: a reader woken late for that piece cannot shorten the span.
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        if (!sent.isEmpty())
            QVERIFY(port.write(sent));
        QByteArray received = port.read(expected.size(), 10000);
        const qint64 spanNs = sinceAsked.nsecsElapsed();
        // The size is checked first, so that a flood cut short is reported as two numbers before
        // the contents are compared.
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
        // Allows 1 ms of slack. Rows with a least span of 0 get a negative bound, which any time
        // meets.
        QVERIFY2(spanNs >= leastSpanNs - 1'000'000, qPrintable(QString::number(spanNs)));
        QCOMPARE(port.readFor(100), QByteArray());
    }

    void badOptionsExitWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The rows up to the helper below spell out their arguments in full, as the first and the
        // last of them are about --com itself.
        QTest::newRow("com out of range") << QStringList{QStringLiteral("--com"), QStringLiteral("100")};
        QTest::newRow("short serial") << QStringList{QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--serial"), QStringLiteral("0F0B17")};
        QTest::newRow("poke on checksum") << QStringList{QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--poke"), QStringLiteral("1027=1")};
        // One above the largest signed 16-bit number, the type in which the firmware version is
        // kept.
        QTest::newRow("firmware too big") << QStringList{QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--fw"), QStringLiteral("32768")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--frobnicate")};
        QTest::newRow("no com") << QStringList{};

        // Puts a valid --com in front of every row that follows, so that each is refused for its
        // own options and not for a missing port.
        const QStringList com{QStringLiteral("--com"), QStringLiteral("7")};
        const auto with = [&com](std::initializer_list<const char *> options) {
            QStringList arguments = com;
            for (const char *option : options)
                arguments.append(QString::fromLatin1(option));
            return arguments;
        };
        // Most of the range rows sit one step outside what is allowed: the frame has 1028 bytes,
        // so a piece may not be 1029 and a truncation may not be 1028, which would cut nothing.
        QTest::newRow("piece size zero") << with({"--piece-size", "0"});
        QTest::newRow("piece larger than the frame") << with({"--piece-size", "1029"});
        QTest::newRow("piece gap negative") << with({"--piece-size", "100", "--piece-gap-ms", "-1"});
        QTest::newRow("piece gap too long") << with({"--piece-size", "100", "--piece-gap-ms", "1001"});
        QTest::newRow("piece gap without pieces") << with({"--piece-gap-ms", "5"});
        QTest::newRow("truncate negative") << with({"--truncate", "-1"});
        QTest::newRow("truncate to the whole frame") << with({"--truncate", "1028"});
        QTest::newRow("truncate not a number") << with({"--truncate", "half"});
        // From here on come pairs that contradict each other: a truncated frame has no checksum
        // left to spoil and no end for extra bytes to follow, and a silent device sends nothing to
        // cut up.
        QTest::newRow("truncate with bad checksum") << with({"--truncate", "100", "--bad-checksum"});
        QTest::newRow("truncate with extra") << with({"--truncate", "100", "--extra", "2"});
        QTest::newRow("silent with pieces") << with({"--silent", "--piece-size", "100"});
        QTest::newRow("silent with truncate") << with({"--silent", "--truncate", "10"});
        QTest::newRow("flood with pieces") << with({"--flood", "--piece-size", "100"});
        QTest::newRow("flood with truncate") << with({"--flood", "--truncate", "10"});
        QTest::newRow("nak delay negative") << with({"--nak-delay-ms", "-1"});
        QTest::newRow("nak delay too long") << with({"--nak-delay-ms", "60001"});
        QTest::newRow("nak blocks zero") << with({"--nak-blocks", "0"});
        // An empty entry between two commas is an error and is not skipped.
        QTest::newRow("nak blocks empty entry") << with({"--nak-blocks", "3,,4"});
        QTest::newRow("nak blocks not numbers") << with({"--nak-blocks", "3,four"});
        QTest::newRow("silent after block zero") << with({"--silent-after-block", "0"});
        QTest::newRow("unplug after block zero") << with({"--unplug-after-block", "0"});
        QTest::newRow("wire baud too slow") << with({"--wire-baud", "49"});
        QTest::newRow("wire baud too fast") << with({"--wire-baud", "16000001"});
        QTest::newRow("wire baud not a number") << with({"--wire-baud", "fast"});
        // Paths that cannot be written have to be refused at the start, not when the first
        // transfer is stored.
        QTest::newRow("loader out in no directory") << with({"--loader-out", "/nonexistent-directory/image.bin"});
        QTest::newRow("loader out a directory") << with({"--loader-out", "/"});
        QTest::newRow("silent with nak storm") << with({"--silent", "--nak-storm"});
        QTest::newRow("silent with stray bytes") << with({"--silent", "--stray-bytes"});
        QTest::newRow("flood with wire baud") << with({"--flood", "--wire-baud", "921600"});
        QTest::newRow("flood with nak blocks") << with({"--flood", "--nak-blocks", "2"});
        QTest::newRow("no echo with no nak") << with({"--loader-no-echo", "--loader-no-nak"});
        QTest::newRow("no echo with nak blocks") << with({"--loader-no-echo", "--nak-blocks", "2"});
        QTest::newRow("nak storm with nak blocks") << with({"--nak-storm", "--nak-blocks", "2"});
        QTest::newRow("nak storm with unplug") << with({"--nak-storm", "--unplug-after-block", "2"});
        QTest::newRow("silent and unplugged after blocks") << with({"--silent-after-block", "2", "--unplug-after-block", "3"});
        QTest::newRow("tunnel and terminal") << with({"--tunnel", "--terminal"});
        // Options that belong to a mode are refused without it, so a forgotten --tunnel does not
        // pass unnoticed.
        QTest::newRow("tunnel frames without tunnel") << with({"--tunnel-frames", "10"});
        QTest::newRow("after identity without tunnel") << with({"--tunnel-after-identity"});
        QTest::newRow("tunnel frames zero") << with({"--tunnel", "--tunnel-frames", "0"});
        QTest::newRow("tunnel rate negative") << with({"--tunnel", "--tunnel-rate", "-1"});
        QTest::newRow("tunnel rate not a number") << with({"--tunnel", "--tunnel-rate", "fast"});
        QTest::newRow("tunnel every zero") << with({"--tunnel", "--tunnel-cks-every", "0"});
        QTest::newRow("tunnel code too big") << with({"--tunnel", "--tunnel-txerr-every", "3", "--tunnel-txerr-code", "256"});
        // A code for transmit error reports means nothing while no frame is chosen to be one.
        QTest::newRow("tunnel code without reports") << with({"--tunnel", "--tunnel-txerr-code", "7"});
        QTest::newRow("tunnel record in no directory") << with({"--tunnel", "--tunnel-record", "/nonexistent-directory/record.bin"});
        QTest::newRow("tunnel stamps a directory") << with({"--tunnel", "--tunnel-stamps", "/"});
        QTest::newRow("tunnel with the loader") << with({"--tunnel", "--tunnel-after-identity", "--loader-out", "/tmp/image.bin"});
        QTest::newRow("tunnel with flood") << with({"--tunnel", "--flood"});
        QTest::newRow("tunnel with identity fields") << with({"--tunnel", "--fw", "200"});
        QTest::newRow("tunnel with identity faults") << with({"--tunnel", "--glued", "1"});
        QTest::newRow("terminal flood without terminal") << with({"--terminal-flood-bytes", "100"});
        QTest::newRow("terminal record without terminal") << with({"--terminal-record", "/tmp/record.bin"});
        QTest::newRow("terminal piece zero") << with({"--terminal", "--terminal-flood-piece", "0"});
        QTest::newRow("terminal piece too big") << with({"--terminal", "--terminal-flood-piece", "65537"});
        QTest::newRow("terminal rate negative") << with({"--terminal", "--terminal-flood-rate", "-5"});
        QTest::newRow("terminal with the loader") << with({"--terminal", "--nak-storm"});
        QTest::newRow("terminal silent") << with({"--terminal", "--silent"});
        // --all-modes brings the tunnel and the terminal along itself, so naming either one with
        // it is an error too.
        QTest::newRow("all modes with tunnel") << with({"--all-modes", "--tunnel"});
        QTest::newRow("all modes with terminal") << with({"--all-modes", "--terminal"});
        QTest::newRow("all modes silent") << with({"--all-modes", "--silent"});
        QTest::newRow("all modes after identity") << with({"--all-modes", "--tunnel-after-identity"});
        // The reverse case: these two options have a meaning only with --all-modes.
        QTest::newRow("tunnel baud without all modes") << with({"--tunnel-baud", "115200"});
        QTest::newRow("tunnel baud too fast") << with({"--all-modes", "--tunnel-baud", "4000001"});
        QTest::newRow("flashed firmware without all modes") << with({"--flashed-fw", "167"});
        QTest::newRow("flashed firmware too big") << with({"--all-modes", "--flashed-fw", "32768"});
    }

    void badOptionsExitWithTwo()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        QProcess process;
        // Does not use start(), which expects a READY line. The directory is passed ahead of the
        // row's arguments, so it is known to be valid and can be inspected afterwards.
        process.start(QStringLiteral(ZELKORVA_DEVICESIM_PATH), QStringList{QStringLiteral("--dir"), dir.path()} + arguments);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 2);
        // Standard output is kept for the READY line, so a program waiting for it must not see the
        // error there.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QByteArray error = process.readAllStandardError();
        QVERIFY(!error.isEmpty());
        // Exactly one line on standard error: one line end in all, and that at the very end.
        QCOMPARE(error.count('\n'), 1);
        QVERIFY(error.endsWith('\n'));
        // No link may be left from a refused start. QDir::System makes the listing include
        // dangling links, which would otherwise be passed over.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DeviceSimTest)
#include "tst_devicesim.moc"
