/*
 * Carries bytes between the event loop and a pseudo-terminal pair that clients reach through a
 * symbolic link. open() builds the pair, the link and the notifiers in that order, and close()
 * also copes with a half-built state. What a client writes arrives through readAvailable(); bytes
 * for the client go straight out in send(), and reliable ones that do not fit wait in m_pending
 * for writePending(). Separately, an inotify watch on the slave keeps the client count, which
 * decides when unread bytes are dropped.
 */
#include "pty.h"

#include <QFile>

#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace devicesim {

namespace {

// Reads errno, so it must run before any cleanup call that could change it, closeFd() included.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Resetting to -1 makes a second call harmless and is what the loops in readAvailable() and
// readOpenEvents() look at to notice that a slot closed the pty.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

Pty::Pty(QObject *parent)
    : QObject(parent)
{
}

Pty::~Pty()
{
    close();
}

bool Pty::open(const QString &linkPath, QString *error)
{
    close();
    m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_masterFd < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    ::fcntl(m_masterFd, F_SETFD, FD_CLOEXEC);
    // The slave cannot be opened before it has been granted and unlocked.
    if (::grantpt(m_masterFd) != 0 || ::unlockpt(m_masterFd) != 0) {
        *error = systemError("grantpt/unlockpt");
        closeFd(m_masterFd);
        return false;
    }
    const char *name = ::ptsname(m_masterFd);
    if (!name) {
        *error = systemError("ptsname");
        closeFd(m_masterFd);
        return false;
    }
    // Copied at once, since ptsname() may reuse its buffer; removeLink() later compares the link's
    // target with this name.
    m_slaveName = name;

    m_slaveFd = ::open(m_slaveName.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (m_slaveFd < 0 || ::tcgetattr(m_slaveFd, &settings) != 0) {
        *error = systemError("open slave");
        close();
        return false;
    }
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B921600);
    if (::tcsetattr(m_slaveFd, TCSANOW, &settings) != 0) {
        *error = systemError("tcsetattr");
        close();
        return false;
    }

    // Non-blocking from here on: a full slave queue must never stall the event loop.
    ::fcntl(m_masterFd, F_SETFL, ::fcntl(m_masterFd, F_GETFL) | O_NONBLOCK);

    m_linkPath = QFile::encodeName(linkPath);
    if (!createLink(error)) {
        // With the path empty, removeLink() inside close() returns at once and leaves whatever
        // stands at that name alone.
        m_linkPath.clear();
        close();
        return false;
    }

    m_readNotifier = std::make_unique<QSocketNotifier>(m_masterFd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &Pty::readAvailable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_masterFd, QSocketNotifier::Write);
    // The master is writable nearly all the time and would wake the event loop without pause, so
    // this notifier is enabled only while m_pending holds bytes.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &Pty::writePending);

    // Our own open is behind us, so every open seen from here on is a client's.
    m_openWatchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A failure here does not fail open(): bytes still flow, only the client count and the
    // dropping of unread bytes are lost.
    if (m_openWatchFd >= 0 && ::inotify_add_watch(m_openWatchFd, m_slaveName.constData(), IN_OPEN | IN_CLOSE) < 0)
        closeFd(m_openWatchFd);
    if (m_openWatchFd >= 0) {
        m_openNotifier = std::make_unique<QSocketNotifier>(m_openWatchFd, QSocketNotifier::Read);
        connect(m_openNotifier.get(), &QSocketNotifier::activated, this, &Pty::readOpenEvents);
    }
    return true;
}

void Pty::close()
{
    // Notifiers may be the caller; disable them now, they die with this object.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_openNotifier)
        m_openNotifier->setEnabled(false);
    closeFd(m_openWatchFd);
    // The link goes before the descriptors, so it never leads a client to a slave whose master is
    // already closed.
    removeLink();
    closeFd(m_slaveFd);
    closeFd(m_masterFd);
    m_pending.clear();
    m_pendingOffset = 0;
}

// Writes directly as long as nothing is queued. Of 100 reliable bytes with room for 60, 60 leave
// here, m_pendingOffset becomes 60 and writePending() sends the other 40 before drained() comes.
// With DropWhenFull the 40 are lost and drained() is emitted at once.
void Pty::send(const QByteArray &bytes, SendMode mode)
{
    if (m_masterFd < 0 || bytes.isEmpty())
        return;
    const bool reliable = mode != SendMode::DropWhenFull;
    // Writing now would overtake the queued bytes. No drained() is emitted here; writePending()
    // does that once for the whole queue.
    if (!m_pending.isEmpty()) {
        if (reliable)
            m_pending.append(bytes);
        return;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_masterFd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            std::fprintf(stderr, "zelkorva-devicesim: write: %s\n", std::strerror(errno));
            return;
        }
        break;
    }
    if (written < bytes.size() && reliable) {
        m_pending = bytes;
        m_pendingOffset = written;
        m_writeNotifier->setEnabled(true);
        return;
    }
    // Emitted last, with no member touched afterwards, so a slot may call send() or close() from
    // here.
    Q_EMIT drained();
}

void Pty::readAvailable()
{
    char buffer[4096];
    // Reads until EAGAIN, testing the descriptor each round because a slot on received() may have
    // closed the pty.
    while (m_masterFd >= 0) {
        const ssize_t n = ::read(m_masterFd, buffer, sizeof buffer);
        if (n > 0) {
            Q_EMIT received(QByteArray(buffer, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO or end of file cannot happen while our own slave descriptor is
        // open; should it anyway, stop listening rather than spin.
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
        return;
    }
}

void Pty::writePending()
{
    while (m_masterFd >= 0 && m_pendingOffset < m_pending.size()) {
        const ssize_t n = ::write(m_masterFd, m_pending.constData() + m_pendingOffset,
                                  size_t(m_pending.size() - m_pendingOffset));
        if (n > 0) {
            m_pendingOffset += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Still full: the notifier stays enabled, and the next wake-up goes on from
        // m_pendingOffset.
        if (n < 0 && errno == EAGAIN)
            return;
        std::fprintf(stderr, "zelkorva-devicesim: write: %s\n", std::strerror(errno));
        break;
    }
    // The queue is reset before drained() is emitted, so a slot that sends more from inside that
    // signal finds it empty and writes directly.
    m_pending.clear();
    m_pendingOffset = 0;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_masterFd >= 0)
        Q_EMIT drained();
}

void Pty::readOpenEvents()
{
    // Whole events only; IN_OPEN on a watched file carries no name.
    alignas(inotify_event) char buffer[4096];
    while (m_openWatchFd >= 0) {
        const ssize_t n = ::read(m_openWatchFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bool letGo = false;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Records vary in length: event->len counts the name bytes after the fixed part.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                ++m_clients;
                Q_EMIT clientOpened();
            }
            if (m_openWatchFd >= 0 && (event->mask & IN_CLOSE)) {
                // Floored at zero, so a close whose open was not counted cannot make the count
                // negative.
                m_clients = qMax(0, m_clients - 1);
                // If one batch holds a close and then an open, the count runs 1, 0, 1: letGo is
                // set, yet the test after the loop sees a client and keeps the queue.
                letGo = m_clients == 0;
                Q_EMIT clientClosed();
            }
            // A slot may have closed the pty.
            if (m_openWatchFd < 0)
                return;
        }
        // Only once the whole batch is counted: a client that opened right
        // after the last one closed must not lose the device's answers.
        if (letGo && m_forgetsWhenLetGo && m_clients == 0 && m_slaveFd >= 0)
            ::tcflush(m_slaveFd, TCIFLUSH);
    }
}

// The slave's settings belong to the terminal, not to one descriptor, so our own descriptor shows
// what a client set. Before any client changes it, the result is the 921600 from open().
int Pty::lineBaud() const
{
    // speed_t holds codes that need not equal the baud number, hence the table.
    static constexpr std::pair<speed_t, int> kSpeeds[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300}, {B600, 600},
        {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000},
    };
    termios settings{};
    if (m_slaveFd < 0 || ::tcgetattr(m_slaveFd, &settings) != 0)
        return 0;
    const speed_t speed = ::cfgetospeed(&settings);
    for (const auto &[code, baud] : kSpeeds) {
        if (code == speed)
            return baud;
    }
    return 0;
}

bool Pty::createLink(QString *error)
{
    // lstat() looks at the link itself, so an old link counts as one even when its target is gone.
    // A missing path makes the call fail, which is fine here.
    struct stat info {};
    if (::lstat(m_linkPath.constData(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a link").arg(QFile::decodeName(m_linkPath));
        return false;
    }
    // Link under a temporary name and rename over: the port name never
    // points nowhere, even while an old link is replaced.
    const QByteArray temporary = m_linkPath + ".tmp" + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    // The process id keeps two running simulators from sharing a temporary name; symlink() fails
    // on an existing name, so a leftover was unlinked just before.
    if (::symlink(m_slaveName.constData(), temporary.constData()) != 0) {
        *error = systemError("symlink");
        return false;
    }
    if (::rename(temporary.constData(), m_linkPath.constData()) != 0) {
        *error = systemError("rename link");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void Pty::removeLink()
{
    if (m_linkPath.isEmpty())
        return;
    // Leave a link alone that someone else has meanwhile pointed elsewhere.
    char target[4096];
    // readlink() adds no terminating zero, so the target is compared by the returned length.
    const ssize_t length = ::readlink(m_linkPath.constData(), target, sizeof target);
    if (length >= 0 && QByteArray(target, length) == m_slaveName)
        ::unlink(m_linkPath.constData());
    m_linkPath.clear();
}

} // namespace devicesim
