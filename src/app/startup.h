#pragma once

#include "device/portscan.h"

#include <functional>

class MainView;
class SerialPort;
struct MainState;

// The main window's start-up, run when the window is created and again on
// every refresh: the port scan, the layout and the program update check.
class Startup {
public:
    Startup(SerialPort &devicePort, MainState &state, MainView &view);

    // Runs at the end of every start-up and may end the tool; none by default.
    void setProgramUpdateCheck(std::function<void()> check) { m_programUpdateCheck = std::move(check); }

    void run();
    // "LISTE AKTUALISIEREN".
    void refresh();

    const PortScanResult &lastScan() const { return m_lastScan; }

private:
    SerialPort &m_devicePort;
    MainState &m_state;
    MainView &m_view;
    std::function<void()> m_programUpdateCheck;
    PortScanResult m_lastScan;
    bool m_running = false;
};
