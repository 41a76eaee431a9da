/*
 * Prints what running work reports to a text stream. showProgress() starts, updates and ends a
 * run, and Add_Item() uses that state to choose between redrawing one line in place and printing
 * the text. Ordinary lines first close an open progress line. Flushing is held back during a run,
 * with m_pending and m_sinceFlush deciding when the stream is flushed.
 */
#include "cli/consolereports.h"

#include "device/blocktransfer.h"
#include "platform/consoleprocess.h"

#include <QTextStream>

#include <cmath>

ConsoleReports::ConsoleReports(QTextStream &out, bool yes, BlockLines blockLines)
    : m_out(out)
    , m_yes(yes)
    , m_blockLines(blockLines)
{
    m_sinceFlush.start();
}

ConsoleReports::~ConsoleReports()
{
    endProgressLine();
    flush();
}

ConsoleReports::BlockLines ConsoleReports::blockLinesOfStandardOutput()
{
    return standardOutputIsTerminal() ? BlockLines::InPlace : BlockLines::Every;
}

QString ConsoleReports::progressLine(qint64 done, qint64 total, qint64 elapsedMs)
{
    QString line = QStringLiteral("Block %1 von %2 (%3 %)")
                       .arg(done)
                       .arg(total)
                       .arg(BlockTransfer::percentage(int(done), int(total)));
    // Without a finished block or any elapsed time there is no rate, and the divisions below would
    // divide by zero.
    if (done <= 0 || elapsedMs <= 0)
        return line;
    const double perSecond = double(done) * 1000.0 / double(elapsedMs);
    // Rounded up, so 0 s appears just when no block is left. For 100 of 1000 blocks after 10000 ms
    // the rate is 10 a second and 90 s remain, shown as "1:30 min".
    const qint64 secondsLeft = qint64(std::ceil(double(total - done) / perSecond));
    line += QStringLiteral(", %1 Blöcke/s").arg(qint64(std::lround(perSecond)));
    if (secondsLeft < 60)
        line += QStringLiteral(", noch %1 s").arg(secondsLeft);
    else
        line += QStringLiteral(", noch %1:%2 min").arg(secondsLeft / 60).arg(secondsLeft % 60, 2, 10, QLatin1Char('0'));
    return line;
}

void ConsoleReports::Add_Item(const QString &text)
{
    // Block lines are swallowed even when nothing is drawn. The first one shows the progress line
    // at once, later ones redraw it after kRedrawMs with the newest counts.
    if (m_blockLines == BlockLines::InPlace && m_inProgress && BlockTransfer::isBlockLine(text)) {
        if (!m_progressShown || m_sinceDrawn.hasExpired(kRedrawMs))
            drawProgressLine();
        return;
    }
    endProgressLine();
    printLine(text);
}

bool ConsoleReports::askYesNo(const QString &title, const QString &text)
{
    showMessage(title, text);
    return m_yes;
}

void ConsoleReports::showMessage(const QString &title, const QString &text)
{
    endProgressLine();
    printLine(title + QStringLiteral(": ") + text);
}

void ConsoleReports::showProgress(qint64 done, qint64 total)
{
    // A total of 0 ends the run. It returns before m_done and m_total are overwritten, because
    // endProgressLine() still draws the last counts.
    if (total == 0) {
        endProgressLine();
        m_inProgress = false;
        flush();
        return;
    }
    // A changed total counts as a new run, so the rate is measured afresh.
    if (!m_inProgress || total != m_total)
        m_sinceStart.start();
    m_done = done;
    m_total = total;
    m_inProgress = true;
    if (m_sinceFlush.hasExpired(kBatchMs))
        flush();
}

void ConsoleReports::pump()
{
    flush();
}

void ConsoleReports::printLine(const QString &line)
{
    m_out << line << '\n';
    m_pending = true;
    if (!m_inProgress || m_sinceFlush.hasExpired(kBatchMs))
        flush();
}

void ConsoleReports::flush()
{
    if (m_pending)
        m_out.flush();
    m_pending = false;
    m_sinceFlush.start();
}

void ConsoleReports::drawProgressLine()
{
    if (m_total <= 0)
        return;
    const QString line = progressLine(m_done, m_total, m_sinceStart.elapsed());
    // Blanks over what a longer line before left on the screen.
    m_out << '\r' << line << QString(std::max<qsizetype>(0, m_progressWidth - line.size()), QLatin1Char(' '));
    m_progressWidth = line.size();
    m_progressShown = true;
    m_sinceDrawn.start();
    m_pending = true;
    flush();
}

void ConsoleReports::endProgressLine()
{
    if (!m_progressShown)
        return;
    // One last redraw brings in counts that came after the previous one and were held back by
    // kRedrawMs.
    drawProgressLine();
    m_out << '\n';
    m_pending = true;
    m_progressShown = false;
    m_progressWidth = 0;
}

DeviceOperationReports operationReports(ConsoleReports &console)
{
    return DeviceOperationReports{console, console, console, console, console, console};
}
