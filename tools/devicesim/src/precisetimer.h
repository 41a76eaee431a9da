#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace devicesim {

// Nanoseconds on the monotonic clock that PreciseTimer counts in.
qint64 monotonicNs();

// Fires once at an instant on the monotonic clock, within microseconds: a
// QTimer counts whole milliseconds, too coarse for a line that carries a byte
// in 11 µs. One kernel timer (timerfd) in the event loop, re-armed for each
// deadline.
class PreciseTimer : public QObject {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject *parent = nullptr);
    ~PreciseTimer() override;

    // Replaces any earlier deadline. A deadline already past fires on the
    // next round of the event loop, never from inside this call.
    void startAt(qint64 deadlineNs);
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void expire();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Only where no timerfd can be had: whole milliseconds, rounded up.
    QTimer m_fallback;
    bool m_active = false;
};

} // namespace devicesim
