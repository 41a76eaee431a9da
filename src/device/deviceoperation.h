#pragma once

#include <QString>

#include <optional>

class EventLog;
class MainWindowControl;
class ProgressReport;
class Pump;
class Questions;
class SerialPort;
class StatusReport;

// Where a device operation reports. What it changes in the main window
// besides (captions, buttons, timers) the window's controller does around it.
struct DeviceOperationReports {
    StatusReport &status;
    EventLog &log;
    Questions &questions;
    ProgressReport &progress;
    Pump &pump;
    MainWindowControl &window;
};

// The device port as a block transfer needs it, on COM `com`: no flow
// control, RTS on, notifications for every character, text mode, a
// receive buffer of one byte. The caller opens it.
void prepareTransferPort(SerialPort &port, int com);

// The device port prepared as above on COM `com`, and opened. Nothing when
// it is open; otherwise the event-list line that says why not (no COM
// number, or the open failed).
std::optional<QString> openTransferPort(SerialPort &port, std::optional<int> com);
