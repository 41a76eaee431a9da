#pragma once

#include "precisetimer.h"

#include <QByteArray>
#include <QObject>

namespace devicesim {

// The device's sending wire at a fixed baud rate, 8N1: a byte leaves no
// sooner than one byte time after the byte before it. Whatever is due goes
// out in one batch; one timer waits for the next byte, so a long answer
// costs a wake-up per batch, not per byte.
class LinePacer : public QObject {
    Q_OBJECT
public:
    explicit LinePacer(int baud, QObject *parent = nullptr);

    // Queues `bytes` behind everything queued before; what is due already
    // (on an idle wire, the first byte) is released before this returns.
    void send(const QByteArray &bytes);
    // Drops what is still queued; nothing more is released.
    void stop();
    bool isIdle() const { return m_queue.isEmpty(); }

Q_SIGNALS:
    // Bytes whose time on the wire has come, in order.
    void released(const QByteArray &bytes);

private:
    void releaseDue();

    qint64 m_byteNs;
    QByteArray m_queue;
    // When m_queue's first byte may leave; with nothing queued, when the wire
    // is free again.
    qint64 m_nextDueNs = 0;
    PreciseTimer m_timer;
};

} // namespace devicesim
