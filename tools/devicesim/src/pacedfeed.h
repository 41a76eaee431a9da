#pragma once

#include "precisetimer.h"

#include <QObject>

namespace devicesim {

// Hands a stream of units (tunnel frames, pieces of text) to the line at a
// steady pace, or as fast as the line takes them, and never faster than the
// port writes them: a batch is asked for only once the port has written
// everything before it, so nothing is dropped and nothing piles up in memory.
//
// The owner sends each batch from `due`, in one write, and passes the
// device's `lineDrained` on; that may come from inside its own send.
class PacedFeed : public QObject {
    Q_OBJECT
public:
    // Units leave `unitNs` apart (0: as fast as the line takes them), at most
    // `batchUnits` in one write; a paced feed that fell behind makes up at
    // most one batch at once.
    PacedFeed(qint64 unitNs, qint64 batchUnits, QObject *parent = nullptr);

    // Feeds units 0 .. total - 1 (total < 0: without end); the first batch
    // goes from the event loop, never from inside this call.
    void start(qint64 total);
    void stop();
    void lineDrained();

    bool isRunning() const { return m_running; }
    // Units handed out so far.
    qint64 fed() const { return m_fed; }

Q_SIGNALS:
    // Units [first, first + count) are due: send them now, in one write.
    void due(qint64 first, qint64 count);
    // The port has written units [first, first + count); `ns` on the
    // monotonic clock, read right after the write that finished them.
    void written(qint64 first, qint64 count, qint64 ns);
    // The last unit has been written.
    void finished();

private:
    void pump();
    qint64 dueCount(qint64 nowNs);
    void confirm();
    void scheduleNext();

    qint64 m_unitNs;
    qint64 m_batchUnits;
    qint64 m_total = 0;
    qint64 m_fed = 0;
    // When unit 0 was due; moved on after a stall.
    qint64 m_startNs = 0;
    bool m_running = false;
    // A batch was sent and the port has not written all of it yet.
    bool m_waiting = false;
    bool m_inPump = false;
    qint64 m_batchFirst = 0;
    qint64 m_batchCount = 0;
    qint64 m_drainedNs = 0;
    PreciseTimer m_timer;
};

} // namespace devicesim
