#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// The tool's handlers run one at a time on the window thread. While one of
// them waits inside a local event loop (a web fetch or download, the
// credential store), that loop keeps painting and moving the transfer, but
// no other handler of the tool may run under the waiting one's feet: timer
// ticks and serial and socket events pass through this gate. Outside a wait
// they run at once; during one they are remembered and run once the last
// wait has ended and control is back in the event loop, in the order they
// first came; one that comes before their turn joins them behind. A handler
// remembered twice runs once, as a late timer ticks once. Window thread only.
namespace handlergate {

// Marks a wait for as long as it lives; waits nest.
class Wait {
public:
    Wait();
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;
};

bool isWaiting();

// Runs `handler` now, or after the wait. `key` names the handler, so that
// one remembered twice runs once; a `context` destroyed meanwhile drops it.
void run(QObject *context, const void *key, std::function<void()> handler);

// A slot for connect() that passes `handler` through the gate:
//   connect(&timer, &QTimer::timeout, this, handlergate::gated(this, [this] { tick(); }));
template <typename Handler>
auto gated(QObject *context, Handler handler)
{
    auto key = std::make_shared<char>();
    QPointer<QObject> guard(context);
    return [guard, key, handler]() {
        if (guard)
            run(guard.data(), key.get(), handler);
    };
}

} // namespace handlergate
