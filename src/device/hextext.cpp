/*
 * Turns bytes into hex text by looking up each half of a byte: 0x1F splits into 1 and 15 and gives
 * "1F".
 */
#include "device/hextext.h"

QString HexByte2Char(quint8 value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const QChar text[2] = {QLatin1Char(kDigits[value >> 4]), QLatin1Char(kDigits[value & 0x0F])};
    return QString(text, 2);
}

namespace hextext {

QString fromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        text += HexByte2Char(static_cast<quint8>(byte));
    return text;
}

} // namespace hextext
