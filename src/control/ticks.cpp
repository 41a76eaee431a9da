/*
 * Builds timers on QTimer whose callbacks pass through the handler gate; the owner is the QTimer's
 * parent, the connection's context and the object handed to the gate.
 */
#include "control/ticks.h"

#include "platform/handlergate.h"

#include <QPointer>
#include <QTimer>

namespace {

class TimerTick final : public Tick {
public:
    TimerTick(QObject *owner, const QString &name, int intervalMs, std::function<void()> onTick)
        : m_timer(new QTimer(owner))
    {
        m_timer->setObjectName(name);
        m_timer->setInterval(intervalMs);
        // With the owner as context, Qt drops the connection when the owner is destroyed, so no
        // tick reaches a dead object.
        QObject::connect(m_timer, &QTimer::timeout, owner, handlergate::gated(owner, std::move(onTick)));
    }
    void start() override { m_timer->start(); }
    void stop() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    // Owned by the owner, which outlives this.
    QTimer *m_timer;
};

} // namespace

std::unique_ptr<Tick> TimerTicks::makeTick(QObject *owner, const QString &name, int intervalMs,
                                           std::function<void()> onTick)
{
    return std::make_unique<TimerTick>(owner, name, intervalMs, std::move(onTick));
}
