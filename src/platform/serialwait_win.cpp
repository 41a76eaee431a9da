#include "platform/serialwait.h"

#include <QElapsedTimer>
#include <QThread>

#include <windows.h>

// Windows offers no wait on a serial handle shorter than a millisecond, so the
// poll asks the driver's input count until the time is up.
bool waitForSerialInput(qintptr handle, qint64 timeoutNs)
{
    QElapsedTimer clock;
    clock.start();
    const HANDLE port = reinterpret_cast<HANDLE>(handle);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status {};
        // A handle the driver no longer answers for counts as pending, so
        // that the caller's read meets the error.
        if (!::ClearCommError(port, &errors, &status) || status.cbInQue > 0)
            return true;
        if (clock.nsecsElapsed() >= timeoutNs)
            return false;
        QThread::yieldCurrentThread();
    }
}

bool serialLineHungUp(qintptr handle)
{
    DWORD errors = 0;
    COMSTAT status {};
    return !::ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &status);
}

void sleepNanoseconds(qint64 ns)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < ns)
        QThread::yieldCurrentThread();
}

void tightenSleepAccuracy() {}

// The latency timer of USB adapters is a driver setting on Windows.
void requestLowLatency(qintptr) {}
