#pragma once

#include <QByteArray>

// The simulator's tunnel stream, restated from its documentation so that the
// tests check its frames without borrowing its code. Frames are counted from
// 1; data frames carry sequence numbers 0, 1, 2 ... among themselves.
namespace tunnelstream {

inline constexpr int kFrameSize = 17;

// Every K-th frame (0: none) of a kind; garbage before a transmit error
// report before a checksum error report.
struct Mix {
    int cksEvery = 0;
    int txErrEvery = 0;
    int txErrCode = 5;
    int garbageEvery = 0;
};

inline QByteArray dataFrame(quint32 sequence)
{
    QByteArray frame("\x7D\x78", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char(sequence >> shift));
    for (int position = 7; position <= 16; ++position)
        frame.append(char((sequence + 31 * position) % 256));
    unsigned sum = 0;
    for (int i = 2; i < 16; ++i)
        sum += quint8(frame[i]);
    return frame + char(sum);
}

// Frames 1 .. frames of the stream.
inline QByteArray stream(int frames, const Mix &mix = {})
{
    QByteArray all;
    quint32 sequence = 0;
    for (int number = 1; number <= frames; ++number) {
        if (mix.garbageEvery && number % mix.garbageEvery == 0) {
            all += "GARBAGE #" + QByteArray::number(number).rightJustified(8, '0');
            continue;
        }
        if (!(mix.txErrEvery && number % mix.txErrEvery == 0) && !(mix.cksEvery && number % mix.cksEvery == 0)) {
            all += dataFrame(sequence++);
            continue;
        }
        QByteArray report(kFrameSize, '\0');
        report[0] = 0x7D;
        const bool txError = mix.txErrEvery && number % mix.txErrEvery == 0;
        report[1] = txError ? char(0xC8) : char(0xF0);
        if (txError)
            report[16] = char(mix.txErrCode);
        all += report;
    }
    return all;
}

} // namespace tunnelstream
