#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// LoByte + 256 * HiByte as one signed little-endian 16-bit value.
qint16 MakeWord04(quint8 LoByte, quint8 HiByte);

// The device's 1028-byte reply to the identity request: its 1024-byte
// configuration memory image, the firmware version word, one byte that is not
// read, and a checksum over bytes 0 to 1025.
namespace identityframe {

constexpr int kSize = 1028;
constexpr int kImageFileSize = 1026;  // image plus firmware word, as stored in "<serial>.eep"
constexpr int kSerialNumberOffset = 1008;
constexpr int kSerialNumberSize = 4;
constexpr int kBuildStageOffset = 1012;
constexpr int kHardwareRevisionOffset = 1013;
constexpr int kDeviceTypeOffset = 1014;
constexpr int kFirmwareLowOffset = 1024;
constexpr int kFirmwareHighOffset = 1025;
constexpr int kChecksumOffset = 1027;
// The build stages of the current layout, the only ones the tool connects to.
constexpr int kLowestBuildStage = 179;
constexpr int kHighestBuildStage = 181;

// Sum of bytes 0 to 1025 modulo 256; `onByte` sees each byte as it is added.
// `frame` must hold kSize bytes.
quint8 checksumOf(const QByteArray &frame, const std::function<void(quint8)> &onByte = {});
bool checksumHolds(const QByteArray &frame);
qint16 firmwareVersion(const QByteArray &frame);
quint8 byteAt(const QByteArray &frame, int offset);
// The serial number bytes as hex digits, the text the connect shows.
QString serialNumberText(const QByteArray &frame);

// Whether the connect takes a frame: its checksum holds and its build stage
// is one of the current layout's. Frames of the older layout (byte 127 = 5)
// are turned away like any other, since the tool offers no function for them.
struct Verdict {
    enum class Outcome {
        Accepted,
        BadChecksum,         // also a frame shorter than kSize
        UnsupportedStage,
    };
    Outcome outcome = Outcome::BadChecksum;
    QString rejectReason;    // a sentence; empty when accepted

    bool accepted() const { return outcome == Outcome::Accepted; }
};

// Any number of bytes; only a whole frame can be accepted.
Verdict judge(const QByteArray &frame);

} // namespace identityframe
