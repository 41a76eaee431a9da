#pragma once

#include <QString>

#include <functional>
#include <optional>

class Terminal;
struct Session;

// Subjects of the tool's two report mails: the prefix followed directly by
// the serial number text, no blank after the colon.
QString terminalReportSubject(const QString &serialNumberText);
QString eepromMailSubject(const QString &serialNumberText);

struct TerminalReportResult {
    bool saved = false;      // "terminal_log.txt" was written
    QString mailResult;      // SendMail's result; empty when nothing was sent
    bool sent() const;       // the server accepted the mail
};

// The report mails to the maker: the terminal report ("BERICHT SENDEN") and
// the EEPROM mail ("SENDEEPROM" from the input line or the service server).
// Both go from `ReportAddress` to itself over the mail settings, password
// from the credential store, SSL off. Sending blocks the caller until the
// server has answered, a time-out struck (30 s to connect and log in, 60 s
// for the whole mail) or the abort request said so.
//
// The session belongs to the caller and outlives it.
class ReportMail {
public:
    explicit ReportMail(const Session &session);

    // Asked while a mail is under way; true ends it unsent. The command line
    // passes its stop request; the window needs none.
    void setAbortRequested(std::function<bool()> abortRequested);

    // Mails "<serial>.eep" from the program directory. Returns SendMail's
    // result, or why there was no mail account.
    QString sendEepromMail() const;

    // "BERICHT SENDEN": writes the terminal text followed by CR LF to
    // "terminal_log.txt" in the program directory, then mails it, telling
    // each step in the terminal. A file that cannot be written is told in
    // the terminal and no mail goes.
    TerminalReportResult sendTerminalReport(Terminal &terminal) const;

    // The file the terminal report writes and attaches.
    QString terminalLogFile() const;

private:
    // With `attachmentMissing` the account is still asked for (its store
    // may wait), but nothing goes and that text is the result.
    QString send(const QString &subject, const QString &attachmentPath,
                 const std::optional<QString> &attachmentMissing = std::nullopt) const;

    const Session &m_session;
    std::function<bool()> m_abortRequested;
};
