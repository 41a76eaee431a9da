#pragma once

#include <QByteArray>

#include <optional>

class SerialLine;

// The counted waits of the device exchanges, and the only code that polls a
// serial line. Every limit is a number of polls, never a clock time; none of
// the waits yields to the event loop (the flows yield where they choose).
// Each wait ends early, with its failure, once the line is lost.
class CountedPolls {
public:
    explicit CountedPolls(SerialLine &line);

    // Polls the count of waiting bytes up to `polls` times. Whenever exactly
    // one byte waits, that one byte is taken: true when it is `expected`;
    // any other lone byte is dropped and polling goes on. A count other than
    // one is left alone.
    bool awaitLoneByte(quint8 expected, int polls);

    // Up to `polls` one-byte reads until one of `expected` is read; which one,
    // or nothing. Bytes that match nothing are dropped.
    std::optional<quint8> awaitOneOf(const QByteArray &expected, int polls);
    bool awaitByte(quint8 expected, int polls);

    // Polls until at least `count` bytes wait. Each poll that finds fewer is
    // counted; false once more than `maxShortPolls` of them were made.
    bool awaitWaiting(int count, int maxShortPolls);

    // One poll of the count of waiting bytes.
    int bytesWaiting();
    // Everything that waits, without waiting; possibly nothing.
    QByteArray takeWaiting();
    void discardWaiting() { takeWaiting(); }
    // The bytes have reached the device's driver when this returns.
    void write(const QByteArray &bytes);
    void writeByte(quint8 byte) { write(QByteArray(1, static_cast<char>(byte))); }

    bool lost() const;

private:
    SerialLine &m_line;
};
