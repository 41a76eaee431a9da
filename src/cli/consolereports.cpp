#include "cli/consolereports.h"

#include <QTextStream>

ConsoleReports::ConsoleReports(QTextStream &out, bool yes)
    : m_out(out)
    , m_yes(yes)
{
    m_sinceFlush.start();
}

ConsoleReports::~ConsoleReports()
{
    flush();
}

void ConsoleReports::Add_Item(const QString &text)
{
    printLine(text);
}

bool ConsoleReports::askYesNo(const QString &title, const QString &text)
{
    showMessage(title, text);
    return m_yes;
}

void ConsoleReports::showMessage(const QString &title, const QString &text)
{
    printLine(title + QStringLiteral(": ") + text);
}

void ConsoleReports::showProgress(qint64, qint64 total)
{
    m_inProgress = total != 0;
    if (!m_inProgress || m_sinceFlush.hasExpired(kBatchMs))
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

DeviceOperationReports operationReports(ConsoleReports &console)
{
    return DeviceOperationReports{console, console, console, console, console, console};
}
