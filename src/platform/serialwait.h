#pragma once

#include <QtGlobal>

// Waits at most `timeoutNs` for the OS handle of an open serial port to have
// input (or a hang-up) pending. True when it has; false after the time-out.
bool waitForSerialInput(qintptr handle, qint64 timeoutNs);

// True when the other end of an open serial port has gone (a hang-up, an
// unplugged adapter), as opposed to a passing read error.
bool serialLineHungUp(qintptr handle);

// Sleeps for about `ns`; used where a poll must keep its length without input.
void sleepNanoseconds(qint64 ns);

// Makes short sleeps of this thread as exact as the platform allows.
void tightenSleepAccuracy();

// Asks the driver of an open serial port to pass each received byte on at
// once instead of holding it for a latency timer. Silently does nothing
// where the driver or the platform has no such mode.
void requestLowLatency(qintptr handle);
