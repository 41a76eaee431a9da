/*
 * Holds bytes back to the pace of a serial line, with m_nextDueNs as the running schedule that
 * send() and releaseDue() share.
 */
#include "linepacer.h"

#include "wiretime.h"

namespace devicesim {

LinePacer::LinePacer(int baud, QObject *parent)
    : QObject(parent)
    , m_byteNs(wiretime::byteNs(baud))
{
    connect(&m_timer, &PreciseTimer::timeout, this, &LinePacer::releaseDue);
}

void LinePacer::send(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Idle time is not saved up for a later burst, yet a wire still busy with its last byte keeps
    // its later due time.
    if (m_queue.isEmpty())
        m_nextDueNs = qMax(m_nextDueNs, monotonicNs());
    m_queue.append(bytes);
    if (!m_timer.isActive())
        releaseDue();
}

void LinePacer::stop()
{
    m_timer.stop();
    m_queue.clear();
}

void LinePacer::releaseDue()
{
    const qint64 now = monotonicNs();
    if (m_queue.isEmpty())
        return;
    if (now >= m_nextDueNs) {
        // The first byte is due now; each further one a byte time later.
        const qsizetype due = qMin<qsizetype>(m_queue.size(), (now - m_nextDueNs) / m_byteNs + 1);
        const QByteArray batch = m_queue.left(due);
        m_queue.remove(0, due);
        // Advancing by byte times rather than from now keeps late wake-ups from adding up.
        m_nextDueNs += due * m_byteNs;
        Q_EMIT released(batch);
    }
    if (!m_queue.isEmpty())
        m_timer.startAt(m_nextDueNs);
}

} // namespace devicesim
