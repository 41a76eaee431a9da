#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// One of the main window's timers ("Timer2", "Timer3", "Timer5").
class Tick {
public:
    virtual ~Tick() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes the controller's timers. The tool's own run them on QTimers; a test
// may make ones it ticks itself, so that a countdown runs at once.
class TickSource {
public:
    virtual ~TickSource() = default;
    // A timer named `name` that calls `onTick` every `intervalMs` while it
    // runs; `owner` outlives it.
    virtual std::unique_ptr<Tick> makeTick(QObject *owner, const QString &name, int intervalMs,
                                           std::function<void()> onTick) = 0;
};

// QTimers, children of the owner with the timer's name, whose ticks pass
// through the handler gate: none runs under the feet of a waiting handler.
class TimerTicks final : public TickSource {
public:
    std::unique_ptr<Tick> makeTick(QObject *owner, const QString &name, int intervalMs,
                                   std::function<void()> onTick) override;
};
