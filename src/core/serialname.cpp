/*
 * Decides whether a text can serve as a file name stem and builds the file names from it.
 * unfitText runs its checks in a fixed order and returns the sentence of the first that fails; the
 * later checks rely on the earlier ones having passed. fileName checks nothing itself, so the text
 * must go through unfitText first.
 */
#include "core/serialname.h"

#include <QStringList>

namespace serialname {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Windows opens a device for these names whatever follows the first dot,
// and ignores blanks before that dot.
bool isDeviceName(const QString &text)
{
    // "con.tar.gz" gives "con"; "CON .txt" gives "CON ", whose blank the loop then drops.
    QString base = text.section(QLatin1Char('.'), 0, 0);
    while (!base.isEmpty() && isBlank(base.back()))
        base.chop(1);
    base = base.toUpper();
    static const QStringList kNames{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                    QStringLiteral("NUL")};
    if (kNames.contains(base))
        return true;
    // Four characters exactly: "COM10" is no device name here, and "COM0" falls out at the digit
    // test.
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = base.at(3);
    // Windows counts the superscript digits among the port numbers too.
    return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) || digit == QChar(0x00B2)
           || digit == QChar(0x00B3);
}

} // namespace

std::optional<QString> unfitText(const QString &text)
{
    static const QString kForbidden = QStringLiteral("/\\:");
    for (const QChar c : text) {
        if (kForbidden.contains(c) || c.unicode() < 0x20)
            return QStringLiteral("Die Nummer darf keine Pfadzeichen (/ \\ :) und keine Steuerzeichen enthalten.");
    }
    if (text.contains(QLatin1String("..")))
        return QStringLiteral("Die Nummer darf kein \"..\" enthalten.");
    if (text.trimmed().isEmpty())
        return QStringLiteral("Die Nummer darf nicht leer sein und nicht nur aus Leerzeichen bestehen.");
    // Of the dots-only texts just "." gets this far, since two or more already failed on "..".
    if (text.count(QLatin1Char('.')) == text.size())
        return QStringLiteral("Die Nummer darf nicht nur aus Punkten bestehen.");
    // back() needs a character; the blank check above has turned the empty text away.
    if (text.back() == QLatin1Char('.') || isBlank(text.back()))
        return QStringLiteral("Die Nummer darf nicht auf einen Punkt oder ein Leerzeichen enden.");
    if (isDeviceName(text))
        return QStringLiteral("Die Nummer darf kein Gerätename sein (CON, PRN, AUX, NUL, COM1 bis COM9, LPT1 bis LPT9).");
    return std::nullopt;
}

QString fileName(const QString &serial, SerialFile kind)
{
    return serial + (kind == SerialFile::Image ? QStringLiteral(".eep") : QStringLiteral(".tmp"));
}

} // namespace serialname
