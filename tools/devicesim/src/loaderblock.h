#pragma once

#include <QByteArray>

namespace devicesim::loaderblock {

// The loader's line bytes.
inline constexpr char kSoh = 0x01;
inline constexpr char kEot = 0x04;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kCan = 0x18;

// SOH, number, complement, data, checksum.
inline constexpr int kDataSize = 128;
inline constexpr int kBlockSize = 3 + kDataSize + 1;
inline constexpr int kNumberOffset = 1;
inline constexpr int kComplementOffset = 2;
inline constexpr int kDataOffset = 3;
inline constexpr int kChecksumOffset = kDataOffset + kDataSize;

// What is wrong with a block in itself, before its number is compared with
// the expected one.
enum class Damage {
    None,
    Complement, // byte 2 is not 255 minus the number
    Checksum,   // byte 131 is not the sum of the data modulo 256
};

// `block` holds kBlockSize bytes, SOH first.
Damage damage(const QByteArray &block);
quint8 number(const QByteArray &block);
QByteArray data(const QByteArray &block);

// Sum of `data` modulo 256.
quint8 checksum(const QByteArray &data);

} // namespace devicesim::loaderblock
