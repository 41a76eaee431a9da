/*
 * Small steps for reading a server's text, used in sequence: bytes to text, text to fields, a
 * field to its number.
 */
#include "core/textfields.h"

namespace textfields {

QStringList split(const QString &text)
{
    // Empty parts are kept, so positions hold: "1,,3" gives three fields and an empty text gives
    // one.
    return text.split(QLatin1Char(','));
}

std::optional<double> leadingNumber(const QString &field)
{
    int pos = 0;
    while (pos < field.size() && field.at(pos) == QLatin1Char(' '))
        ++pos;
    const int start = pos;
    if (pos < field.size() && (field.at(pos) == QLatin1Char('-') || field.at(pos) == QLatin1Char('+')))
        ++pos;
    // isDigit accepts digits of other scripts; the limit of 128 leaves 0 to 9.
    const auto isDigit = [&field](int at) { return at < field.size() && field.at(at).isDigit() && field.at(at).unicode() < 128; };
    bool digits = false;
    while (isDigit(pos)) {
        ++pos;
        digits = true;
    }
    if (pos < field.size() && field.at(pos) == QLatin1Char('.')) {
        ++pos;
        while (isDigit(pos)) {
            ++pos;
            digits = true;
        }
    }
    // "5." and ".5" pass, while "-" and "." have no digit. An exponent is not scanned, so "1e5"
    // gives 1.
    if (!digits)
        return std::nullopt;
    bool ok = false;
    const double value = field.mid(start, pos - start).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString fromBytes(const QByteArray &body)
{
    return QString::fromLatin1(body);
}

} // namespace textfields
