#pragma once

#include <QByteArray>

#include <array>
#include <utility>
#include <vector>

namespace devicesim {

// What the device reports about itself in its identity frame.
struct IdentityFields {
    // The configuration memory; only the first 1024 bytes count, short images are zero-padded.
    QByteArray image;
    std::array<quint8, 4> serial{0x0F, 0x0B, 0x17, 0x05};
    quint8 stage = 180;
    quint8 hardwareRevision = 3;
    quint8 deviceType = 1;
    qint16 firmwareVersion = 166;
    quint8 byte1026 = 0;
    // Raw overrides (offset, value), applied in order after the fields above.
    std::vector<std::pair<int, quint8>> pokes;
};

namespace identityframe {

inline constexpr int kImageSize = 1024;
inline constexpr int kSerialOffset = 1008;
inline constexpr int kStageOffset = 1012;
inline constexpr int kHardwareRevisionOffset = 1013;
inline constexpr int kDeviceTypeOffset = 1014;
inline constexpr int kFirmwareOffset = 1024; // little endian, two bytes
inline constexpr int kUncheckedOffset = 1026;
inline constexpr int kChecksumOffset = 1027;
inline constexpr int kFrameSize = 1028;
// The checksum covers bytes [0, kChecksumEnd).
inline constexpr int kChecksumEnd = 1026;

// The complete 1028-byte frame with a correct checksum.
QByteArray build(const IdentityFields &fields);

// Sum of bytes 0..1025 modulo 256; `frame` must hold at least 1026 bytes.
quint8 checksum(const QByteArray &frame);

} // namespace identityframe
} // namespace devicesim
