#pragma once

#include "core/reports.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <utility>

class QLabel;
class QListWidget;
class QMainWindow;
class QProgressBar;
class QTimer;

// The event list ("List1"), the status bar ("StatusBar1") and its progress
// bar of the main window, as the flows report to them. New lines, the status
// text and the progress wait for the next frame, which shows them all and
// repaints only what changed. A frame comes at once after a pause; while
// reports stream in, frames are spaced by what the last one cost, so that
// painting holds up the flow for a small share of its time. Every yield
// still lets input, timers and paints run. It builds its widgets into the
// window, which owns them.
class EventListPanel : public QObject, public StatusReport, public EventLog, public ProgressReport, public Pump {
    Q_OBJECT
public:
    // The list goes into the window's central widget, hidden.
    explicit EventListPanel(QMainWindow *window);

    QListWidget *list() const { return m_list; }

    QString statusText() const { return m_status; }
    // The lines so far go, those still waiting for a frame too.
    void clear();
    // Shows what waits now: before a dialog, which must find the window as it
    // is, and at the end of an operation. It is painted at the next yield.
    void showFrame();
    // From the window's close on, work that may stop early ends at its next yield.
    void setClosing() { m_closing = true; }

    // StatusReport
    void setStatus(const QString &text) override;
    // EventLog
    void Add_Item(const QString &text) override;
    // ProgressReport
    void showProgress(qint64 done, qint64 total) override;
    // Pump
    void pump() override;
    bool closing() const override { return m_closing; }

private:
    // Something new waits for a frame: one is due at once after a pause,
    // otherwise when the spacing since the last frame has passed.
    void frameWanted();
    bool frameDue() const;
    void showStatus();
    void applyProgress();

    QListWidget *m_list;
    QLabel *m_statusText;
    QProgressBar *m_progress;
    QTimer *m_frameTimer;
    QStringList m_pending;
    QElapsedTimer m_frameClock;   // since the last frame that showed something
    QElapsedTimer m_reportClock;  // since the last line, status or progress
    qint64 m_frameDueMs = 0;      // on m_frameClock, while something waits
    qint64 m_frameCostNs = 0;     // the last frame's, its paint included
    bool m_waitingForFrame = false;  // lines, status or progress wait for the frame
    bool m_closing = false;
    QString m_status;                                  // shown at the next frame
    std::pair<qint64, qint64> m_progressShown{0, 0};   // done and total, likewise
};
