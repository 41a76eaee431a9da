/*
 * Builds the tooltip sentence from the identity texts. Serial number "0F0B1705" with stage "181"
 * gives the date 15.11.23 and the stage HB5; the fourth pair is not used.
 */
#include "device/identitytooltip.h"

#include "core/hextext.h"

namespace {

int hexDigit(QChar c)
{
    // A character outside Latin-1 becomes 0 here and ends up as no digit.
    const char ascii = c.toLatin1();
    if (ascii >= '0' && ascii <= '9')
        return ascii - '0';
    if (ascii >= 'A' && ascii <= 'F')
        return ascii - 'A' + 10;
    if (ascii >= 'a' && ascii <= 'f')
        return ascii - 'a' + 10;
    return -1;
}

// Characters `first` and `first + 1` read as hex, stopping at the first
// character that is not a hex digit; 0 when none is.
int hexPiece(const QString &text, int first)
{
    int value = 0;
    // The text's end also stops the loop, so a short or empty serial number gives smaller numbers
    // or 0 instead of reading past it.
    for (int at = first; at < first + 2 && at < text.size(); ++at) {
        const int digit = hexDigit(text.at(at));
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

std::optional<QString> identityTooltip(const QString &serialNumber, const QString &buildStage)
{
    bool ok = false;
    const int stage = buildStage.toInt(&ok);
    if (!ok || stage < 0 || stage > 255)
        return std::nullopt;
    return QStringLiteral("Herstellungsdatum des ZEL-KORVA Interfaces: %1.%2.%3! Das Gerät wurde in der Ausbaustufe H%4 ausgeliefert!")
        .arg(hexPiece(serialNumber, 0))
        .arg(hexPiece(serialNumber, 2))
        .arg(hexPiece(serialNumber, 4))
        .arg(HexByte2Char(static_cast<quint8>(stage)));
}
