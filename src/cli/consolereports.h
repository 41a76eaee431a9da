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
class ConsoleReports final : public StatusReport,
                             public EventLog,
                             public Questions,
                             public ProgressReport,
                             public Pump,
                             public MainWindowControl {
public:
    explicit ConsoleReports(QTextStream &out, bool yes = false);
    ~ConsoleReports() override;
    ConsoleReports(const ConsoleReports &) = delete;
    ConsoleReports &operator=(const ConsoleReports &) = delete;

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

private:
    static constexpr qint64 kBatchMs = 50;

    void printLine(const QString &line);
    void flush();

    QTextStream &m_out;
    bool m_yes;
    bool m_inProgress = false;
    bool m_pending = false;
    QElapsedTimer m_sinceFlush;
};

// The reports a device operation needs, all from the console.
DeviceOperationReports operationReports(ConsoleReports &console);
