#include "platform/serialwait.h"

#include <poll.h>
#include <time.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#endif

bool waitForSerialInput(qintptr handle, qint64 timeoutNs)
{
    if (timeoutNs < 0)
        timeoutNs = 0;
    struct pollfd descriptor {};
    descriptor.fd = static_cast<int>(handle);
    descriptor.events = POLLIN;
    const struct timespec timeout {
        static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)
    };
    return ::ppoll(&descriptor, 1, &timeout, nullptr) > 0;
}

bool serialLineHungUp(qintptr handle)
{
    struct pollfd descriptor {};
    descriptor.fd = static_cast<int>(handle);
    descriptor.events = POLLIN;
    if (::poll(&descriptor, 1, 0) < 0)
        return false;
    return descriptor.revents & (POLLHUP | POLLERR | POLLNVAL);
}

void sleepNanoseconds(qint64 ns)
{
    if (ns <= 0)
        return;
    const struct timespec duration {
        static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)
    };
    ::nanosleep(&duration, nullptr);
}

void tightenSleepAccuracy()
{
#ifdef __linux__
    // The kernel lets a sleep of this thread overrun by its timer slack,
    // 50 us by default, which would make a 2 us poll last 25 times as long.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void requestLowLatency(qintptr handle)
{
#ifdef __linux__
    // USB serial adapters (FTDI and the like) otherwise hold a lone byte for
    // 16 ms. Pseudo-terminals and many drivers refuse the request; that is fine.
    struct serial_struct serial {};
    const int descriptor = static_cast<int>(handle);
    if (::ioctl(descriptor, TIOCGSERIAL, &serial) != 0)
        return;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(descriptor, TIOCSSERIAL, &serial);
#else
    Q_UNUSED(handle);
#endif
}
