#include "tunnel/canlog.h"

#include <QDir>

namespace {
// Written at the latest when this much waits, between two flushes.
constexpr qsizetype kFlushBytes = 64 * 1024;
}

CanLog::CanLog(QString path)
    : m_file(std::move(path))
{
}

CanLog::~CanLog()
{
    close();
}

void CanLog::open()
{
    if (m_open)
        return;
    m_open = true;
    m_failed = false;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        noteFailure(m_file.errorString());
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
    if (m_pending.size() >= kFlushBytes)
        flush();
}

void CanLog::flush()
{
    if (m_pending.isEmpty() || m_failed)
        return;
    const qint64 written = m_file.write(m_pending);
    if (written != m_pending.size())
        noteFailure(m_file.errorString());
    // Keeps its capacity: the next lines need it again.
    m_pending.resize(0);
}

QString CanLog::takeProblem()
{
    return std::exchange(m_problem, QString());
}

void CanLog::noteFailure(const QString &what)
{
    m_failed = true;
    m_pending.clear();
    m_problem = QStringLiteral("++CAN_LOG.txt: %1 (%2)").arg(what, QDir::toNativeSeparators(m_file.fileName()));
}
