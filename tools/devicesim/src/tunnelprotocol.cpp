/*
 * Streams tunnel frames through a paced feed once the tunnel is armed, has been opened by a client
 * and has the line. lineGained() and clientOpened() both end in startWhenDue(), which starts the
 * feed when the last condition is met. From there the feed drives: `due` builds a batch and asks
 * for its write, `written` counts it and stamps its data frames, `finished` flushes the stamps.
 * Depending on the settings, arming happens at construction, after the first identity frame or
 * when the port is held.
 */
#include "tunnelprotocol.h"

#include "recordfile.h"
#include "stamplog.h"
#include "wiretime.h"

#include <cmath>

namespace devicesim {

namespace {

// The slower of the two paces; 0 when neither is set.
qint64 frameNs(const TunnelSettings &settings)
{
    // A rate of 200 gives 5,000,000 ns; 9600 baud gives 17 * 1,041,667 = 17,708,339 ns, which wins
    // when both are set.
    qint64 ns = 0;
    if (settings.rate > 0)
        ns = qint64(std::llround(double(wiretime::kNsPerSecond) / settings.rate));
    if (settings.wireBaud > 0)
        ns = qMax(ns, tunnelframe::kFrameSize * wiretime::byteNs(settings.wireBaud));
    return ns;
}

} // namespace

TunnelProtocol::TunnelProtocol(TunnelSettings settings, RecordFile *record, StampLog *stamps, QObject *parent)
    : Protocol(parent)
    , m_settings(settings)
    , m_record(record)
    , m_stamps(stamps)
    , m_feed(frameNs(settings), kBatchFrames)
    , m_armed(!settings.afterIdentity && !settings.onDemand)
{
    m_handoverTimer.setSingleShot(true);
    m_handoverTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_handoverTimer, &QTimer::timeout, this, [this] {
        Q_EMIT noted(QStringLiteral("tunnel: claims the line"));
        Q_EMIT lineClaimed();
    });
    connect(&m_feed, &PacedFeed::due, this, &TunnelProtocol::sendFrames);
    connect(&m_feed, &PacedFeed::written, this, [this](qint64, qint64 count, qint64 ns) { framesWritten(count, ns); });
    connect(&m_feed, &PacedFeed::finished, this, [this] {
        if (m_stamps)
            m_stamps->flush();
        Q_EMIT noted(QStringLiteral("tunnel: %1 frames sent").arg(m_written));
    });
}

void TunnelProtocol::receive(const QByteArray &bytes)
{
    if (m_record)
        m_record->append(bytes);
    Q_EMIT noted(QStringLiteral("rx %1 byte(s): %2").arg(bytes.size()).arg(hexDump(bytes)));
}

void TunnelProtocol::lineGained()
{
    m_hasLine = true;
    startWhenDue();
}

void TunnelProtocol::lineDrained()
{
    m_feed.lineDrained();
}

void TunnelProtocol::clientOpened()
{
    // An open before arming does not count: after an identity exchange the client has to open the
    // port again.
    if (!m_armed || m_opened)
        return;
    m_opened = true;
    startWhenDue();
}

void TunnelProtocol::identityFrameSent()
{
    // m_armed also makes this a one-time step, so later identity frames do not restart the timer.
    if (m_armed)
        return;
    m_armed = true;
    Q_EMIT noted(QStringLiteral("tunnel: identity frame sent, line claimed in %1 ms").arg(kHandoverGapMs));
    m_handoverTimer.start(kHandoverGapMs);
}

void TunnelProtocol::setHeld(bool held)
{
    if (!m_settings.onDemand || held == m_held)
        return;
    m_held = held;
    if (held) {
        m_armed = true;
        m_opened = true;
        Q_EMIT noted(QStringLiteral("tunnel: port held at the tunnel's speed, claims the line"));
        Q_EMIT lineClaimed();
        return;
    }
    // Clearing both flags lets the next hold start the feed again at lineGained(). The sequence
    // number and the written count are kept and run on.
    m_feed.stop();
    m_started = false;
    m_hasLine = false;
    Q_EMIT noted(QStringLiteral("tunnel: port let go, line released after %1 frames").arg(m_written));
    Q_EMIT lineReleased({});
}

void TunnelProtocol::startWhenDue()
{
    if (m_started || !m_hasLine || !m_opened)
        return;
    m_started = true;
    Q_EMIT noted(m_settings.frames < 0 ? QStringLiteral("tunnel: frames start")
                                       : QStringLiteral("tunnel: %1 frames start").arg(m_settings.frames));
    m_feed.start(m_settings.frames);
}

void TunnelProtocol::sendFrames(qint64 first, qint64 count)
{
    QByteArray frames;
    frames.reserve(count * tunnelframe::kFrameSize);
    // Only data frames use up sequence numbers: with checksumErrorEvery 10, frames 1..64 hold 6
    // reports and the data frames 0..57.
    m_batchSequence = m_nextSequence;
    for (qint64 number = first + 1; number <= first + count; ++number) {
        switch (tunnelframe::kindOf(number, m_settings.mix)) {
        case tunnelframe::Kind::Data:
            tunnelframe::appendData(frames, m_nextSequence++);
            break;
        case tunnelframe::Kind::ChecksumError:
            tunnelframe::appendChecksumError(frames);
            break;
        case tunnelframe::Kind::TxError:
            tunnelframe::appendTxError(frames, m_settings.mix.txErrorCode);
            break;
        case tunnelframe::Kind::Garbage:
            tunnelframe::appendGarbage(frames, number);
            break;
        }
    }
    // Set before the emit, because framesWritten() reads it and may run before sendRequested
    // returns.
    m_batchData = m_nextSequence - m_batchSequence;
    Q_EMIT sendRequested(frames, SendMode::PacedBySender);
}

void TunnelProtocol::framesWritten(qint64 count, qint64 ns)
{
    m_written += count;
    if (!m_stamps)
        return;
    // The data frames of one batch share one time, since they went out in one write.
    for (quint32 i = 0; i < m_batchData; ++i)
        m_stamps->add(m_batchSequence + i, ns);
}

} // namespace devicesim
