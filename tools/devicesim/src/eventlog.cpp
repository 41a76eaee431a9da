/*
 * Appends time-stamped lines to a file that stays open, its clock starting once open() succeeds;
 * until then write() does nothing.
 */
#include "eventlog.h"

namespace devicesim {

bool EventLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("--log: cannot open %1: %2").arg(path, m_file.errorString());
        return false;
    }
    m_clock.start();
    return true;
}

void EventLog::write(const QString &line)
{
    if (!m_file.isOpen())
        return;
    // Nanoseconds keep the fraction: 1,234,567 ns is written as 1.235.
    const double ms = double(m_clock.nsecsElapsed()) / 1e6;
    m_file.write(QStringLiteral("%1 %2\n").arg(ms, 0, 'f', 3).arg(line).toUtf8());
    m_file.flush();
}

} // namespace devicesim
