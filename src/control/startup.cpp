/*
 * Wraps the port scan in status texts; a stopped scan returns before the hint is worked out.
 */
#include "control/startup.h"

#include "core/reports.h"
#include "core/session.h"

Startup::Startup(Session &session, StartupReports reports)
    : m_session(session)
    , m_reports(reports)
{
}

bool Startup::scan()
{
    m_reports.status.setStatus(QStringLiteral("READY"));
    m_lastScan = scanPorts(m_session.devicePort, m_session.List3, m_reports.portList, m_reports.progress,
                           m_reports.pump);
    if (m_lastScan.stopped)
        return false;
    // setStatus() replaces the whole text, so an empty hint must not be set or READY would vanish.
    const QString hint = accessHint(m_lastScan);
    if (!hint.isEmpty())
        m_reports.status.setStatus(hint);
    return true;
}
