#pragma once

#include <QString>

#include <functional>
#include <optional>


// What the server's acceptance of a mail reads as; every other result of
// SendMail is the description of a failure.
inline constexpr char kMailSentText[] = "DATEI ERFOLGREICH GESENDET!";

// The longest one mail may take, from the connect to the server's acceptance.
inline constexpr int kMailTimeoutMs = 60000;

struct SendMailOptions {
    // PEM bundle trusted in addition to the system store; empty for none.
    // A bundle that cannot be read is ignored with a warning, as for the
    // web client.
    QString caCertificatesFile;
    // Covers the TCP connect and the whole SMTP handshake (greeting, EHLO,
    // STARTTLS, login); 0 is libcurl's default of 300 s.
    int connectTimeoutMs = 30000;
    // Covers the whole mail, so a server that stops answering after the
    // login cannot hold the caller longer; 0 is no limit.
    int totalTimeoutMs = kMailTimeoutMs;
    // With SSL off: true lets the login go out in the clear to a server that
    // offers no STARTTLS; false fails the mail before any login. With SSL on
    // the login is always encrypted.
    bool allowPlainLogin = false;
    // Asked while the mail is under way: every 100 ms, and at least once a
    // second while libcurl waits for an answer (at once when a signal
    // interrupts that wait). True ends the mail at once, unsent, unless the
    // server had accepted it already. Empty: never.
    std::function<bool()> abortRequested;
};

// Sends one mail with at most one attachment over SMTP and returns
// kMailSentText when the server accepted it, otherwise the failure's
// description: libcurl's error text with its detail, or a sentence of the
// tool's own (an attachment that could not be read or is too large, a server
// without STARTTLS, an abort). Nothing is sent when any step fails.
//
// Transport: the login with `user` and `password` is always offered, but
// never in the clear unless `options.allowPlainLogin`; the certificate (chain
// and host name) is verified whenever TLS is used, against the system store
// plus `options.caCertificatesFile`.
//   useSsl off: STARTTLS required; a server that does not offer it (or whose
//     offer an attacker removed) fails the mail with a sentence naming
//     MailAllowPlainLogin. With `options.allowPlainLogin`: STARTTLS when the
//     server offers it, otherwise in the clear. Either way a TLS handshake
//     that fails is a failure, never a fall-back.
//   useSsl on, port 465: implicit TLS ("smtps").
//   useSsl on, any other port: STARTTLS required; a server without it fails.
//
// Headers: From `sender`, To `recipient` and Subject as given, except that CR
// and LF are dropped; a subject with other than printable ASCII is encoded as
// UTF-8 words (RFC 2047). Date and Message-ID are added. `body` is plain text
// in UTF-8. The envelope addresses are the part inside <> when there is one,
// else the whole address.
//
// Attachment: `attachmentPath` with blanks removed at both ends; empty means
// none. The file, a regular file of at most 16 MiB, is read whole before the
// connection opens and goes as application/octet-stream in base64 under its
// file name.
//
// Blocks the calling thread until the server has answered, a time-out struck
// or `options.abortRequested` said so (no event loop runs meanwhile); safe to
// call from any thread. The password never reaches a log or the result.
// Failures are logged as warnings in lcPlatform.
QString SendMail(const QString &recipient, const QString &subject, const QString &sender, const QString &body,
                 const QString &host, quint16 port, const QString &user, const QString &password,
                 const QString &attachmentPath, bool useSsl, const SendMailOptions &options = {});

// The mail account of the tool's own mails.
struct MailAccount {
    QString host;
    quint16 port = 25;
    QString user;
    QString password;
    // Sender and recipient of the report mails.
    QString address;
};

struct MailAccountResult {
    std::optional<MailAccount> account;
    // Why there is no account (the first setting missing); for the user.
    QString errorText;
};

// The tool's report mails: from the account's address to itself, body
// "Datenlog anbei", SSL off. Returns what SendMail returns.
QString sendReportMail(const MailAccount &account, const QString &subject, const QString &attachmentPath,
                       const SendMailOptions &options = {});
