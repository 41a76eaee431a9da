#pragma once

#include "service/servicereports.h"

#include <QList>
#include <QString>

// Stands in for the terminal view and the "REMOTE" button in tests of the
// service flows: keeps what was shown and when the colouring step came.
class RecordedTerminal : public TerminalScreen, public RemoteServiceView {
public:
    QString shown;
    // The length of `shown` at each colouring step.
    QList<qsizetype> colouredAt;
    int caretMoves = 0;
    QList<bool> remoteEnabled;

    void appendTerminalText(const QString &text) override { shown += text; }
    void colourTerminal() override { colouredAt << shown.size(); }
    void moveCaretToEnd() override { ++caretMoves; }
    void showNow() override {}
    void setRemoteEnabled(bool enabled) override { remoteEnabled << enabled; }
};
