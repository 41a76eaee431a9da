#include "platform/serialwait.h"

#include <QElapsedTimer>
#include <QThread>

// Windows offers no wait on a serial handle shorter than a millisecond, so the
// poll checks the clock instead; the caller pulls the bytes itself.
bool waitForSerialInput(qintptr, qint64 timeoutNs)
{
    sleepNanoseconds(timeoutNs);
    return true;
}

void sleepNanoseconds(qint64 ns)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < ns)
        QThread::yieldCurrentThread();
}

void tightenSleepAccuracy() {}
