#pragma once

#include "service/servicereports.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

// The main window's terminal view: shows the terminal text, green up to the
// last colouring step and uncoloured after it.
//
// The text only grows, to megabytes, so every step costs what it appends
// and never what is already there: the document keeps no undo record, the
// colouring step colours only the text not yet green, and what arrives
// within one frame is inserted at once, at the next frame or when much is
// waiting. CR, LF and CR LF each show as one line break, also when a CR LF
// arrives in two pieces.
class TerminalView : public QPlainTextEdit, public TerminalScreen {
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);

    void appendTerminalText(const QString &text) override;
    void colourTerminal() override;
    void moveCaretToEnd() override;
    void showNow() override;

    // Puts what waits into the document now instead of at the next frame.
    void showPending();

private:
    void schedule();

    QString m_pending;               // text for the document, line breaks as LF
    qsizetype m_pendingGreen = 0;    // leading part of m_pending that turns green
    bool m_colourPending = false;
    bool m_caretPending = false;
    bool m_afterCr = false;          // the last character shown was a CR
    int m_greenEnd = 0;              // document position up to which all is green
    QTimer m_frameTimer;
    QElapsedTimer m_sinceShown;
};
