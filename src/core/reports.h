#pragma once

#include <QString>

#include <optional>

// The small interfaces through which the flows report to the user. The main
// window's controller and its window implement them; the command line and
// the tests with their own recorders. A flow takes only those it uses.

// The status bar: the whole text is replaced, and the last text set stays.
class StatusReport {
public:
    virtual ~StatusReport() = default;
    virtual void setStatus(const QString &text) = 0;
};

// The event list. `Add_Item` appends a line, brings it into view and then
// yields once to the event loop, which is what keeps the window alive during
// the long device exchanges.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void Add_Item(const QString &text) = 0;
    // Brings the list itself into view (in the window, over the device
    // frame) for the lines that follow. Where the lines are the output
    // itself there is nothing to bring.
    virtual void showList() {}
};

// Modal questions. Texts are shown as plain text, never as markup: some come
// from servers and devices.
class Questions {
public:
    virtual ~Questions() = default;
    // Yes and No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    // A message with an OK button.
    virtual void showMessage(const QString &title, const QString &text) = 0;
    // A line of text, or nothing when the user cancelled.
    virtual std::optional<QString> askText(const QString &title, const QString &prompt) = 0;
    // The full path of an existing file, or nothing when the user cancelled.
    virtual std::optional<QString> chooseOpenFile() = 0;
};

// How far a long piece of work is: `done` of `total`. A total of 0 hides the
// display; a negative total means the total is not known yet.
class ProgressReport {
public:
    virtual ~ProgressReport() = default;
    virtual void showProgress(qint64 done, qint64 total) = 0;
};

// Yields to the event loop at the points a flow chooses.
class Pump {
public:
    virtual ~Pump() = default;
    // Lets pending events (paints, timers, clicks) run once.
    virtual void pump() = 0;
    // True once the user has closed the main window: work that may stop
    // early (the port scan, the program update check) ends at its next yield.
    virtual bool closing() const = 0;
};

// The main window as a whole, for the flows that disable it while they run
// or end the tool.
class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;
    virtual void setWindowEnabled(bool enabled) = 0;
    // Ends the tool by closing the main window.
    virtual void closeMainWindow() = 0;
};
