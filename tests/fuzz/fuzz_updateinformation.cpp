// The update information text ("/fwupdate/ZEL_KORVA_<hw>_<stage>.txt" and
// "/fwupdate/ZEL_KORVA.txt"): a server's body split at every comma, field 1
// read as a leading number, field 2 shown to the user. The connect, the
// firmware update and the program update each read it with these rules;
// every field's number is read here, field 1 among them.

#include "fuzzsupport.h"

#include "core/textfields.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    const QByteArray body = fuzzsupport::bytesOf(data, size);
    const QString text = textfields::fromBytes(body);
    fuzzsupport::check(text.size() == body.size(), "one character per byte");
    fuzzsupport::check(text.toLatin1() == body, "every byte kept");

    const QStringList fields = textfields::split(text);
    fuzzsupport::check(!fields.isEmpty(), "field 1 always exists");
    fuzzsupport::check(fields.join(QLatin1Char(',')) == text, "splitting loses nothing");

    for (const QString &field : fields) {
        if (const std::optional<double> number = textfields::leadingNumber(field))
            fuzzsupport::check(!std::isnan(*number), "a field's number is a number");
    }
    return 0;
}
