#include "platform/stoprequest.h"

#include <csignal>

namespace {

constexpr int kLookIntervalMs = 50;

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void noteStopSignal(int)
{
    g_stopRequested = 1;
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
    g_stopRequested = 0;
    std::signal(SIGINT, noteStopSignal);
    std::signal(SIGTERM, noteStopSignal);
    m_timer.start();
}

void StopRequest::look()
{
    if (!g_stopRequested)
        return;
    g_stopRequested = 0;
    Q_EMIT requested();
}
