/*
 * Opens a log-style file for appending with the POSIX open call, then hands the descriptor to the
 * caller's QFile, which does the writing. Both stages report failure through the optional
 * errorText.
 */
#include "platform/localfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace localfile {

bool openForAppend(QFile &file, const QString &path, QString *errorText)
{
    // O_NOFOLLOW makes the kernel refuse a link in the file's place, with no
    // window between a check and the open.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Copied at once, because building the message makes calls that may change errno.
        const int error = errno;
        if (errorText)
            *errorText = error == ELOOP ? linkRefusedText(path)
                                        : QStringLiteral("Die Datei %1 kann nicht geöffnet werden (%2).")
                                              .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor later, but only once this open
    // succeeds; until then it must be closed here.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (errorText)
            *errorText = QStringLiteral("Die Datei %1 kann nicht geöffnet werden (%2).")
                             .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace localfile
