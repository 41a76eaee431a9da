/*
 * Gathers log lines in memory, appends them to a file in blocks and moves a full file aside.
 * writeLine() fills m_pending; flush() writes it, calling rotate() first when m_size plus the
 * waiting bytes would pass the limit. After a failure m_failed stops all writing until close() and
 * open() are called again.
 */
#include "tunnel/canlog.h"

#include "platform/localfile.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Written at the latest when this much waits, between two flushes.
constexpr qsizetype kFlushBytes = 64 * 1024;
}

CanLog::CanLog(QString path, qint64 rotateBytes)
    : m_path(std::move(path))
    , m_rotateBytes(rotateBytes)
{
}

CanLog::~CanLog()
{
    close();
}

QString CanLog::olderPath() const
{
    const QFileInfo info(m_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".1.") + info.suffix());
}

void CanLog::open()
{
    if (m_open)
        return;
    // Set even if the file then fails to open: m_open says the log is in use, m_failed that its
    // lines are dropped.
    m_open = true;
    m_failed = false;
    openFile();
}

bool CanLog::openFile()
{
    QString error;
    if (!localfile::openForAppend(m_file, m_path, &error)) {
        noteFailure(error);
        return false;
    }
    // Lines from earlier runs count towards the limit.
    m_size = m_file.size();
    return true;
}

void CanLog::close()
{
    if (!m_open)
        return;
    flush();
    m_file.close();
    m_open = false;
}

void CanLog::writeLine(QByteArrayView line)
{
    writeLine(line, {});
}

void CanLog::writeLine(QByteArrayView prefix, QByteArrayView bytes)
{
    if (!m_open || m_failed)
        return;
    m_pending += prefix;
    m_pending += bytes;
    m_pending += "\r\n";
    // Checked after the line end is added, so neither a write nor a rotation splits a line.
    if (m_pending.size() >= kFlushBytes)
        flush();
}

void CanLog::flush()
{
    if (m_pending.isEmpty() || m_failed)
        return;
    // A file with lines in it that these would take past the limit is
    // full; an empty one takes them whatever their size.
    if (m_size > 0 && m_size + m_pending.size() > m_rotateBytes && !rotate())
        return;
    const qint64 written = m_file.write(m_pending);
    // A short write counts as a failure too.
    if (written != m_pending.size())
        noteFailure(QStringLiteral("%1 (%2)").arg(m_file.errorString(), QDir::toNativeSeparators(m_path)));
    else
        m_size += written;
    // Keeps its capacity: the next lines need it again.
    m_pending.resize(0);
}

bool CanLog::rotate()
{
    // Closed first, since Windows normally refuses to rename an open file.
    m_file.close();
    const QString older = olderPath();
    // A link named CAN_LOG.1.txt goes itself; nothing is written through it.
    if ((QFileInfo::exists(older) || localfile::isSymbolicLink(older)) && !QFile::remove(older)) {
        noteFailure(QStringLiteral("%1 lässt sich nicht ersetzen.").arg(QDir::toNativeSeparators(older)));
        return false;
    }
    // QFile::rename() does not overwrite, which is why the older file had to go before.
    if (!QFile::rename(m_path, older)) {
        noteFailure(QStringLiteral("%1 lässt sich nicht in %2 umbenennen.")
                        .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(older)));
        return false;
    }
    if (!openFile())
        return false;
    const QByteArray first = QByteArray(kRotatedLine) + "\r\n";
    if (m_file.write(first) != first.size()) {
        noteFailure(QStringLiteral("%1 (%2)").arg(m_file.errorString(), QDir::toNativeSeparators(m_path)));
        return false;
    }
    m_size = first.size();
    return true;
}

QString CanLog::takeProblem()
{
    return std::exchange(m_problem, QString());
}

// Drops the waiting lines. The sentence outlives close() and open() until it is taken, or a later
// failure replaces it.
void CanLog::noteFailure(const QString &sentence)
{
    m_failed = true;
    m_pending.clear();
    m_problem = QStringLiteral("++CAN_LOG.txt: ") + sentence;
}
