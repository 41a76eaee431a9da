/*
 * Converts between device frames and relay messages. Towards the server a frame passes
 * classifyFrame(), framePayload() and relayMessage(); from the server splitRelayChunk() yields the
 * pieces that deviceInput() joins. No function keeps anything between calls, so each chunk is
 * split on its own.
 */
#include "tunnel/tunnelcodec.h"

#include "core/hextext.h"

#include <QByteArrayView>

namespace tunnelcodec {

namespace {

constexpr quint8 kFrameStart = 0x7D;
constexpr quint8 kDataFrameType = 0x78;
constexpr quint8 kChecksumErrorType = 0xF0;
constexpr quint8 kTransmitErrorType = 0xC8;
constexpr QByteArrayView kRelayMarker("CAN");
constexpr int kPayloadStart = 3;
constexpr int kTransmitErrorCodePosition = 17;

} // namespace

quint8 buffer(const QByteArray &frame, int position)
{
    if (position < 1 || position > frame.size())
        return 0;
    return static_cast<quint8>(frame.at(position - 1));
}

FrameKind classifyFrame(const QByteArray &frame)
{
    const quint8 start = buffer(frame, 1);
    const quint8 type = buffer(frame, 2);
    if (start == kFrameStart && type == kDataFrameType)
        return FrameKind::DataFrame;
    if (start == kFrameStart && type == kChecksumErrorType)
        return FrameKind::ChecksumErrorReport;
    if (start == kFrameStart && type == kTransmitErrorType)
        return FrameKind::TransmitErrorReport;
    // Both bytes must differ from the expected ones. An empty frame reads as 0 and 0 and so ends
    // here.
    if (start != kFrameStart && type != kDataFrameType)
        return FrameKind::CommandError;
    return FrameKind::Ignored;
}

quint8 transmitErrorCode(const QByteArray &frame)
{
    return buffer(frame, kTransmitErrorCodePosition);
}

QByteArray framePayload(const QByteArray &frame)
{
    // Position 3 is index 2, and 17 - 3 + 1 = 15 bytes are asked for; a 5-byte frame gives 3, one
    // of 2 bytes or fewer none.
    return frame.mid(kPayloadStart - 1, kFrameSize - kPayloadStart + 1);
}

QByteArray relayMessage(const QByteArray &payload)
{
    QByteArray message;
    message.reserve(kRelayMarker.size() + payload.size());
    message.append(kRelayMarker);
    message.append(payload);
    return message;
}

QList<QByteArray> splitRelayChunk(const QByteArray &chunk)
{
    QList<QByteArray> pieces;
    qsizetype marker = chunk.indexOf(kRelayMarker);
    while (marker >= 0) {
        const qsizetype start = marker + kRelayMarker.size();
        // Looks for the next marker behind the current one, which is where this piece ends.
        // "CANABCANCD" has markers at 0 and 5 and gives "AB" (3 to 4) and "CD" (8 to 9).
        marker = chunk.indexOf(kRelayMarker, start);
        const qsizetype end = marker >= 0 ? marker : chunk.size();
        pieces.append(chunk.mid(start, end - start));
    }
    return pieces;
}

QByteArray deviceInput(const QList<QByteArray> &pieces)
{
    // Starts at 1 for the start byte.
    qsizetype size = 1;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray input;
    input.reserve(size);
    input.append(char(kFrameStart));
    for (const QByteArray &piece : pieces)
        input.append(piece);
    return input;
}

QByteArray loopbackMessage(const QByteArray &piece)
{
    return relayMessage(piece);
}

QString StrToHex(const QByteArray &bytes, QChar separator)
{
    // Without this the length below would be -1.
    if (bytes.isEmpty())
        return {};
    const hextext::DigitTables &digits = hextext::digitTables();
    // Filled with the separator first, so only the digits are written.
    QString text(bytes.size() * 3 - 1, separator);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned, since a byte from 0x80 up could otherwise become a negative table index.
        const quint8 value = static_cast<quint8>(bytes.at(i));
        out[3 * i] = QLatin1Char(digits.high[value]);
        out[3 * i + 1] = QLatin1Char(digits.low[value]);
    }
    return text;
}

} // namespace tunnelcodec
