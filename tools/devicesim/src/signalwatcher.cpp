/*
 * Moves signals out of their asynchronous handler into the event loop through a socket pair.
 * onSignal() writes the signal number as one byte to one end, and the notifier on the other end
 * runs readSignal(), which emits caught() for each byte. Both ends live in g_signalSockets, which
 * install() fills before it sets the handlers.
 */
#include "signalwatcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devicesim {

namespace {

constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop; one per process.
int g_signalSockets[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // The interrupted code may be about to test errno, which write() can change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_signalSockets[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
}

SignalWatcher::~SignalWatcher()
{
    if (!m_notifier)
        return;
    for (int signalNumber : kWatchedSignals)
        std::signal(signalNumber, SIG_DFL);
}

bool SignalWatcher::install()
{
    if (m_notifier)
        return true;
    // Non-blocking, so a full socket cannot hang the handler and the loop in readSignal() ends
    // once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalSockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignal);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kWatchedSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    while (::read(g_signalSockets[1], &byte, 1) == 1)
        Q_EMIT caught(byte);
}

} // namespace devicesim
