#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

class TestCertificate;

// Ways for TestSmtpServer to misbehave, for the client's defences.
struct SmtpServerFaults {
    // Offers STARTTLS but refuses it with 454 (needs a certificate).
    bool refuseStarttls = false;
    // Takes the whole message and never answers it.
    bool stallAtData = false;
};

// A real SMTP server for tests: smtpserver.py beside this header (aiosmtpd, the
// Debian package python3-aiosmtpd) run as a process of its own on 127.0.0.1,
// on a port the system picks. It requires a login with the user and password
// given here and records what it received in a temporary directory. Being a
// process of its own, it answers while the test blocks in a synchronous
// client. It is ended (by its PID, through QProcess) by stop() or with the
// object, and ends by itself when the test process goes.
class TestSmtpServer {
public:
    struct Login {
        QString mechanism;
        bool tls = false;      // TLS was active when the credentials came
        bool accepted = false;
    };

    // One body part as Python's email package decodes it.
    struct Part {
        QString contentType;   // e.g. "text/plain"
        QString charset;       // empty when the part names none
        QString transferEncoding;
        QString fileName;      // empty when the part names none
        QByteArray payload;    // transfer encoding undone
    };

    struct Message {
        QString mailFrom;
        QStringList recipients;
        QString loginUser;     // empty when the session had no login
        bool loginTls = false;
        bool tls = false;      // TLS was active for the message
        QByteArray data;       // the DATA bytes as received, CR LF and all
        QList<std::pair<QString, QString>> headers;
        QString subject;       // encoded words decoded
        QList<Part> parts;

        // The first header of that name (case-insensitive); empty when none.
        QString header(const QString &name) const;
    };

    TestSmtpServer(QString user, QString password);
    ~TestSmtpServer();
    TestSmtpServer(const TestSmtpServer &) = delete;
    TestSmtpServer &operator=(const TestSmtpServer &) = delete;

    // Before start(): each accepted message is also kept whole, as it came,
    // in `directory` as <n>.eml (n counting from 1).
    void setMailDirectory(const QString &directory) { m_mailDirectory = directory; }
    // Before start(): a login is taken only once STARTTLS is up, as a
    // server that guards its users' passwords does.
    void setLoginNeedsTls(bool needsTls) { m_loginNeedsTls = needsTls; }

    // Starts the server, offering STARTTLS with `starttls` when given, and
    // waits until it listens; false with errorText() when it did not come up.
    bool start(const TestCertificate *starttls = nullptr, SmtpServerFaults faults = {});
    // Ends the process; its port is closed afterwards.
    void stop();
    QString errorText() const;
    quint16 port() const;

    // What arrived so far, in order.
    QList<Message> messages() const;
    QList<Login> logins() const;
    // The verbs of the commands received ("EHLO", "AUTH" ...), in order.
    QStringList commands() const;

private:
    QString m_user;
    QString m_password;
    QString m_mailDirectory;
    bool m_loginNeedsTls = false;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
