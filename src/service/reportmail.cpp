/*
 * Sends two kinds of mail, the EEPROM image and the terminal text, through one private send().
 * Each public method first settles its file, then send() looks up the account and hands the mail
 * over. Failures come back as text for the user, not as exceptions or codes, and that text may
 * also be shown in the terminal.
 */
#include "service/reportmail.h"

#include "core/session.h"
#include "platform/localfile.h"
#include "platform/secretstore.h"
#include "platform/sendmail.h"
#include "service/servicelog.h"
#include "service/terminal.h"

#include <QDir>
#include <QFileInfo>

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
    // Success is known only by its exact text, so `kMailSentText` and what sendReportMail()
    // returns must stay the same.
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
    // A serial number text that names no file of ours sends nothing.
    const SerialFilePath image = m_session.serialFile(serialname::SerialFile::Image);
    // An empty path means that no file name could be made from the serial number; the reason is
    // returned before the account is looked up.
    if (image.path.isEmpty()) {
        qCWarning(lcService).noquote() << "EEPROM-Mail nicht gesendet:" << image.errorText;
        return image.errorText;
    }
    // Said here in words; the mail would name only an unreadable attachment.
    std::optional<QString> missing;
    if (!QFileInfo::exists(image.path)) {
        missing = QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(QDir::toNativeSeparators(image.path));
        qCWarning(lcService).noquote() << "EEPROM-Mail nicht gesendet:" << *missing;
    }
    return send(eepromMailSubject(m_session.fields.fwupdateser), image.path, missing);
}

TerminalReportResult ReportMail::sendTerminalReport(Terminal &terminal) const
{
    TerminalReportResult result;
    const QString path = terminalLogFile();
    // The text is taken before the status lines below are appended, so the mailed file does not
    // contain them. The terminal's text is written as one byte per character.
    const localfile::WriteResult saved = localfile::saveFile(path, terminal.text().toLatin1() + "\r\n");
    if (!saved.ok) {
        qCWarning(lcService) << "terminal log not written:" << saved.errorText;
        terminal.append(QStringLiteral("\rDATEI NICHT GESPEICHERT! %1: %2\r").arg(QDir::toNativeSeparators(path), saved.errorText));
        terminal.moveCaretToEnd();
        return result;
    }
    result.saved = true;
    terminal.append(QStringLiteral("\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r"));
    terminal.moveCaretToEnd();
    // Sending holds the window for up to the connection time-out.
    terminal.showNow();
    // Reached only after the file was written, so an older "terminal_log.txt" is not mailed in
    // place of a failed one.
    result.mailResult = send(terminalReportSubject(m_session.fields.fwupdateser), path);
    terminal.append(QLatin1Char('\r') + result.mailResult + QLatin1Char('\r'));
    terminal.moveCaretToEnd();
    return result;
}

QString ReportMail::send(const QString &subject, const QString &attachmentPath,
                         const std::optional<QString> &attachmentMissing) const
{
    // The account comes first: if both the account and the attachment are missing, the caller gets
    // the account's error.
    const MailAccountResult account = mailAccount(m_session.settings, SecretStore());
    if (!account.account) {
        qCWarning(lcService).noquote() << "Mail nicht gesendet:" << account.errorText;
        return account.errorText;
    }
    // The mail would refuse it before it reaches the server.
    if (attachmentMissing)
        return *attachmentMissing;
    SendMailOptions options = sendMailOptions(m_session.settings);
    options.abortRequested = m_abortRequested;
    return sendReportMail(*account.account, subject, attachmentPath, options);
}
