#pragma once

#include "core/reports.h"
#include "device/deviceoperation.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

class QTextStream;

// The console as the flows see it: every event-list line on standard output,
// every question as "title: text", answered from --yes. There is no status
// bar, no progress bar and no window to keep alive; the results are printed
// from what the flows return. While a piece of work shows its progress, its
// lines go out together: at each yield, when it ends, and otherwise once 50 ms
// have passed since they last went out. A flush for every line of a block
// transfer would cost more than the block itself on the line.
//
// On a terminal the two lines of each block can instead be summed up in one
// line rewritten in place (blocks, percentage, blocks a second, time left);
// every other line, a failure or a question, ends that line and goes out in
// full on its own.
class ConsoleReports final : public StatusReport,
                             public EventLog,
                             public Questions,
                             public ProgressReport,
                             public Pump,
                             public MainWindowControl {
public:
    enum class BlockLines {
        Every,    // each line as the flow gives it: pipes, files, scripts
        InPlace,  // one progress line in place of them: a terminal
    };

    explicit ConsoleReports(QTextStream &out, bool yes = false, BlockLines blockLines = BlockLines::Every);
    ~ConsoleReports() override;
    ConsoleReports(const ConsoleReports &) = delete;
    ConsoleReports &operator=(const ConsoleReports &) = delete;

    // InPlace when standard output is a terminal, else Every.
    static BlockLines blockLinesOfStandardOutput();

    void setStatus(const QString &) override {}
    void Add_Item(const QString &text) override;
    bool askYesNo(const QString &title, const QString &text) override;
    void showMessage(const QString &title, const QString &text) override;
    std::optional<QString> askText(const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> chooseOpenFile() override { return std::nullopt; }
    void showProgress(qint64 done, qint64 total) override;
    void pump() override;
    bool closing() const override { return false; }
    void setWindowEnabled(bool) override {}
    void closeMainWindow() override {}

    // The progress line for `done` of `total` blocks after `elapsedMs`.
    static QString progressLine(qint64 done, qint64 total, qint64 elapsedMs);

private:
    static constexpr qint64 kBatchMs = 50;
    // A terminal redraws the progress line no more often than this.
    static constexpr qint64 kRedrawMs = 100;

    void printLine(const QString &line);
    void flush();
    void drawProgressLine();
    // Leaves the progress line, as far as it got, on a line of its own.
    void endProgressLine();

    QTextStream &m_out;
    bool m_yes;
    BlockLines m_blockLines;
    bool m_inProgress = false;
    bool m_pending = false;
    QElapsedTimer m_sinceFlush;

    // The progress line: shown and not yet ended, its width on the screen,
    // and the run it shows.
    bool m_progressShown = false;
    qsizetype m_progressWidth = 0;
    qint64 m_done = 0;
    qint64 m_total = 0;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceDrawn;
};

// The reports a device operation needs, all from the console.
DeviceOperationReports operationReports(ConsoleReports &console);
