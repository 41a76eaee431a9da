#include "platform/rotatinglogfile.h"

#include "platform/localfile.h"

#include <QDir>

#include <filesystem>
#include <system_error>
#include <utility>

RotatingLogFile::RotatingLogFile(QString directory, QString fileName, qint64 maxBytes, int kept)
    : m_directory(std::move(directory))
    , m_fileName(std::move(fileName))
    , m_maxBytes(maxBytes)
    , m_kept(kept)
{
}

QString RotatingLogFile::filePath() const
{
    return QDir(m_directory).filePath(m_fileName);
}

QStringList RotatingLogFile::filePaths() const
{
    QStringList paths{filePath()};
    for (int number = 1; number <= m_kept; ++number)
        paths << filePath() + QLatin1Char('.') + QString::number(number);
    return paths;
}

bool RotatingLogFile::open()
{
    // The folder is checked too: opening without following a link guards
    // only the last part of the path.
    if (localfile::isSymbolicLink(m_directory)) {
        m_error = localfile::linkRefusedText(m_directory);
        return false;
    }
    if (!QDir().mkpath(m_directory)) {
        m_error = QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(QDir::toNativeSeparators(m_directory));
        return false;
    }
    return localfile::openForAppend(m_file, filePath(), &m_error);
}

void RotatingLogFile::rotate()
{
    m_file.close();
    // A rename replaces a link in the target's place instead of writing
    // through it; std::filesystem never falls back to copying, as QFile does.
    const QStringList paths = filePaths();
    for (qsizetype i = paths.size() - 1; i > 0; --i) {
        std::error_code ignored;
        std::filesystem::rename(std::filesystem::path(paths.at(i - 1).toStdU16String()),
                                std::filesystem::path(paths.at(i).toStdU16String()), ignored);
    }
}

bool RotatingLogFile::append(const QByteArray &bytes)
{
    if (!m_file.isOpen() && !open())
        return false;
    // Another process may append to the same file: its size counts, not ours.
    const qint64 size = m_file.size();
    if (size > 0 && size + bytes.size() > m_maxBytes) {
        rotate();
        if (!open())
            return false;
    }
    if (m_file.write(bytes) != bytes.size()) {
        m_error = QStringLiteral("Die Datei %1 kann nicht geschrieben werden (%2).")
                      .arg(QDir::toNativeSeparators(filePath()), m_file.errorString());
        m_file.close();
        return false;
    }
    m_error.clear();
    return true;
}
