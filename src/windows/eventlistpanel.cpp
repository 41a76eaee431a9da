#include "windows/eventlistpanel.h"

#include "windows/windowkit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <limits>

namespace {

// While lines stream in, the next frame waits this many times the last
// frame's cost (painting holds the flow up for 2.5 % of its time), at least
// kFrameMs and never longer than kMaxFrameMs.
constexpr qint64 kPaintShare = 40;
constexpr qint64 kMaxFrameMs = 100;

// A frame of a flash paints the newest rows, all of them new. The Fusion
// style lays a row's text out three times (for its size, its elision and its
// drawing); a plain row that fits, one line, neither focused nor edited,
// is painted here as Fusion paints it, with one layout. Every other row,
// and every row in any other style, the style paints itself.
class RowPainter final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem row = option;
        initStyleOption(&row, index);
        const QWidget *widget = row.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        if (!paintsItself(row, style) || !paintPlainRow(painter, row, style))
            QStyledItemDelegate::paint(painter, option, index);
    }

    // All rows are one height, so the list asks for the size of one row at
    // each layout, once a frame during a flash, and the style lays its text
    // out each time: the size the style gave for the same row is kept.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.data(Qt::SizeHintRole).isValid())
            return QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem row = option;
        initStyleOption(&row, index);
        const QWidget *widget = row.widget;
        const SizeKey key{row.text, row.font, row.fontMetrics, int(row.features), row.decorationSize, int(row.decorationPosition),
                          int(row.displayAlignment), int(row.direction), row.rect.size(),
                          widget ? widget->style() : QApplication::style()};
        if (!m_sized || !(m_sizeKey == key)) {
            m_size = QStyledItemDelegate::sizeHint(option, index);
            m_sizeKey = key;
            m_sized = true;
        }
        return m_size;
    }

private:
    // What the style's size of a row depends on.
    struct SizeKey {
        QString text;
        QFont font;
        QFontMetrics fontMetrics{QFont()};
        int features;
        QSize decorationSize;
        int decorationPosition;
        int displayAlignment;
        int direction;
        QSize rect;
        const QStyle *style;
        bool operator==(const SizeKey &) const = default;
    };
    mutable SizeKey m_sizeKey;
    mutable QSize m_size;
    mutable bool m_sized = false;

    static bool paintsItself(const QStyleOptionViewItem &row, const QStyle *style)
    {
        return style->name() == QLatin1String("fusion") && row.features == QStyleOptionViewItem::HasDisplay
               && row.showDecorationSelected && !(row.state & (QStyle::State_HasFocus | QStyle::State_Editing))
               && !row.text.isEmpty();
    }

    // False, having painted nothing, when the text needs more than one
    // line or does not fit.
    static bool paintPlainRow(QPainter *painter, const QStyleOptionViewItem &row, const QStyle *style)
    {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, row.widget) + 1;
        const QRect textRect = row.rect.adjusted(margin, 0, -margin, 0);
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(row.direction);
        textOption.setAlignment(QStyle::visualAlignment(row.direction, row.displayAlignment));
        QTextLayout layout(row.text, row.font);
        layout.setTextOption(textOption);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        if (!oneLine || line.naturalTextWidth() > textRect.width())
            return false;

        painter->save();
        painter->setClipRect(row.rect);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &row, painter, row.widget);
        QPalette::ColorGroup group = row.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(row.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(row.palette.color(group, row.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
        const QRect layoutRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, row.displayAlignment & Qt::AlignVertical_Mask,
                                                     layout.boundingRect().size().toSize(), textRect);
        layout.draw(painter, QPointF(textRect.x(), layoutRect.top()));
        painter->restore();
        return true;
    }
};

} // namespace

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
    m_list->setItemDelegate(new RowPainter(m_list));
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
    frameWanted();
    pump();
}

void EventListPanel::pump()
{
    if (frameDue()) {
        // The paint of the frame comes with the events it posted.
        QElapsedTimer cost;
        cost.start();
        showFrame();
        QCoreApplication::processEvents();
        m_frameCostNs = cost.nsecsElapsed();
        return;
    }
    QCoreApplication::processEvents();
}

void EventListPanel::frameWanted()
{
    if (m_waitingForFrame) {
        m_reportClock.restart();
        return;
    }
    const bool afterPause = !m_reportClock.isValid() || m_reportClock.elapsed() >= kFrameMs;
    m_reportClock.restart();
    m_waitingForFrame = true;
    if (afterPause || !m_frameClock.isValid()) {
        m_frameDueMs = 0;
    } else {
        // The flow waits while a frame is painted: frames are spaced so that
        // painting takes at most one part in kPaintShare of the time.
        const qint64 spacingMs = (m_frameCostNs * kPaintShare + 999999) / 1000000;
        m_frameDueMs = qBound<qint64>(kFrameMs, spacingMs, kMaxFrameMs);
    }
    // Shown by the timer when no yield comes in time. A yield that comes
    // shows it instead, with its paint, which the cost is taken of: the
    // timer, which may fire early, waits a little longer than that.
    if (m_frameDueMs == 0)
        m_frameTimer->start(0);
    else
        m_frameTimer->start(int(qMax<qint64>(0, m_frameDueMs - m_frameClock.elapsed()) + kFrameMs / 4));
}

bool EventListPanel::frameDue() const
{
    return m_waitingForFrame && (m_frameDueMs == 0 || m_frameClock.elapsed() >= m_frameDueMs);
}

void EventListPanel::showFrame()
{
    if (!m_waitingForFrame)
        return;
    m_waitingForFrame = false;
    m_frameTimer->stop();
    m_frameClock.restart();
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
    showStatus();
    applyProgress();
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
    frameWanted();
}

void EventListPanel::showProgress(qint64 done, qint64 total)
{
    m_progressShown = {done, total};
    frameWanted();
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
