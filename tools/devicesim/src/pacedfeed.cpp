#include "pacedfeed.h"

namespace devicesim {

namespace {

// Batches in one wake-up of an unpaced feed: enough to keep a fast reader
// busy, few enough that the event loop still reads the line in between.
constexpr int kBatchesPerWakeUp = 16;

} // namespace

PacedFeed::PacedFeed(qint64 unitNs, qint64 batchUnits, QObject *parent)
    : QObject(parent)
    , m_unitNs(qMax<qint64>(0, unitNs))
    , m_batchUnits(qMax<qint64>(1, batchUnits))
{
    connect(&m_timer, &PreciseTimer::timeout, this, &PacedFeed::pump);
}

void PacedFeed::start(qint64 total)
{
    m_total = total;
    m_fed = 0;
    m_waiting = false;
    m_running = true;
    m_startNs = monotonicNs();
    m_timer.startAt(m_startNs);
}

void PacedFeed::stop()
{
    m_running = false;
    m_waiting = false;
    m_timer.stop();
}

void PacedFeed::lineDrained()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_drainedNs = monotonicNs();
    // Inside the pump's own send: it confirms and goes on by itself.
    if (m_inPump)
        return;
    confirm();
    scheduleNext();
}

qint64 PacedFeed::dueCount(qint64 nowNs)
{
    qint64 count = m_batchUnits;
    if (m_unitNs > 0) {
        count = (nowNs - m_startNs) / m_unitNs + 1 - m_fed;
        if (count > m_batchUnits) {
            // After a stall (a full queue, a suspended process) the feed
            // resumes at its pace instead of making up for the whole gap.
            m_startNs = nowNs - (m_fed + m_batchUnits - 1) * m_unitNs;
            count = m_batchUnits;
        }
    }
    if (m_total >= 0)
        count = qMin(count, m_total - m_fed);
    return qMax<qint64>(0, count);
}

void PacedFeed::pump()
{
    if (!m_running || m_waiting)
        return;
    m_inPump = true;
    for (int batch = 0; batch < kBatchesPerWakeUp && m_running && !m_waiting; ++batch) {
        const qint64 count = dueCount(monotonicNs());
        if (count == 0)
            break;
        m_batchFirst = m_fed;
        m_batchCount = count;
        m_fed += count;
        m_waiting = true;
        Q_EMIT due(m_batchFirst, count);
        if (m_running && !m_waiting)
            confirm();
    }
    m_inPump = false;
    if (!m_waiting)
        scheduleNext();
}

void PacedFeed::confirm()
{
    Q_EMIT written(m_batchFirst, m_batchCount, m_drainedNs);
    if (m_running && m_total >= 0 && m_fed >= m_total) {
        m_running = false;
        Q_EMIT finished();
    }
}

void PacedFeed::scheduleNext()
{
    if (!m_running)
        return;
    // A deadline already past fires on the next round of the event loop.
    m_timer.startAt(m_unitNs > 0 ? m_startNs + m_fed * m_unitNs : 0);
}

} // namespace devicesim
