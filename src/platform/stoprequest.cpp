#include "platform/stoprequest.h"

#include <atomic>
#include <csignal>

namespace {

constexpr int kLookIntervalMs = 50;

// Lock-free atomics are safe in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

// A signal not yet told through `requested`.
std::atomic<bool> g_signalPending{false};
// Any signal since install(); never cleared by looking.
std::atomic<bool> g_stopRequested{false};

extern "C" void noteStopSignal(int)
{
    g_stopRequested.store(true);
    g_signalPending.store(true);
}

} // namespace

StopRequest::StopRequest(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(kLookIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &StopRequest::look);
}

StopRequest::~StopRequest()
{
    if (!m_timer.isActive())
        return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void StopRequest::install()
{
    g_signalPending.store(false);
    g_stopRequested.store(false);
    std::signal(SIGINT, noteStopSignal);
    std::signal(SIGTERM, noteStopSignal);
    m_timer.start();
}

bool StopRequest::wasRequested()
{
    return g_stopRequested.load();
}

void StopRequest::look()
{
    if (!g_signalPending.exchange(false))
        return;
    Q_EMIT requested();
}
