/*
 * Turns bytes into hex text through a table filled at compile time; fromBytes() appends the two
 * characters that HexByte2Char() looks up for each byte.
 */
#include "core/hextext.h"

namespace hextext {

namespace {

constexpr DigitTables makeDigitTables()
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    DigitTables tables{};
    for (int value = 0; value < 256; ++value) {
        // For 0xA5 the shift gives 10, digit 'A', and the mask gives 5, digit '5'.
        tables.high[value] = kDigits[value >> 4];
        tables.low[value] = kDigits[value & 0x0F];
    }
    return tables;
}

constexpr DigitTables kDigitTables = makeDigitTables();

} // namespace

const DigitTables &digitTables()
{
    return kDigitTables;
}

QString fromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() * 2);
    // A plain char may be signed; as quint8, the byte 0xFF is index 255 and not -1.
    for (const char byte : bytes)
        text += HexByte2Char(static_cast<quint8>(byte));
    return text;
}

} // namespace hextext

QString HexByte2Char(quint8 value)
{
    const hextext::DigitTables &digits = hextext::digitTables();
    const QChar text[2] = {QLatin1Char(digits.high[value]), QLatin1Char(digits.low[value])};
    return QString(text, 2);
}
