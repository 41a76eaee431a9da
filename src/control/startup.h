#pragma once

#include "device/portscan.h"

#include <functional>

class MainWindowControl;
class ProgressReport;
class Pump;
class StatusReport;
struct Session;

// What the start-up does to the main window's layout.
class StartupView {
public:
    virtual ~StartupView() = default;
    // Event list to its place, window to its start size.
    virtual void layoutStartWindow() = 0;
    // "LISTE AKTUALISIEREN" and "RECOVERY".
    virtual void setRefreshEnabled(bool enabled) = 0;
    virtual void layoutFrames() = 0;
};

// Where the start-up reports; the main window is all of them.
struct StartupReports {
    StartupView &view;
    PortListReport &portList;
    StatusReport &status;
    ProgressReport &progress;
    Pump &pump;
    MainWindowControl &window;
};

// The main window's start-up, run when the window is created and again on
// every refresh: the port scan, the layout and the program update check, and
// at its end the window is enabled. Closing the window during it ends it at
// the next yield: no further ports, no update question.
class Startup {
public:
    Startup(Session &session, StartupReports reports);

    // Runs at the end of every start-up and may end the tool; none by default.
    void setProgramUpdateCheck(std::function<void()> check) { m_programUpdateCheck = std::move(check); }

    void run();
    // "LISTE AKTUALISIEREN".
    void refresh();

    const PortScanResult &lastScan() const { return m_lastScan; }

private:
    Session &m_session;
    StartupReports m_reports;
    std::function<void()> m_programUpdateCheck;
    PortScanResult m_lastScan;
    bool m_running = false;
};
