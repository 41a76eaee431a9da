#include "app/startup.h"

#include "app/hiddenfields.h"
#include "app/mainview.h"
#include "platform/serialport.h"

Startup::Startup(SerialPort &devicePort, MainState &state, MainView &view)
    : m_devicePort(devicePort)
    , m_state(state)
    , m_view(view)
{
}

void Startup::run()
{
    // The scan yields to the event loop between ports, and the window is
    // shown during it: a second start-up must not begin inside the first.
    if (m_running)
        return;
    m_running = true;
    m_view.setRefreshEnabled(false);
    m_view.layoutStartWindow();
    m_view.setStatus(QStringLiteral("READY"));
    m_lastScan = scanPorts(m_devicePort, m_state.List3, m_view);
    const QString hint = accessHint(m_lastScan);
    if (!hint.isEmpty())
        m_view.setStatus(hint);
    m_view.setRefreshEnabled(true);
    m_view.layoutFrames();
    m_view.yieldToEvents();
    if (m_programUpdateCheck)
        m_programUpdateCheck();
    m_view.setWindowEnabled(true);
    m_running = false;
}

void Startup::refresh()
{
    m_view.setRefreshEnabled(false);
    run();
}
