/*
 * Appends the 17-byte frames of the tunnel stream to a caller's buffer and tells a frame's kind
 * from its number in the stream.
 */
#include "tunnelframe.h"

#include <algorithm>

namespace devicesim::tunnelframe {

namespace {

bool picks(int every, qint64 number)
{
    // The first test keeps a rule of 0 away from the modulo.
    return every > 0 && number % every == 0;
}

// resize() leaves the new bytes unset, so each caller must fill all 17. The pointer holds only
// until `out` is resized again.
char *grow(QByteArray &out)
{
    const qsizetype at = out.size();
    out.resize(at + kFrameSize);
    return out.data() + at;
}

} // namespace

Kind kindOf(qint64 number, const TunnelMix &mix)
{
    if (picks(mix.garbageEvery, number))
        return Kind::Garbage;
    if (picks(mix.txErrorEvery, number))
        return Kind::TxError;
    if (picks(mix.checksumErrorEvery, number))
        return Kind::ChecksumError;
    return Kind::Data;
}

// For sequence 0, index 6 holds 31 * 7 = 217 and index 8 holds 31 * 9 = 279, cut to 23.
void appendData(QByteArray &out, quint32 sequence)
{
    char *frame = grow(out);
    frame[0] = kStart;
    frame[1] = kData;
    frame[2] = char(sequence >> 24);
    frame[3] = char(sequence >> 16);
    frame[4] = char(sequence >> 8);
    frame[5] = char(sequence);
    // 0-based index i is position i + 1.
    for (int i = 6; i < kChecksumOffset; ++i)
        frame[i] = char(quint8(sequence + 31u * quint32(i + 1)));
    unsigned sum = 0;
    for (int i = kPayloadOffset; i < kChecksumOffset; ++i)
        sum += quint8(frame[i]);
    frame[kChecksumOffset] = char(sum);
}

void appendChecksumError(QByteArray &out)
{
    char *frame = grow(out);
    std::fill(frame, frame + kFrameSize, '\0');
    frame[0] = kStart;
    frame[1] = kChecksumError;
}

void appendTxError(QByteArray &out, quint8 code)
{
    char *frame = grow(out);
    std::fill(frame, frame + kFrameSize, '\0');
    frame[0] = kStart;
    frame[1] = kTxError;
    frame[kChecksumOffset] = char(code);
}

void appendGarbage(QByteArray &out, qint64 number)
{
    char *frame = grow(out);
    static constexpr char kText[] = "GARBAGE #";
    std::copy(kText, kText + 9, frame);
    // Digits are filled from the last byte back to index 9: number 42 gives "GARBAGE #00000042".
    qint64 digits = number % 100'000'000;
    for (int i = kFrameSize - 1; i >= 9; --i, digits /= 10)
        frame[i] = char('0' + digits % 10);
}

} // namespace devicesim::tunnelframe
