#pragma once

#include <QByteArray>

#include <optional>

// A serial line as the counted device exchanges see it. A poll is one call of
// `bytesWaiting()` or `takeByte()`: it waits at most the line's poll time for
// input, so a number of polls stands for a clock time without any clock in
// the exchange itself.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    // One poll: how many received bytes wait. The count only grows until a
    // byte is taken.
    virtual int bytesWaiting() = 0;
    // One poll, on the same schedule: the oldest waiting byte, or the first to
    // arrive within the poll time; nothing when none came.
    virtual std::optional<quint8> takeByte() = 0;
    // Everything that waits now, without waiting for more; possibly nothing.
    virtual QByteArray takeWaiting() = 0;
    // Returns once the bytes have been handed to the device's driver, so that
    // the polls that follow can see the device's answer.
    virtual void writeThrough(const QByteArray &bytes) = 0;
    // Bytes that more follow before any poll: they may wait to be handed to
    // the driver with the next `writeThrough()`, as one piece.
    virtual void writeAhead(const QByteArray &bytes) { writeThrough(bytes); }
    // True once the device went away under the open line.
    virtual bool lost() const = 0;
};
