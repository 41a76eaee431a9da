/*
 * Gathers terminal text and inserts it into a read-only editor in batches, so that many small
 * pieces cost one insertion. The public calls only record text, colour and caret wishes;
 * schedule() picks the moment, and showPending() carries them out in that order. showNow() skips
 * the wait.
 */
#include "windows/terminalview.h"

#include "windows/windowkit.h"

#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Inserted at once beyond this, so that no insertion holds the window long.
constexpr qsizetype kMostPendingChars = 64 * 1024;
const QColor kTerminalGreen(0, 255, 0);   // 65280

} // namespace

TerminalView::TerminalView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(false);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalView::showPending);
    m_sinceShown.start();
}

// Turns CR and CRLF into one line feed. m_afterCr outlives the call, so a pair split between two
// calls still gives one break.
void TerminalView::appendTerminalText(const QString &text)
{
    m_pending.reserve(m_pending.size() + text.size());
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\r')) {
            m_pending += QLatin1Char('\n');
            m_afterCr = true;
            continue;
        }
        if (ch != QLatin1Char('\n') || !m_afterCr)
            m_pending += ch;
        m_afterCr = false;
    }
    schedule();
}

void TerminalView::colourTerminal()
{
    // Marks how far the green reaches: with "abc" waiting now and "de" appended later, only "abc"
    // turns green.
    m_pendingGreen = m_pending.size();
    m_colourPending = true;
    m_caretPending = true;
    schedule();
}

void TerminalView::moveCaretToEnd()
{
    m_caretPending = true;
    schedule();
}

void TerminalView::showNow()
{
    showPending();
    // Paints at once, without waiting for the event loop.
    viewport()->repaint();
}

void TerminalView::schedule()
{
    if (m_pending.size() >= kMostPendingChars) {
        showPending();
        return;
    }
    // After a pause longer than kFrameMs the wait is 0. A running timer is left alone, or a steady
    // stream would keep postponing it.
    if (!m_frameTimer.isActive())
        m_frameTimer.start(int(qMax<qint64>(0, kFrameMs - m_sinceShown.elapsed())));
}

void TerminalView::showPending()
{
    m_frameTimer.stop();
    m_sinceShown.restart();
    if (m_pending.isEmpty() && !m_colourPending && !m_caretPending)
        return;

    QTextCharFormat green;
    green.setForeground(kTerminalGreen);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    if (m_colourPending) {
        // Only what was appended uncoloured since the last step turns green now.
        if (m_greenEnd < end) {
            cursor.setPosition(m_greenEnd);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(green);
            cursor.clearSelection();
            cursor.movePosition(QTextCursor::End);
        }
        cursor.insertText(m_pending.left(m_pendingGreen), green);
        m_greenEnd = cursor.position();
        // The explicit plain format keeps this text from taking on the green before it.
        cursor.insertText(m_pending.mid(m_pendingGreen), QTextCharFormat());
    } else {
        cursor.insertText(m_pending, QTextCharFormat());
    }
    m_pending.clear();
    m_pendingGreen = 0;
    m_colourPending = false;

    if (m_caretPending) {
        m_caretPending = false;
        QTextCursor caret = textCursor();
        caret.movePosition(QTextCursor::End);
        setTextCursor(caret);
        ensureCursorVisible();
    }
}
