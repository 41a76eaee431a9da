#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

// The units of the CAN-bus tunnel and the pure operations on them. A frame
// or message is held as bytes, one per character; every value 0x00 to 0xFF
// passes through unchanged and the payload is never looked into.
//
// `TunnelFrame`: the 17 bytes the device sends on the tunnel port, positions
// counted from 1: 0x7D, a type byte, 14 CAN data bytes and a checksum (or,
// in a transmit error report, the device's error code). Its payload is
// positions 3 to 17; the checksum travels along unchecked.
//
// Relay message: "CAN" followed by one payload, with no length and no
// terminator, so on the stream from the relay server a message ends where
// the next "CAN" starts or the chunk ends.
namespace tunnelcodec {

// Bytes in one `TunnelFrame`; the tunnel port reads that many at a time.
constexpr int kFrameSize = 17;

enum class FrameKind {
    DataFrame,
    ChecksumErrorReport,
    TransmitErrorReport,
    CommandError,
    Ignored,
};

// The byte at `position` (1-based); 0 for a position outside the frame, so a
// short frame reads as padded with zeros.
quint8 buffer(const QByteArray &frame, int position);

// A 0x7D frame with an unknown type byte, and a frame whose first byte is
// not 0x7D but whose second is the data type, are Ignored; any other frame
// that does not start with 0x7D is a CommandError. Short frames read their
// missing bytes as 0.
FrameKind classifyFrame(const QByteArray &frame);

// The device's error code in a transmit error report (position 17).
quint8 transmitErrorCode(const QByteArray &frame);

// Positions 3 to 17, or as many of them as the frame has.
QByteArray framePayload(const QByteArray &frame);

// "CAN" followed by the payload: 18 bytes for a whole frame's payload.
QByteArray relayMessage(const QByteArray &payload);

// The pieces after each "CAN" marker of a chunk from the relay server, in
// order, markers removed. Markers are found byte for byte and case-sensitively;
// whatever precedes the first one is dropped, empty pieces are kept (two
// markers in a row, a marker at the end). No marker gives no piece, so a
// payload that holds "CAN" itself arrives as two pieces.
QList<QByteArray> splitRelayChunk(const QByteArray &chunk);

// What the device gets for one chunk: a single 0x7D, then the pieces one after
// the other. Also for no pieces, when it is 0x7D alone.
QByteArray deviceInput(const QList<QByteArray> &pieces);

// A piece sent back to the relay server in loopback: the relay envelope again.
QByteArray loopbackMessage(const QByteArray &piece);

// Two upper-case hex digits per byte, `separator` between two bytes and none
// after the last; empty for no bytes. 15 payload bytes with " " give 44
// characters.
QString StrToHex(const QByteArray &bytes, QChar separator);

} // namespace tunnelcodec
