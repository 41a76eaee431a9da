#include "config/textscrambler.h"

#include "core/textfields.h"

#include <QFile>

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
