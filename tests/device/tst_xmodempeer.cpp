// The block transfer against an XMODEM receiver that nobody here wrote:
// lrzsz's rx, through real pseudo-terminals. A bridge on the tool's line
// plays the loader's reset echo, then passes the bytes to and from rx; the
// file rx writes must be the image the tool sent.
#include "device/blocktransfer.h"
#include "device/deviceoperation.h"
#include "platform/serialport.h"
#include "recordedreports.h"
#include "simulateddevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

// Restated from the wire, not imported from the code under test.
constexpr char kBar = 0x7C;    // configuration reset request "|"
constexpr char kBrace = 0x7B;  // firmware reset request "{"
constexpr int kCom = 4;

// rx as the loader: XMODEM (-X), bytes kept as they are (-b), and no -c, so
// it asks for the 8-bit checksum by opening with NAK rather than "C".
const QStringList kRxOptions{QStringLiteral("-X"), QStringLiteral("-b"), QStringLiteral("-q")};

// A raw pty whose master this side holds.
class Pty {
public:
    Pty()
    {
        // Close-on-exec: rx gets a descriptor only as its stdin and stdout.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slaveName = QByteArray(::ptsname(m_master));
        m_slave = ::open(m_slaveName.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings {};
        if (m_slave < 0 || ::tcgetattr(m_slave, &settings) != 0)
            return;
        ::cfmakeraw(&settings);
        m_ok = ::tcsetattr(m_slave, TCSANOW, &settings) == 0;
    }
    ~Pty()
    {
        if (!m_link.isEmpty())
            QFile::remove(m_link);
        closeSlave();
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // The slave as COM `com` of `directory`.
    bool linkAs(const QString &directory, int com)
    {
        m_link = QDir(directory).filePath(QStringLiteral("com%1").arg(com));
        return m_ok && QFile::link(QString::fromLocal8Bit(m_slaveName), m_link);
    }
    // Once the program on the slave holds it: its exit then hangs the master up.
    void closeSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    bool ok() const { return m_ok; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
    QByteArray m_slaveName;
    QString m_link;
    bool m_ok = false;
};

// What the bridge saw and what became of rx.
struct PeerRun {
    QByteArray beforeRx;  // every byte from the tool before rx had the line
    bool echoed = false;
    QString error;        // empty when rx ran and ended on its own
    int exitCode = -1;
    QByteArray rxLog;     // rx's standard error
};

bool readable(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0 && (entry.revents & POLLIN);
}

bool writeAll(int fd, const char *bytes, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size_t(size));
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
    }
    return true;
}

// The loader's reset phase on the tool's line, then rx on a pty of its own
// with bytes copied both ways. rx empties its input right after every answer
// it sends; a block that came in before that would be lost and rx would
// wait seconds for it, so each answer reaches the tool only once rx has
// emptied its input, which the packet mode of rx's pty reports.
// Returns when rx has ended: it answers EOT about a second late, after the
// tool has stopped listening.
void bridgeToRx(int toolLine, char reset, const QString &rx, const QString &directory, PeerRun &run)
{
    QElapsedTimer clock;
    clock.start();
    char buffer[512];
    while (!run.echoed && clock.elapsed() < 10000) {
        if (!readable(toolLine, 50))
            continue;
        const ssize_t n = ::read(toolLine, buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.beforeRx.append(buffer, n);
        if (run.beforeRx.contains(reset))
            run.echoed = ::write(toolLine, &reset, 1) == 1;
    }
    if (!run.echoed) {
        run.error = QStringLiteral("no reset byte to echo");
        return;
    }
    // A reset byte sent just before the echo arrived would reach rx as noise.
    QThread::msleep(20);
    while (readable(toolLine, 0)) {
        const ssize_t n = ::read(toolLine, buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.beforeRx.append(buffer, n);
    }

    Pty rxLine;
    int packetMode = 1;
    if (!rxLine.ok() || ::ioctl(rxLine.master(), TIOCPKT, &packetMode) != 0) {
        run.error = QStringLiteral("no pty for rx");
        return;
    }
    const QString logPath = QDir(directory).filePath(QStringLiteral("rx.log"));
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(logPath);
    const int rxSide = rxLine.slave();
    process.setChildProcessModifier([rxSide] {
        ::dup2(rxSide, STDIN_FILENO);
        ::dup2(rxSide, STDOUT_FILENO);
    });
    process.start(rx, kRxOptions + QStringList{QStringLiteral("received.bin")});
    if (!process.waitForStarted(5000)) {
        run.error = QStringLiteral("rx did not start: ") + process.errorString();
        return;
    }
    rxLine.closeSlave();

    QByteArray answers;  // from rx, not yet passed on
    int emptied = 0;     // times rx emptied its input, not yet used up by an answer
    bool rxGone = false;
    while (!rxGone && clock.elapsed() < 40000) {
        pollfd entries[2] = {{toolLine, POLLIN, 0}, {rxLine.master(), POLLIN, 0}};
        if (::poll(entries, 2, 100) <= 0)
            continue;
        if (entries[0].revents & POLLIN) {
            const ssize_t n = ::read(toolLine, buffer, sizeof buffer);
            if (n > 0 && !writeAll(rxLine.master(), buffer, n))
                rxGone = true;
        }
        if (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(rxLine.master(), buffer, sizeof buffer);
            if (n <= 0)
                rxGone = true;
            else if (buffer[0] == TIOCPKT_DATA)
                answers.append(buffer + 1, n - 1);
            else if (buffer[0] & TIOCPKT_FLUSHREAD)
                ++emptied;
        }
        for (; emptied > 0 && !answers.isEmpty(); --emptied) {
            writeAll(toolLine, answers.constData(), 1);
            answers.remove(0, 1);
        }
    }
    // What rx said last, after its input was emptied for the last time.
    writeAll(toolLine, answers.constData(), answers.size());

    if (!process.waitForFinished(rxGone ? 5000 : 0)) {
        run.error = QStringLiteral("rx did not end");
        process.kill();
        process.waitForFinished(3000);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.error = QStringLiteral("rx crashed");
    }
    run.exitCode = process.exitCode();
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly))
        run.rxLog = log.readAll();
}

// Every byte value, control bytes of the block layer among them, in an order
// that differs from block to block.
QByteArray fileContent(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 0x2545F491;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

} // namespace

class XmodemPeerTest : public QObject {
    Q_OBJECT
private:
    QString m_rx;

private Q_SLOTS:
    void initTestCase()
    {
        m_rx = QStandardPaths::findExecutable(QStringLiteral("rx"));
        QVERIFY2(!m_rx.isEmpty(), "rx (Debian package lrzsz) is not on PATH; scripts/deps.sh installs it");
    }

    void rxReceivesTheImage_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<int>("fileSize");
        // 32640 bytes take 256 blocks, the last numbered 0; 40960 take 321,
        // so the number wraps past 255 and runs on.
        for (const bool firmware : {false, true}) {
            for (const int size : {0, 1, 127, 128, 1000, 32640, 40960}) {
                QTest::addRow("%s, %d bytes", firmware ? "firmware" : "configuration", size) << firmware << size;
            }
        }
    }
    void rxReceivesTheImage()
    {
        QFETCH(bool, firmware);
        QFETCH(int, fileSize);
        const char reset = firmware ? kBrace : kBar;

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // Our own slave descriptor keeps the line up while the tool's port opens.
        Pty line;
        QVERIFY(line.linkAs(directory.path(), kCom));
        const QByteArray file = fileContent(fileSize);
        const QString filePath = directory.filePath(QStringLiteral("image.bin"));
        QFile out(filePath);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        const TransferImageLoad load = LoadTransferImage(filePath);
        QVERIFY2(load.image, qPrintable(load.error));

        SerialPort port(SerialPortOptions{directory.path(), kTestPollMicroseconds});
        prepareTransferPort(port, kCom);
        QVERIFY2(port.open(), qPrintable(port.errorDetail()));

        PeerRun peer;
        std::unique_ptr<QThread> bridge(QThread::create(
            [&] { bridgeToRx(line.master(), reset, m_rx, directory.path(), peer); }));
        bridge->start();
        RecordedReports reports;
        BlockTransfer transfer(port, firmware ? transferprofile::firmware() : transferprofile::configuration(),
                               TransferReports{reports, reports, reports, reports});
        const TransferOutcome outcome = transfer.run(*load.image);
        // The tool does not wait for rx's answer to EOT; rx ends after it.
        // The bridge gives up on its own well within this wait.
        QVERIFY(bridge->wait(60000));
        port.close();

        const QString seen = QStringLiteral("before rx: %1; rx: %2 exit %3 %4")
                                 .arg(QString::fromLatin1(peer.beforeRx.left(16).toHex(' ')), peer.error)
                                 .arg(peer.exitCode)
                                 .arg(QString::fromLocal8Bit(peer.rxLog));
        QVERIFY2(outcome == TransferOutcome::Success, qPrintable(seen));
        QVERIFY2(peer.error.isEmpty() && peer.exitCode == 0, qPrintable(seen));
        // Nothing but the reset request reached the line before rx took it.
        QVERIFY2(!peer.beforeRx.isEmpty() && peer.beforeRx == QByteArray(peer.beforeRx.size(), reset), qPrintable(seen));

        // XMODEM carries no length, and rx in binary mode strips nothing: it
        // writes every block it acknowledged, so its file is the whole image,
        // the file and then 1 to 128 zero bytes up to the next multiple of 128.
        QFile received(directory.filePath(QStringLiteral("received.bin")));
        QVERIFY(received.open(QIODevice::ReadOnly));
        const QByteArray written = received.readAll();
        QCOMPARE(written.size(), qsizetype(fileSize / 128 + 1) * 128);
        QCOMPARE(written.left(fileSize), file);
        QCOMPARE(written.mid(fileSize), QByteArray(128 - fileSize % 128, '\0'));
    }
};

QTEST_GUILESS_MAIN(XmodemPeerTest)
#include "tst_xmodempeer.moc"
