#include "precisetimer.h"

#include "wiretime.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace devicesim {

namespace {

constexpr qint64 kNsPerMs = 1'000'000;

} // namespace

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * wiretime::kNsPerSecond + now.tv_nsec;
}

PreciseTimer::PreciseTimer(QObject *parent)
    : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &PreciseTimer::expire);
    }
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    connect(&m_fallback, &QTimer::timeout, this, &PreciseTimer::expire);
}

PreciseTimer::~PreciseTimer()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void PreciseTimer::startAt(qint64 deadlineNs)
{
    m_active = true;
    if (m_fd < 0) {
        const qint64 waitNs = qMax<qint64>(0, deadlineNs - monotonicNs());
        m_fallback.start(int((waitNs + kNsPerMs - 1) / kNsPerMs));
        return;
    }
    // An all-zero value would disarm the timer; the monotonic clock is far
    // past zero, so at least one nanosecond means "now" at the earliest.
    deadlineNs = qMax<qint64>(deadlineNs, 1);
    itimerspec value{};
    value.it_value.tv_sec = time_t(deadlineNs / wiretime::kNsPerSecond);
    value.it_value.tv_nsec = long(deadlineNs % wiretime::kNsPerSecond);
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &value, nullptr);
}

void PreciseTimer::stop()
{
    m_active = false;
    m_fallback.stop();
    if (m_fd >= 0) {
        const itimerspec disarmed{};
        ::timerfd_settime(m_fd, 0, &disarmed, nullptr);
    }
}

void PreciseTimer::expire()
{
    if (m_fd >= 0) {
        std::uint64_t expirations = 0;
        // Re-arming clears an expiry the event loop may already have seen:
        // then there is nothing to read and nothing is due.
        if (::read(m_fd, &expirations, sizeof expirations) != ssize_t(sizeof expirations))
            return;
    }
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}

} // namespace devicesim
