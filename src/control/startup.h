#pragma once

#include "device/portscan.h"

class ProgressReport;
class Pump;
class StatusReport;
struct Session;

// Where the start-up's port scan reports.
struct StartupReports {
    PortListReport &portList;
    StatusReport &status;
    ProgressReport &progress;
    Pump &pump;
};

// The port scan of the main window's start-up, run when the window is
// created and again on every refresh: "READY", every port listed anew, and
// the one hint when some could not be opened for want of rights. The
// controller does the rest of the start-up around it.
class Startup {
public:
    Startup(Session &session, StartupReports reports);

    // False when the window was closed during the scan, which then ended early.
    bool scan();

    const PortScanResult &lastScan() const { return m_lastScan; }

private:
    Session &m_session;
    StartupReports m_reports;
    PortScanResult m_lastScan;
};
