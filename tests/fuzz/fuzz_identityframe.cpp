// The identity frame as the readout hands it over: the first 1028 bytes of
// what waited once at least that many did. Shorter inputs are padded with
// zeros, so every input is a frame. Judged as the connect and the port
// discovery judge it, and turned into the identity texts. The input as it
// came, padded or not, is judged too: only a whole frame may pass.

#include "fuzzsupport.h"

#include "device/connect.h"
#include "core/hextext.h"
#include "device/identityframe.h"
#include "device/identitytooltip.h"

using namespace identityframe;

namespace {

// The frame's layout, restated here rather than taken from the code it checks.
constexpr int kFrameBytes = 1028;
constexpr int kSummedBytes = 1026;
constexpr int kSerialAt = 1008;
constexpr int kStageAt = 1012;
constexpr int kHardwareAt = 1013;
constexpr int kVersionLowAt = 1024;
constexpr int kVersionHighAt = 1025;
constexpr int kChecksumAt = 1027;
constexpr int kLowestStage = 179;
constexpr int kHighestStage = 181;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2 * kFrameBytes)
        return 0;
    const QByteArray input = fuzzsupport::bytesOf(data, size);
    if (input.size() < kFrameBytes)
        fuzzsupport::check(judge(input).outcome == Verdict::Outcome::BadChecksum, "a short frame never passes");
    QByteArray frame = input.left(kFrameBytes);
    frame.append(kFrameBytes - frame.size(), '\0');

    int bytesSummed = 0;
    QString lastStatus;
    const quint8 sum = checksumOf(frame, [&](quint8 byte) {
        ++bytesSummed;
        lastStatus = QString::number(byte);
    });
    fuzzsupport::check(bytesSummed == kSummedBytes, "the checksum covers bytes 0 to 1025");
    fuzzsupport::check(lastStatus == QString::number(byteAt(frame, kVersionHighAt)),
                       "the status bar ends on byte 1025");
    fuzzsupport::check(checksumHolds(frame) == (sum == byteAt(frame, kChecksumAt)), "one checksum rule");
    fuzzsupport::check(firmwareVersion(frame)
                           == MakeWord04(byteAt(frame, kVersionLowAt), byteAt(frame, kVersionHighAt)),
                       "the version word is bytes 1024 and 1025");

    const Verdict verdict = judge(frame);
    const int stage = byteAt(frame, kStageAt);
    const bool sumHolds = sum == byteAt(frame, kChecksumAt);
    const bool stageHolds = stage >= kLowestStage && stage <= kHighestStage;
    fuzzsupport::check(verdict.accepted() == (sumHolds && stageHolds), "accepted: checksum and build stage hold");
    fuzzsupport::check(verdict.accepted() == verdict.rejectReason.isEmpty(), "every rejection says why");
    if (!sumHolds)
        fuzzsupport::check(verdict.outcome == Verdict::Outcome::BadChecksum, "the checksum is judged first");
    else if (!stageHolds)
        fuzzsupport::check(verdict.outcome == Verdict::Outcome::UnsupportedStage
                               && verdict.rejectReason.contains(QString::number(stage)),
                           "a wrong build stage is named");

    const QString serialNumber = hextext::fromBytes(frame.mid(kSerialAt, 4));
    fuzzsupport::check(serialNumber.size() == 8, "eight digits of serial number");
    for (const QChar c : serialNumber)
        fuzzsupport::check((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')),
                           "serial number in upper-case hex");
    fuzzsupport::check(HexByte2Char(byteAt(frame, kSerialAt)) == serialNumber.left(2), "first pair from byte 1008");

    const QString buildStage = QString::number(byteAt(frame, kStageAt));
    const QString hardwareRevision = QString::number(byteAt(frame, kHardwareAt));
    fuzzsupport::check(identityTooltip(serialNumber, buildStage).has_value(), "every frame's identity has a tooltip");
    const QString path = updateInformationPath(hardwareRevision, buildStage);
    fuzzsupport::check(path.startsWith(QLatin1String("/fwupdate/ZEL_KORVA_")) && path.endsWith(QLatin1String(".txt")),
                       "the update information path");
    return 0;
}
