#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#if defined(__linux__)
#include <sys/mount.h>
#endif

// A file system of a few kilobytes of its own (tmpfs), for the tests of a
// full disk. Mounting needs root, as in CI; where the system refuses it,
// and on systems without tmpfs, isMounted() is false, errorText() says why,
// and the test skips. The destructor unmounts it.
class SmallDisk {
public:
    explicit SmallDisk(const QByteArray &size = "64k")
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary directory");
            return;
        }
#if defined(__linux__)
        const QByteArray options = "size=" + size;
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
#else
        Q_UNUSED(size);
        m_error = QStringLiteral("no tmpfs on this system");
#endif
    }
    ~SmallDisk()
    {
#if defined(__linux__)
        // Files still open (a failed test) would keep it busy: detach then.
        if (m_mounted && ::umount(QFile::encodeName(m_dir.path()).constData()) != 0)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString errorText() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes every free byte with one file, so the next write meets ENOSPC.
    bool fill()
    {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray page(4096, 'f');
        while (filler.write(page) == page.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};
