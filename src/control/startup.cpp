#include "control/startup.h"

#include "core/reports.h"
#include "core/session.h"

Startup::Startup(Session &session, StartupReports reports)
    : m_session(session)
    , m_reports(reports)
{
}

void Startup::run()
{
    // The scan yields to the event loop between ports, and the window is
    // shown during it: a second start-up must not begin inside the first.
    if (m_running)
        return;
    m_running = true;
    m_reports.view.setRefreshEnabled(false);
    m_reports.view.layoutStartWindow();
    m_reports.status.setStatus(QStringLiteral("READY"));
    m_lastScan = scanPorts(m_session.devicePort, m_session.List3, m_reports.portList, m_reports.progress,
                           m_reports.pump);
    if (m_lastScan.stopped) {
        m_running = false;
        return;
    }
    const QString hint = accessHint(m_lastScan);
    if (!hint.isEmpty())
        m_reports.status.setStatus(hint);
    m_reports.view.setRefreshEnabled(true);
    m_reports.view.layoutFrames();
    m_reports.pump.pump();
    if (m_programUpdateCheck && !m_reports.pump.closing())
        m_programUpdateCheck();
    m_reports.window.setWindowEnabled(true);
    m_running = false;
}

void Startup::refresh()
{
    m_reports.view.setRefreshEnabled(false);
    run();
}
