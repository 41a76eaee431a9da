#pragma once

#include <QtGlobal>

namespace devicesim::wiretime {

inline constexpr qint64 kNsPerSecond = 1'000'000'000;

// 8N1: a start bit, eight data bits and a stop bit for every byte.
inline constexpr int kBitsPerByte = 10;

// How long `baud` takes for one byte, rounded up to whole nanoseconds so that
// a schedule built from it is never early.
inline constexpr qint64 byteNs(int baud)
{
    return (kBitsPerByte * kNsPerSecond + baud - 1) / baud;
}

} // namespace devicesim::wiretime
