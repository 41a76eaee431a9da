#pragma once

#include "core/reports.h"
#include "device/portscan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Stands in for the main window in tests of the flows: records everything
// reported to it, in order, and answers questions from presets.
class RecordedReports : public StatusReport,
                        public EventLog,
                        public Questions,
                        public ProgressReport,
                        public Pump,
                        public MainWindowControl,
                        public PortListReport {
public:
    struct Question {
        QString title;
        QString text;
    };

    QStringList statuses;
    QStringList events;            // Add_Item lines
    QList<Question> questions;     // Yes/No questions, messages and text inputs alike
    QList<std::pair<qint64, qint64>> progress;
    QStringList portLines;
    QList<int> selections;
    QList<bool> windowEnabled;
    int pumps = 0;
    bool mainWindowClosed = false;
    // Every call that changes the window, in order, for tests of a sequence.
    QStringList calls;

    // Presets: the answers to the Yes/No questions in turn, then `yes` for
    // every further one; the text input (nothing for Cancel) and the chosen
    // file (nothing for Cancel).
    QList<bool> answers;
    bool yes = false;
    std::optional<QString> textAnswer;
    std::optional<QString> fileAnswer;
    // The pump reports the window closing from this pump on; 0 for never.
    int closingFromPump = 0;

    void setStatus(const QString &text) override { statuses << text; }
    void Add_Item(const QString &text) override
    {
        events << text;
        pump();
    }
    void showList() override { calls << QStringLiteral("showList"); }
    bool askYesNo(const QString &title, const QString &text) override
    {
        calls << QStringLiteral("askYesNo");
        questions << Question{title, text};
        return answers.isEmpty() ? yes : answers.takeFirst();
    }
    void showMessage(const QString &title, const QString &text) override
    {
        calls << QStringLiteral("showMessage");
        questions << Question{title, text};
    }
    std::optional<QString> askText(const QString &title, const QString &prompt) override
    {
        calls << QStringLiteral("askText");
        questions << Question{title, prompt};
        return textAnswer;
    }
    std::optional<QString> chooseOpenFile() override
    {
        calls << QStringLiteral("chooseOpenFile");
        return fileAnswer;
    }
    void showProgress(qint64 done, qint64 total) override { progress << std::pair{done, total}; }
    void pump() override { ++pumps; }
    bool closing() const override { return closingFromPump > 0 && pumps >= closingFromPump; }
    void setWindowEnabled(bool enabled) override
    {
        calls << QStringLiteral("setWindowEnabled %1").arg(enabled);
        windowEnabled << enabled;
    }
    void closeMainWindow() override
    {
        calls << QStringLiteral("closeMainWindow");
        mainWindowClosed = true;
    }
    void clearPortList() override { portLines.clear(); }
    void addPortLine(const QString &line) override { portLines << line; }
    void selectPortLine(int index) override { selections << index; }
};
