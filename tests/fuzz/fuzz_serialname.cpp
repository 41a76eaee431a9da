// The serial number text as a user or a script gives it (RECOVERY, --serial,
// --recovery): a text the rule accepts names one file in the program
// directory and one file under "/fwupdate/" on the update server, nothing
// else.

#include "fuzzsupport.h"

#include "core/serialname.h"
#include "platform/webdownload.h"

#include <QDir>
#include <QFileInfo>

// Decodes the input as UTF-8 and drops what serialname::unfitText refuses. An accepted text is
// then checked by itself, in the local file names built from it, and in the download URL. No run
// leaves state for the next.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Counted in bytes before decoding, so the text may have fewer characters.
    if (size > 256)
        return 0;
    const QString text = QString::fromUtf8(fuzzsupport::bytesOf(data, size));
    if (serialname::unfitText(text))
        return 0;

    fuzzsupport::check(!text.trimmed().isEmpty(), "an accepted text is not blank");
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
        fuzzsupport::check(!text.contains(c), "an accepted text holds no path character");
    // Windows drops trailing dots and blanks from file names, so "A1." and "A1" would name the
    // same file there.
    fuzzsupport::check(!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char(' ')),
                       "an accepted text ends in no dot or blank");

    const QString directory = QStringLiteral("/program/directory");
    for (const serialname::SerialFile kind : {serialname::SerialFile::Image, serialname::SerialFile::Upload}) {
        const QString name = serialname::fileName(text, kind);
        const QFileInfo file(QDir(directory).filePath(name));
        // Compares paths as text, so the directory need not exist; a name "a/b" would give
        // "/program/directory/a" and fail.
        fuzzsupport::check(file.absolutePath() == directory, "the file lies in the program directory");
        fuzzsupport::check(file.fileName() == name, "the name is one file name");
    }

    // Encoding turns "?" into "%3F" and "#" into "%23", which keeps them in the path.
    const QUrl url = webServerUrl(QStringLiteral("https"), QStringLiteral("updates.example"), 0,
                                  QStringLiteral("/fwupdate/") + QString::fromLatin1(QUrl::toPercentEncoding(text)));
    fuzzsupport::check(url.isValid(), "the firmware file's address is valid");
    // path() decodes by default, so an encoded "/" would count as a third slash.
    fuzzsupport::check(url.path().startsWith(QLatin1String("/fwupdate/")) && url.path().count(QLatin1Char('/')) == 2,
                       "the firmware file lies in /fwupdate/");
    fuzzsupport::check(url.query().isEmpty() && url.fragment().isEmpty(), "the address has no query or fragment");
    return 0;
}
