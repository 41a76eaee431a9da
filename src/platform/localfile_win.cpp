/*
 * Opens a file for appending by its name through QFile, which creates it when missing, once the
 * path has been checked for a symbolic link.
 */
#include "platform/localfile.h"

#include <QDir>
#include <QFile>

namespace localfile {

bool openForAppend(QFile &file, const QString &path, QString *errorText)
{
    // Comes before the open, so a refused link leaves `file` untouched.
    if (isSymbolicLink(path)) {
        if (errorText)
            *errorText = linkRefusedText(path);
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (errorText)
            *errorText = QStringLiteral("Die Datei %1 kann nicht geöffnet werden (%2).")
                             .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace localfile
