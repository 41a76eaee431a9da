#include "config/textscrambler.h"

#include "core/textfields.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The two bytes the maker appends after the scrambled text.
constexpr qint64 kTrailingBytes = 2;

} // namespace

QString txt_ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < kTrailingBytes)
        return {};
    return textfields::fromBytes(bytes.first(bytes.size() - kTrailingBytes));
}

QString CodeDecode(QString text, QString password)
{
    if (password.isEmpty())
        return text;
    const qsizetype keyLength = password.size();
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(text.at(i).unicode() ^ password.at(i % keyLength).unicode()));
    return text;
}

namespace {

QString writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(path, file.errorString());
    return {};
}

} // namespace

QString scrambleVehicleFile(const QString &plainPath, const QString &outputPath, const QString &key)
{
    QFile plain(plainPath);
    if (!plain.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 nicht lesbar: %2").arg(plainPath, plain.errorString());
    const QString scrambled = CodeDecode(textfields::fromBytes(plain.readAll()), key);
    return writeWhole(outputPath, scrambled.toLatin1() + "\r\n");
}

QString unscrambleVehicleFile(const QString &scrambledPath, const QString &outputPath, const QString &key)
{
    QFile scrambled(scrambledPath);
    if (!scrambled.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 nicht lesbar: %2").arg(scrambledPath, scrambled.errorString());
    if (scrambled.size() < kTrailingBytes)
        return QStringLiteral("%1 ist keine Fahrzeugdatei (kürzer als zwei Bytes).").arg(scrambledPath);
    scrambled.close();
    return writeWhole(outputPath, CodeDecode(txt_ReadAll(scrambledPath), key).toLatin1());
}
