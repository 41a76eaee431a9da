#pragma once

#include "device/portscan.h"

#include <QString>

// The status bar: the last text set stays.
class StatusReport {
public:
    virtual ~StatusReport() = default;
    virtual void setStatus(const QString &text) = 0;
};

// A modal question with Yes and No.
class Questions {
public:
    virtual ~Questions() = default;
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
};

// The event list: `Add_Item` appends a line, brings it into view and yields
// once to the event loop, which keeps the window alive during long exchanges.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void Add_Item(const QString &text) = 0;
};

// What the start-up asks of the main window. The window implements it with
// its controls; the command line and the tests with their own recorders.
class MainView : public PortListReport, public StatusReport, public Questions {
public:
    // Event list to its place, window to its start size.
    virtual void layoutStartWindow() = 0;
    // "LISTE AKTUALISIEREN" and "RECOVERY".
    virtual void setRefreshEnabled(bool enabled) = 0;
    virtual void layoutFrames() = 0;
    virtual void setWindowEnabled(bool enabled) = 0;
    // Ends the tool by closing the main window.
    virtual void closeMainWindow() = 0;
    // A download is under way: `received` of `total` bytes (-1 while unknown).
    // A total of 0 ends the display.
    virtual void showDownloadProgress(qint64 received, qint64 total) = 0;
};
