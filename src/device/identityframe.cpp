/*
 * Decodes and judges the identity frame at fixed offsets. judge is the entry for data of unknown
 * length; byteAt, checksumOf and firmwareVersion read without a length check, so the caller must
 * have made sure of the size.
 */
#include "device/identityframe.h"

#include "core/hextext.h"

qint16 MakeWord04(quint8 LoByte, quint8 HiByte)
{
    // Bytes 0xFF and 0xFF combine to 65535, which becomes -1 as a signed value.
    return static_cast<qint16>(static_cast<quint16>(LoByte | (HiByte << 8)));
}

namespace identityframe {

quint8 byteAt(const QByteArray &frame, int offset)
{
    return static_cast<quint8>(frame.at(offset));
}

quint8 checksumOf(const QByteArray &frame, const std::function<void(quint8)> &onByte)
{
    quint8 sum = 0;
    for (int offset = 0; offset <= kFirmwareHighOffset; ++offset) {
        const quint8 byte = byteAt(frame, offset);
        // The cast keeps the sum in one byte: 200 + 100 gives 44.
        sum = static_cast<quint8>(sum + byte);
        if (onByte)
            onByte(byte);
    }
    return sum;
}

bool checksumHolds(const QByteArray &frame)
{
    // The size is tested first, since both reads behind it need a whole frame.
    return frame.size() >= kSize && checksumOf(frame) == byteAt(frame, kChecksumOffset);
}

Verdict judge(const QByteArray &frame)
{
    Verdict verdict;
    if (!checksumHolds(frame)) {
        verdict.outcome = Verdict::Outcome::BadChecksum;
        verdict.rejectReason = QStringLiteral("Prüfsumme falsch");
        return verdict;
    }
    // Read only after the checksum held, which also proves the frame long enough.
    const int stage = byteAt(frame, kBuildStageOffset);
    if (stage < kLowestBuildStage || stage > kHighestBuildStage) {
        verdict.outcome = Verdict::Outcome::UnsupportedStage;
        verdict.rejectReason = QStringLiteral("Ausbaustufe %1 nicht unterstützt (erlaubt %2 bis %3)")
                                   .arg(stage)
                                   .arg(kLowestBuildStage)
                                   .arg(kHighestBuildStage);
        return verdict;
    }
    verdict.outcome = Verdict::Outcome::Accepted;
    return verdict;
}

qint16 firmwareVersion(const QByteArray &frame)
{
    return MakeWord04(byteAt(frame, kFirmwareLowOffset), byteAt(frame, kFirmwareHighOffset));
}

} // namespace identityframe

QString identityframe::serialNumberText(const QByteArray &frame)
{
    return hextext::fromBytes(frame.mid(kSerialNumberOffset, kSerialNumberSize));
}
