#include "service/reportmail.h"

#include "core/session.h"
#include "platform/secretstore.h"
#include "platform/sendmail.h"
#include "service/servicelog.h"
#include "service/terminal.h"

#include <QDir>
#include <QSaveFile>

#include <utility>

QString terminalReportSubject(const QString &serialNumberText)
{
    return QStringLiteral("Nachricht ZEL-KORVA S/N:") + serialNumberText;
}

QString eepromMailSubject(const QString &serialNumberText)
{
    return QStringLiteral("EEPROM DOWNLOAD ZEL-KORVA S/N:") + serialNumberText;
}

bool TerminalReportResult::sent() const
{
    return mailResult == QLatin1String(kMailSentText);
}

ReportMail::ReportMail(const Session &session)
    : m_session(session)
{
}

void ReportMail::setAbortRequested(std::function<bool()> abortRequested)
{
    m_abortRequested = std::move(abortRequested);
}

QString ReportMail::terminalLogFile() const
{
    return m_session.programFile(QStringLiteral("terminal_log.txt"));
}

QString ReportMail::sendEepromMail() const
{
    const QString serial = m_session.fields.fwupdateser;
    return send(eepromMailSubject(serial), m_session.programFile(serial + QStringLiteral(".eep")));
}

TerminalReportResult ReportMail::sendTerminalReport(Terminal &terminal) const
{
    TerminalReportResult result;
    const QString path = terminalLogFile();
    QSaveFile file(path);
    const QByteArray content = terminal.text().toLatin1() + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        qCWarning(lcService) << "terminal log not written:" << path << file.errorString();
        terminal.append(QStringLiteral("\rDATEI NICHT GESPEICHERT! %1: %2\r").arg(QDir::toNativeSeparators(path), file.errorString()));
        terminal.moveCaretToEnd();
        return result;
    }
    result.saved = true;
    terminal.append(QStringLiteral("\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r"));
    terminal.moveCaretToEnd();
    // Sending holds the window for up to the connection time-out.
    terminal.showNow();
    result.mailResult = send(terminalReportSubject(m_session.fields.fwupdateser), path);
    terminal.append(QLatin1Char('\r') + result.mailResult + QLatin1Char('\r'));
    terminal.moveCaretToEnd();
    return result;
}

QString ReportMail::send(const QString &subject, const QString &attachmentPath) const
{
    const MailAccountResult account = mailAccount(m_session.settings, SecretStore());
    if (!account.account) {
        qCWarning(lcService) << "no report mail:" << account.errorText;
        return account.errorText;
    }
    SendMailOptions options = sendMailOptions(m_session.settings);
    options.abortRequested = m_abortRequested;
    return sendReportMail(*account.account, subject, attachmentPath, options);
}
