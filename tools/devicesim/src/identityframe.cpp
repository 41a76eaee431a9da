/*
 * Lays the identity fields out in layers: the image, the named fields over its tail and beyond,
 * then the raw overrides, and the checksum last because it sums what the others left.
 */
#include "identityframe.h"

#include <algorithm>

namespace devicesim::identityframe {

QByteArray build(const IdentityFields &fields)
{
    QByteArray frame(kFrameSize, '\0');
    const qsizetype imageBytes = qMin<qsizetype>(fields.image.size(), kImageSize);
    std::copy_n(fields.image.constData(), imageBytes, frame.data());

    for (int i = 0; i < 4; ++i)
        frame[kSerialOffset + i] = char(fields.serial[i]);
    frame[kStageOffset] = char(fields.stage);
    frame[kHardwareRevisionOffset] = char(fields.hardwareRevision);
    frame[kDeviceTypeOffset] = char(fields.deviceType);
    // Going through quint16 keeps the bit pattern: 166 goes out as A6 00, -1 as FF FF.
    const auto firmware = quint16(fields.firmwareVersion);
    frame[kFirmwareOffset] = char(firmware & 0xFF);
    frame[kFirmwareOffset + 1] = char(firmware >> 8);
    frame[kUncheckedOffset] = char(fields.byte1026);

    for (const auto &[offset, value] : fields.pokes) {
        if (offset >= 0 && offset < kChecksumOffset)
            frame[offset] = char(value);
    }
    // Byte 1026 lies outside the sum, so changing it leaves the checksum alone.
    frame[kChecksumOffset] = char(checksum(frame));
    return frame;
}

quint8 checksum(const QByteArray &frame)
{
    unsigned sum = 0;
    for (int i = 0; i < kChecksumEnd; ++i)
        sum += quint8(frame[i]);
    return quint8(sum & 0xFF);
}

} // namespace devicesim::identityframe
