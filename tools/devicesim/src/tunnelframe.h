#pragma once

#include <QByteArray>

namespace devicesim {

// Which frames of the tunnel stream are not data frames: every K-th frame
// (K = 0: none) over the whole stream, frames counted from 1. A frame that
// two rules pick is garbage before a transmit error report before a
// checksum error report.
struct TunnelMix {
    int checksumErrorEvery = 0;
    int txErrorEvery = 0;
    quint8 txErrorCode = 5;
    int garbageEvery = 0;
};

namespace tunnelframe {

inline constexpr int kFrameSize = 17;
inline constexpr char kStart = 0x7D;
inline constexpr char kData = 0x78;
inline constexpr char kChecksumError = char(0xF0);
inline constexpr char kTxError = char(0xC8);
// Byte 17 of a data frame sums bytes 3..16 (0-based [2, 16)).
inline constexpr int kPayloadOffset = 2;
inline constexpr int kChecksumOffset = 16;

enum class Kind {
    Data,
    ChecksumError,
    TxError,
    Garbage,
};

// The kind of frame `number` (1-based over the whole stream).
Kind kindOf(qint64 number, const TunnelMix &mix);

// Each appends one 17-byte frame to `out`.
// A data frame: the sequence number big endian in bytes 3..6, byte p of
// 7..16 (1-based) = (sequence + 31 p) mod 256, the checksum in byte 17.
void appendData(QByteArray &out, quint32 sequence);
// 7D F0, then zeros.
void appendChecksumError(QByteArray &out);
// 7D C8, zeros, the error code in byte 17.
void appendTxError(QByteArray &out, quint8 code);
// "GARBAGE #" and the frame's number as 8 decimal digits (modulo 10^8).
void appendGarbage(QByteArray &out, qint64 number);

} // namespace tunnelframe
} // namespace devicesim
