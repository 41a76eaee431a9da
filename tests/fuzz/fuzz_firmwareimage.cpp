// What a server answers for a firmware image: its Content-Type and the first
// bytes of its body. A web page or an empty reply is refused before anything
// reaches the port. Input: one byte n, then n bytes of Content-Type (n taken
// modulo 64), then the start of the body.

#include "fuzzsupport.h"

#include "device/firmwareupdate.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

namespace {

bool beginsWithTagAfterBlanks(QByteArrayView body, QByteArrayView tag)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    while (!body.isEmpty() && QByteArrayView(" \t\r\n\f\v").contains(body.front()))
        body = body.sliced(1);
    return body.size() >= tag.size() && body.first(tag.size()).compare(tag, Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > fuzzsupport::kMaxInputBytes)
        return 0;
    const QByteArray input = fuzzsupport::bytesOf(data, size);
    const qsizetype typeLength = qMin<qsizetype>(input.at(0) & 0x3F, input.size() - 1);
    const QByteArray contentType = input.mid(1, typeLength);
    const QByteArray start = input.mid(1 + typeLength);

    const std::optional<QString> refusal = notFirmwareText(start, contentType);
    fuzzsupport::check(isFirmwareImage(start, contentType) == !refusal, "one rule, two spellings");
    if (refusal)
        fuzzsupport::check(refusal->startsWith(QLatin1String("Keine Firmware")), "a refusal says it is no firmware");
    if (start.isEmpty() || beginsWithTagAfterBlanks(start, "<html") || beginsWithTagAfterBlanks(start, "<!DOCTYPE"))
        fuzzsupport::check(bool(refusal), "a page or an empty reply is never flashed");
    if (contentType.trimmed().compare("text/html", Qt::CaseInsensitive) == 0)
        fuzzsupport::check(bool(refusal), "text/html is never flashed");
    return 0;
}
