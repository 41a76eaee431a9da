/*
 * Maps COM numbers to device paths and asks the file system who may use them. The name comes from
 * plain arithmetic without looking at the disk; the other functions query the path they are given,
 * and those that explain a failure return an empty string when they have nothing to tell.
 */
#include "platform/comportnames.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

QString comDeviceName(int com, const QString &comPortDirectory)
{
    if (com < 1 || com > 99)
        return {};
    if (!comPortDirectory.isEmpty())
        return QDir(comPortDirectory).filePath(QStringLiteral("com%1").arg(com));
    struct Range {
        int firstCom;
        const char *prefix;
    };
    // Highest start first, so the first match is the right range: COM 40 skips 65, matches 33 and
    // gives /dev/ttyUSB7.
    static constexpr Range kRanges[] = {{65, "/dev/ttyACM"}, {33, "/dev/ttyUSB"}, {1, "/dev/ttyS"}};
    for (const Range &range : kRanges) {
        if (com >= range.firstCom) {
            const int index = com - range.firstCom;
            // COM 97 gives index 32 and so has no device.
            if (index > 31)
                return {};
            return QString::fromLatin1(range.prefix) + QString::number(index);
        }
    }
    return {};
}

QString serialAccessGroup(const QString &deviceName)
{
    struct stat info {};
    if (::stat(QFile::encodeName(deviceName).constData(), &info) != 0)
        return {};
    const struct group *owner = ::getgrgid(info.st_gid);
    // A group without a name entry is shown by its number.
    if (!owner || !owner->gr_name)
        return QString::number(info.st_gid);
    return QString::fromLocal8Bit(owner->gr_name);
}

bool mayOpenDevice(const QString &deviceName)
{
    const QByteArray path = QFile::encodeName(deviceName);
    // Only EACCES counts as lacking rights, so a missing device yields true.
    return ::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES;
}

QString missingDeviceText(const QString &deviceName)
{
    // Follows a link: a link whose device has gone is missing too.
    struct stat info {};
    if (::stat(QFile::encodeName(deviceName).constData(), &info) == 0 || errno != ENOENT)
        return {};
    return qt_error_string(ENOENT);
}
