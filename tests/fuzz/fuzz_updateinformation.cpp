// The update information text ("/fwupdate/ZEL_KORVA_<hw>_<stage>.txt" and
// "/fwupdate/ZEL_KORVA.txt"): a server's body split at every comma, field 1
// read as a leading number, field 2 shown to the user. The connect, the
// firmware update and the program update all read it through
// updateinformation::parse and apply their own rule to its result; the
// fields are restated here from the raw bytes, and every field's number is
// read too, field 1 among them.

#include "fuzzsupport.h"

#include "core/textfields.h"
#include "core/updateinformation.h"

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

    const updateinformation::UpdateInformation offered = updateinformation::parse(body);
    const qsizetype firstComma = body.indexOf(',');
    const QByteArray field1 = firstComma < 0 ? body : body.left(firstComma);
    fuzzsupport::check(offered.newestText == QString::fromLatin1(field1), "field 1 as offered, up to the first comma");
    const std::optional<double> newest = textfields::leadingNumber(offered.newestText);
    fuzzsupport::check(offered.newest.has_value() == newest.has_value(), "field 1 has a number exactly when it reads as one");
    if (offered.newest)
        fuzzsupport::check(*offered.newest == *newest, "field 1's number is its leading number");
    fuzzsupport::check(offered.versionText.has_value() == (firstComma >= 0), "field 2 exists exactly behind a comma");
    if (offered.versionText) {
        const qsizetype secondComma = body.indexOf(',', firstComma + 1);
        const QByteArray field2 = body.mid(firstComma + 1, secondComma < 0 ? -1 : secondComma - firstComma - 1);
        fuzzsupport::check(*offered.versionText == QString::fromLatin1(field2), "field 2 verbatim, up to the next comma");
    }
    return 0;
}
