#include "platform/handlergate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>
#include <vector>

namespace handlergate {

namespace {

struct Deferred {
    QPointer<QObject> context;
    const void *key;
    std::function<void()> handler;
};

int g_depth = 0;
std::vector<Deferred> g_deferred;
bool g_releasePosted = false;

void runDeferred()
{
    g_releasePosted = false;
    std::vector<Deferred> due;
    due.swap(g_deferred);
    for (Deferred &entry : due) {
        if (!entry.context)
            continue;
        // A handler that ran before this one may have started a wait of its own.
        if (isWaiting()) {
            run(entry.context.data(), entry.key, std::move(entry.handler));
            continue;
        }
        entry.handler();
    }
}

void postRelease()
{
    if (g_releasePosted || g_deferred.empty() || !QCoreApplication::instance())
        return;
    g_releasePosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), runDeferred, Qt::QueuedConnection);
}

} // namespace

Wait::Wait()
{
    ++g_depth;
}

Wait::~Wait()
{
    if (--g_depth == 0)
        postRelease();
}

bool isWaiting()
{
    return g_depth > 0;
}

void run(QObject *context, const void *key, std::function<void()> handler)
{
    // Handlers still waiting from the last wait go first, so one that comes
    // between the wait's end and their turn joins them.
    if (!isWaiting() && g_deferred.empty()) {
        handler();
        return;
    }
    for (const Deferred &entry : g_deferred) {
        if (entry.key == key && entry.context == context)
            return;
    }
    g_deferred.push_back({context, key, std::move(handler)});
    if (!isWaiting())
        postRelease();
}

} // namespace handlergate
