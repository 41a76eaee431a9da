// Device frames to relay messages: the tunnel port's bytes, read 17 at a
// time as the port hands them over (the last read may be shorter), each
// classified and turned into what goes to the relay server and the logs.

#include "fuzzsupport.h"

#include "tunnel/tunnelcodec.h"

using namespace tunnelcodec;

namespace {

// Bytes per frame, as the tunnel port reads them.
constexpr int kFrameBytes = 17;

void checkHex(const QByteArray &bytes)
{
    const QString hex = StrToHex(bytes, QLatin1Char(' '));
    fuzzsupport::check(hex.size() == (bytes.isEmpty() ? 0 : 3 * bytes.size() - 1), "two digits per byte, blanks between");
    fuzzsupport::check(QByteArray::fromHex(hex.toLatin1()) == bytes, "the hex line shows the bytes");
}

void takeFrame(const QByteArray &frame)
{
    for (int position = 1; position <= kFrameBytes + 1; ++position) {
        const quint8 expected = position <= frame.size() ? quint8(frame.at(position - 1)) : 0;
        fuzzsupport::check(buffer(frame, position) == expected, "buffer reads a missing byte as 0");
    }
    const QByteArray payload = framePayload(frame);
    fuzzsupport::check(payload == frame.mid(2), "the payload is positions 3 to 17");
    switch (classifyFrame(frame)) {
    case FrameKind::DataFrame: {
        fuzzsupport::check(buffer(frame, 1) == 0x7D && buffer(frame, 2) == 0x78, "a data frame is marked");
        const QByteArray message = relayMessage(payload);
        fuzzsupport::check(message == QByteArray("CAN") + payload, "the relay message is CAN and the payload");
        checkHex(payload);
        break;
    }
    case FrameKind::TransmitErrorReport:
        fuzzsupport::check(transmitErrorCode(frame) == buffer(frame, kFrameBytes), "the error code is position 17");
        break;
    case FrameKind::CommandError:
        fuzzsupport::check(buffer(frame, 1) != 0x7D && buffer(frame, 2) != 0x78, "a command error has no frame start");
        QString::fromLatin1(frame);
        break;
    case FrameKind::ChecksumErrorReport:
    case FrameKind::Ignored:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    const QByteArray bytes = fuzzsupport::bytesOf(data, size);
    for (qsizetype at = 0; at < bytes.size(); at += kFrameBytes)
        takeFrame(bytes.mid(at, kFrameBytes));
    takeFrame(QByteArray());
    return 0;
}
