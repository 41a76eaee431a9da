// Relay chunks to device input: one chunk from the relay server, cut at its
// "CAN" markers, becomes 0x7D and the pieces for the device, and in loopback
// each piece goes back in its envelope.

#include "fuzzsupport.h"

#include "tunnel/tunnelcodec.h"

using namespace tunnelcodec;

namespace {

const QByteArray kMarker = "CAN";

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
    const QByteArray chunk = fuzzsupport::bytesOf(data, size);
    const QList<QByteArray> pieces = splitRelayChunk(chunk);

    QByteArray joined;
    QByteArray rebuilt;
    for (const QByteArray &piece : pieces) {
        fuzzsupport::check(!piece.contains(kMarker), "no piece holds a marker");
        fuzzsupport::check(loopbackMessage(piece) == kMarker + piece, "loopback sends the piece in its envelope");
        joined += piece;
        rebuilt += kMarker + piece;
    }
    fuzzsupport::check(pieces.isEmpty() == !chunk.contains(kMarker), "pieces exactly when there is a marker");
    fuzzsupport::check(chunk.endsWith(rebuilt), "the pieces are the chunk after its first marker");
    fuzzsupport::check(!chunk.first(chunk.size() - rebuilt.size()).contains(kMarker), "only what precedes the first marker is dropped");

    const QByteArray input = deviceInput(pieces);
    fuzzsupport::check(input == '\x7D' + joined, "one 0x7D per chunk, then the pieces in order");
    return 0;
}
