#pragma once

#include "core/reports.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <utility>

class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;
class QWidget;

// The event list, the status text and the progress bar of the main window,
// as the flows report to them. While lines pour in, the window paints once a
// frame: lines wait until then and painting is held in between; every yield
// still lets input and timers run. The widgets belong to the window.
class EventListPanel : public QObject, public StatusReport, public EventLog, public ProgressReport, public Pump {
    Q_OBJECT
public:
    EventListPanel(QWidget *window, QListWidget *list, QLabel *statusText, QProgressBar *progress);

    QString statusText() const { return m_status; }
    // The lines so far go, those still waiting for a frame too.
    void clear();
    // Paints what waits now: before a dialog, which must find the window as it is.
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
    void holdPainting();
    void applyProgress();

    QWidget *m_window;
    QListWidget *m_list;
    QLabel *m_statusText;
    QProgressBar *m_progress;
    QTimer *m_frameTimer;
    QStringList m_pending;
    QElapsedTimer m_frameClock;
    bool m_paintingHeld = false;
    bool m_closing = false;
    QString m_status;                                  // shown at the next frame
    std::pair<qint64, qint64> m_progressShown{0, 0};   // done and total, likewise
};
