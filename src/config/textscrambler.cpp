/*
 * Reads text files that carry two extra bytes at their end, and scrambles or unscrambles such text
 * with a repeating key. On reading, the two bytes are cut off before the XOR; on scrambling, they
 * are added after it. txt_ReadAll hands back text that is still scrambled, so its caller has to
 * pass it through CodeDecode.
 */
#include "config/textscrambler.h"

#include "core/textfields.h"
#include "platform/localfile.h"

namespace {

// The two bytes the maker appends after the scrambled text.
constexpr qint64 kTrailingBytes = 2;

} // namespace

QString txt_ReadAll(const QString &path, QString *refusal)
{
    const localfile::ReadResult read = localfile::readWholeFile(path, localfile::kTextFileLimit);
    if (!read.bytes) {
        // Without a refusal, a caller cannot tell a missing file from one of exactly two bytes:
        // both give the empty text.
        if (refusal && read.failure != localfile::ReadFailure::Missing)
            *refusal = read.errorText;
        return {};
    }
    const QByteArray &bytes = *read.bytes;
    if (bytes.size() < kTrailingBytes)
        return {};
    return textfields::fromBytes(bytes.first(bytes.size() - kTrailingBytes));
}

QString CodeDecode(QString text, QString password)
{
    if (password.isEmpty())
        return text;
    const qsizetype keyLength = password.size();
    // With the password "AB", characters 0 and 2 meet 'A' and character 1 meets 'B'. 'C' (0x43)
    // XOR 'A' (0x41) gives 0x02, and 0x02 XOR 'A' gives 'C' again.
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(text.at(i).unicode() ^ password.at(i % keyLength).unicode()));
    return text;
}

QString scrambleVehicleFile(const QString &plainPath, const QString &outputPath, const QString &key)
{
    const localfile::ReadResult plain = localfile::readWholeFile(plainPath, localfile::kTextFileLimit);
    if (!plain.bytes)
        return plain.errorText;
    const QString scrambled = CodeDecode(textfields::fromBytes(*plain.bytes), key);
    // One byte per character holds only while text and key stay within codes 0 to 255; toLatin1
    // cannot keep a higher code.
    return localfile::saveFile(outputPath, scrambled.toLatin1() + "\r\n").errorText;
}

QString unscrambleVehicleFile(const QString &scrambledPath, const QString &outputPath, const QString &key)
{
    const localfile::ReadResult scrambled = localfile::readWholeFile(scrambledPath, localfile::kTextFileLimit);
    if (!scrambled.bytes)
        return scrambled.errorText;
    if (scrambled.bytes->size() < kTrailingBytes)
        return QStringLiteral("%1 ist keine Fahrzeugdatei (kürzer als zwei Bytes).").arg(scrambledPath);
    const QString text = textfields::fromBytes(scrambled.bytes->first(scrambled.bytes->size() - kTrailingBytes));
    return localfile::saveFile(outputPath, CodeDecode(text, key).toLatin1()).errorText;
}
