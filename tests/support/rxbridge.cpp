/*
 * Runs the rx program on a pseudo-terminal of its own and carries bytes between it and an already
 * open line. If a reset byte is set, bridgeToRx first waits for it on the line, echoes it and
 * drains what follows; then it starts rx and copies until rx goes away or the deadline passes.
 * Bytes from the line go to rx at once, but rx's answers are held back and released one by one as
 * rx empties its input. Pty owns both ends of the terminal, and one clock, started before the
 * reset step, serves both the deadline and the copy times.
 */
#include "rxbridge.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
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
    // Raw mode keeps the terminal from echoing, translating line ends or acting on control
    // characters, so binary data passes unchanged. The Pty counts as ok just when each step up to
    // here has worked.
    m_ok = ::tcsetattr(m_slave, TCSANOW, &settings) == 0;
}

Pty::~Pty()
{
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    closeSlave();
    if (m_master >= 0)
        ::close(m_master);
}

bool Pty::linkAs(const QString &directory, int com)
{
    m_link = QDir(directory).filePath(QStringLiteral("com%1").arg(com));
    // Linking fails if the name is already taken, so a leftover link has to go first.
    QFile::remove(m_link);
    return m_ok && QFile::link(QString::fromLocal8Bit(m_slaveName), m_link);
}

void Pty::closeSlave()
{
    if (m_slave >= 0)
        ::close(m_slave);
    // Marks the slave as closed, so that the destructor's call after an earlier one does nothing.
    m_slave = -1;
}

namespace {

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

} // namespace

RxBridgeRun bridgeToRx(int line, const RxBridgeSetup &setup)
{
    RxBridgeRun run;
    QElapsedTimer clock;
    clock.start();
    char buffer[512];
    if (setup.reset) {
        const char reset = *setup.reset;
        while (!run.echoed && clock.elapsed() < 10000) {
            if (!readable(line, 50))
                continue;
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n <= 0)
                break;
            run.beforeRx.append(buffer, n);
            if (run.beforeRx.contains(reset))
                run.echoed = ::write(line, &reset, 1) == 1;
        }
        if (!run.echoed) {
            run.error = QStringLiteral("no reset byte to echo");
            return run;
        }
        // A reset byte sent just before the echo arrived would reach rx as noise.
        QThread::msleep(20);
        while (readable(line, 0)) {
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n <= 0)
                break;
            run.beforeRx.append(buffer, n);
        }
    }

    Pty rxLine;
    // In packet mode each read from the master starts with a control byte: TIOCPKT_DATA before
    // data, otherwise flags for events such as rx flushing its input. The copy loop needs those
    // flags to time the answers.
    int packetMode = 1;
    if (!rxLine.ok() || ::ioctl(rxLine.master(), TIOCPKT, &packetMode) != 0) {
        run.error = QStringLiteral("no pty for rx");
        return run;
    }
    const QString logPath = setup.logName.isEmpty() ? QString() : QDir(setup.directory).filePath(setup.logName);
    QProcess process;
    process.setWorkingDirectory(setup.directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(logPath.isEmpty() ? QProcess::nullDevice() : logPath);
    const int rxSide = rxLine.slave();
    // Runs in the child before rx starts. The copies dup2 makes do not inherit close-on-exec, so
    // they stay open in rx while the original descriptor closes.
    process.setChildProcessModifier([rxSide] {
        ::dup2(rxSide, STDIN_FILENO);
        ::dup2(rxSide, STDOUT_FILENO);
    });
    process.start(setup.rx, kRxOptions + QStringList{setup.outName});
    if (!process.waitForStarted(5000)) {
        run.error = QStringLiteral("rx did not start: ") + process.errorString();
        return run;
    }
    // The child holds its own copies by now. While this process kept the slave open, the master
    // would not report a hangup when rx ended, and the loop would run on to the deadline.
    rxLine.closeSlave();

    QByteArray answers;  // from rx, not yet passed on
    int emptied = 0;     // times rx emptied its input, not yet used up by an answer
    bool rxGone = false;
    while (!rxGone && clock.elapsed() < setup.deadlineMs) {
        pollfd entries[2] = {{line, POLLIN, 0}, {rxLine.master(), POLLIN, 0}};
        if (::poll(entries, 2, 100) <= 0)
            continue;
        if (entries[0].revents & POLLIN) {
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n > 0) {
                run.lastCopiedNs = clock.nsecsElapsed();
                run.copiedBytes += n;
                ++run.copiedReads;
                if (run.firstCopiedNs < 0)
                    run.firstCopiedNs = run.lastCopiedNs;
            }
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
        // One flush releases one byte, because a reply that the far end sends before rx flushes
        // would be thrown away with the old input. With two answer bytes waiting and one flush
        // counted, the first goes out and the second waits for the next flush; a flush that finds
        // no answer stays counted for a later one.
        for (; emptied > 0 && !answers.isEmpty(); --emptied) {
            writeAll(line, answers.constData(), 1);
            answers.remove(0, 1);
        }
    }
    // What rx said last, after its input was emptied for the last time.
    writeAll(line, answers.constData(), answers.size());

    // After a hangup rx gets five seconds to exit; at the deadline it gets none and is killed.
    if (!process.waitForFinished(rxGone ? 5000 : 0)) {
        run.error = QStringLiteral("rx did not end");
        process.kill();
        process.waitForFinished(3000);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.error = QStringLiteral("rx crashed");
    }
    run.exitCode = process.exitCode();
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            run.rxLog = log.readAll();
    }
    return run;
}
