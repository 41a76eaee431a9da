#include "windows/eventlistpanel.h"

#include "windows/windowkit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <limits>

EventListPanel::EventListPanel(QMainWindow *window)
    : QObject(window)
    , m_list(new QListWidget(window->centralWidget()))
    , m_frameTimer(new QTimer(this))
{
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setAccessibleName(QStringLiteral("Ereignisliste"));
    // A flash logs thousands of lines, each with a yield: all rows one
    // height keeps the cost of a line flat however long the list grows.
    m_list->setUniformItemSizes(true);
    // Its scroll bar changes every frame; filled, the list hides what lies
    // below it, and the frames beneath are not painted again with the bar.
    m_list->setAutoFillBackground(true);
    m_list->hide();
    placeInTwips(m_list, 90, 210, 3555, 3150);

    auto *statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setAccessibleName(QStringLiteral("Status"));
    statusBar->setSizeGripEnabled(false);
    // No accessible name of its own: a screen reader reads the text itself,
    // and the label announces each new text only while it has none.
    m_statusText = new QLabel(statusBar);
    m_statusText->setObjectName(QStringLiteral("StatusBar1Text"));
    statusBar->addWidget(m_statusText, 1);
    m_progress = new QProgressBar(statusBar);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(QStringLiteral("Fortschritt"));
    m_progress->setMaximumWidth(twipsToPixels(window, 1200));
    m_progress->hide();
    statusBar->addPermanentWidget(m_progress);
    window->setStatusBar(statusBar);

    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(kFrameMs);
    connect(m_frameTimer, &QTimer::timeout, this, &EventListPanel::showFrame);
}

void EventListPanel::clear()
{
    m_pending.clear();
    m_list->clear();
}

void EventListPanel::Add_Item(const QString &text)
{
    m_pending << text;
    pump();
}

void EventListPanel::pump()
{
    if (!m_frameClock.isValid() || m_frameClock.elapsed() >= kFrameMs)
        showFrame();
    else
        waitForFrame();
    QCoreApplication::processEvents();
}

void EventListPanel::waitForFrame()
{
    m_waitingForFrame = true;
    if (!m_frameTimer->isActive())
        m_frameTimer->start();
}

void EventListPanel::showFrame()
{
    m_frameClock.restart();
    m_frameTimer->stop();
    if (!m_pending.isEmpty()) {
        // Adding a line lays the whole list out again: once a frame, not once a line.
        m_list->addItems(m_pending);
        m_pending.clear();
        // The newest line is current and in view, and nothing is selected:
        // made current without selecting, no selection comes and goes.
        const QModelIndex newest = m_list->model()->index(m_list->count() - 1, 0);
        m_list->selectionModel()->setCurrentIndex(newest, QItemSelectionModel::NoUpdate);
        m_list->scrollTo(newest);
        m_list->clearSelection();
    }
    if (m_waitingForFrame) {
        showStatus();
        applyProgress();
        m_waitingForFrame = false;
    }
}

void EventListPanel::showStatus()
{
    // A new text lays the status bar out again and repaints it; the same
    // text again must not.
    if (m_statusText->text() != m_status)
        m_statusText->setText(m_status);
}

void EventListPanel::setStatus(const QString &text)
{
    // Each new text lays the status bar out again: during a burst of
    // messages only the frame's last one is shown.
    m_status = text;
    if (!m_waitingForFrame)
        showStatus();
}

void EventListPanel::showProgress(qint64 done, qint64 total)
{
    m_progressShown = {done, total};
    if (!m_waitingForFrame)
        applyProgress();
}

void EventListPanel::applyProgress()
{
    auto [done, total] = m_progressShown;
    if (total == 0) {
        m_progress->hide();
        return;
    }
    // Large totals (bytes of a download) are scaled into the bar's int
    // range; an unknown total shows a busy bar.
    while (total > std::numeric_limits<int>::max()) {
        total /= 1024;
        done /= 1024;
    }
    m_progress->setFormat(QStringLiteral("%p %"));
    m_progress->setRange(0, total < 0 ? 0 : int(total));
    const int value = total < 0 ? 0 : int(qMin(done, total));
    if (value != m_progress->value()) {
        // setValue paints the bar at once, apart from the rest of the frame;
        // held, the bar is painted with it.
        m_progress->setUpdatesEnabled(false);
        m_progress->setValue(value);
        m_progress->setUpdatesEnabled(true);
    }
    m_progress->show();
}
