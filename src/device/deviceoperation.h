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

// What a device operation (configuration upload, firmware update) does to
// the main window beside its status bar and event list.
class DeviceOperationView {
public:
    virtual ~DeviceOperationView() = default;
    virtual void clearEventList() = 0;
    // The event list over the device frame, as long as an operation runs.
    virtual void showEventList() = 0;
    virtual void setDeviceFrameCaption(const QString &caption) = 0;
    // "CONFIG-UPLOAD" and "FIRMWARE-UPDATE".
    virtual void setUploadEnabled(bool enabled) = 0;
    virtual void setFirmwareUpdateEnabled(bool enabled) = 0;
    // Timer5: the caption counts "Warten ... (3)" down to 1.
    virtual void startCountdown() = 0;
    // Timer2: after 4 s the caption is "Konfiguration" again and the event list hidden.
    virtual void startRestoreTimer() = 0;
};

// What the firmware update and the recovery do to the connection.
class ConnectionView {
public:
    virtual ~ConnectionView() = default;
    // Timer3 stopped and "UPDATE VERFÜGBAR" hidden.
    virtual void stopUpdateBlink() = 0;
    // "VERBINDUNG TRENNEN": the connection frame again.
    virtual void disconnectDevice() = 0;
    // The start-up routine again: the ports are listed anew.
    virtual void runStartup() = 0;
    // The device frame without a connection: "RECOVERY" as the firmware
    // line, the tunnel off, terminal and configuration upload on.
    virtual void showRecoveryFrame() = 0;
};

// Where a device operation reports; the main window is all of them.
struct DeviceOperationReports {
    StatusReport &status;
    EventLog &log;
    Questions &questions;
    ProgressReport &progress;
    Pump &pump;
    MainWindowControl &window;
    DeviceOperationView &view;
};

// The device port as a block transfer needs it, on COM `com`: no flow
// control, RTS on, notifications for every character, text mode, a
// receive buffer of one byte. The caller opens it.
void prepareTransferPort(SerialPort &port, int com);

// The device port prepared as above on COM `com`, and opened. Nothing when
// it is open; otherwise the event-list line that says why not (no COM
// number, or the open failed).
std::optional<QString> openTransferPort(SerialPort &port, std::optional<int> com);
