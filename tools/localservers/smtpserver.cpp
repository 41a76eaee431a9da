/*
 * Runs a Python SMTP server script as a child process and turns the files it leaves in a temporary
 * directory into structs that a test can compare. start() passes the settings as arguments, waits
 * for a line "READY <port>" on standard output and keeps the port; stop() ends the process and
 * sets the port back to 0. messages(), logins() and commands() learn of the traffic only through
 * that directory. They read it afresh on each call, so the results grow while the server runs and
 * can still be read after stop().
 */
#include "localservers/smtpserver.h"

#include "localservers/testcertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <algorithm>

namespace {

// Python and aiosmtpd start in well under a second; this only bounds a hang.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;

const QString kServerLog = QStringLiteral("server.log");

// The server's records; empty when not written (yet).
QByteArray readRecord(const QString &path)
{
    // A file that cannot be opened gives an empty array, which the callers turn into an empty
    // message, an empty list or a missing log text, not into an error.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Message bytes travel as base64 because a JSON string cannot hold arbitrary bytes.
QByteArray fromBase64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

// For "message-12.json" the first section gives "12.json" and the second "12", hence 12. A name
// without a number there gives 0 and sorts first.
int messageNumber(const QString &fileName)
{
    return fileName.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0).toInt();
}

// Absent or wrongly typed fields become empty strings, false or empty lists, so a record that does
// not parse yields an empty Message and no error.
TestSmtpServer::Message messageFrom(const QJsonObject &record)
{
    TestSmtpServer::Message message;
    message.mailFrom = record.value(QLatin1String("mail_from")).toString();
    for (const QJsonValue &recipient : record.value(QLatin1String("rcpt_tos")).toArray())
        message.recipients << recipient.toString();
    // Without a login this is an empty object, which leaves loginUser empty and loginTls false.
    const QJsonObject login = record.value(QLatin1String("login")).toObject();
    message.loginUser = login.value(QLatin1String("user")).toString();
    message.loginTls = login.value(QLatin1String("tls")).toBool();
    message.tls = record.value(QLatin1String("tls")).toBool();
    message.data = fromBase64(record.value(QLatin1String("data")));
    // Each header comes as an array of name and value. They stay a list, not a map, so that
    // repeated headers and their order are kept.
    for (const QJsonValue &header : record.value(QLatin1String("headers")).toArray()) {
        const QJsonArray pair = header.toArray();
        message.headers.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    message.subject = record.value(QLatin1String("subject")).toString();
    for (const QJsonValue &value : record.value(QLatin1String("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        message.parts.append({part.value(QLatin1String("content_type")).toString(),
                              part.value(QLatin1String("charset")).toString(),
                              part.value(QLatin1String("transfer_encoding")).toString(),
                              part.value(QLatin1String("filename")).toString(),
                              fromBase64(part.value(QLatin1String("payload")))});
    }
    return message;
}

} // namespace

// Searches in stored order, so the first of several equal names wins. A header that is present but
// empty looks the same as an absent one.
QString TestSmtpServer::Message::header(const QString &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestSmtpServer::TestSmtpServer(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password))
{
}

TestSmtpServer::~TestSmtpServer()
{
    stop();
}

bool TestSmtpServer::start(const TestCertificate *starttls, SmtpServerFaults faults)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: %1").arg(m_dir.errorString());
        return false;
    }
    QStringList arguments{QStringLiteral(ZELKORVA_SMTPSERVER_SCRIPT), QStringLiteral("--dir"), m_dir.path(),
                          QStringLiteral("--user"), m_user};
    // Only the paths are handed over, and the files go with the TestCertificate, so it has to live
    // until the server has read them.
    if (starttls)
        arguments << QStringLiteral("--cert") << starttls->certificateFile() << QStringLiteral("--key")
                  << starttls->keyFile();
    if (!m_mailDirectory.isEmpty())
        arguments << QStringLiteral("--eml-dir") << m_mailDirectory;
    if (m_loginNeedsTls)
        arguments << QStringLiteral("--login-needs-tls");
    if (faults.refuseStarttls)
        arguments << QStringLiteral("--refuse-starttls");
    if (faults.stallAtData)
        arguments << QStringLiteral("--stall-at-data");
    // In the environment, the password stays out of the process list.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SMTPSERVER_PASSWORD"), m_password);
    m_process.setProcessEnvironment(environment);
    // To a file: nobody reads a pipe while the test blocks in a client.
    m_process.setStandardErrorFile(m_dir.filePath(kServerLog));
    m_process.start(QStringLiteral(ZELKORVA_PYTHON3), arguments);

    QByteArray output;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Output may arrive in pieces, so it is gathered until the first line end. A process that
    // failed to start or has exited ends the loop early instead of using up the deadline.
    while (!output.contains('\n') && m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // The deadline can run out between the check above and this call, so at least 1 ms is
        // asked for. The read below does not depend on the result, so the last words of a dying
        // process still reach the error text.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        output += m_process.readAllStandardOutput();
    }
    // "READY 40123" gives two words and port 40123. A second word that is not a number converts to
    // 0, which counts as a failed start below.
    const QByteArrayList words = output.trimmed().split(' ');
    if (words.size() == 2 && words.at(0) == "READY")
        m_port = quint16(words.at(1).toUInt());
    if (m_port != 0)
        return true;
    // Comes before the message is built, so that the server's log is read after the process was
    // told to end and waited for.
    stop();
    m_error = QStringLiteral("the SMTP server did not come up (%1; is python3-aiosmtpd installed? scripts/deps.sh): %2%3")
                  .arg(m_process.errorString(), QString::fromUtf8(output),
                       QString::fromUtf8(readRecord(m_dir.filePath(kServerLog))));
    return false;
}

// Asks with terminate() first and uses kill() after 5 seconds, so the call can block for about 10
// seconds. The port is cleared before the early return, so it is 0 even when the process had
// already ended by itself.
void TestSmtpServer::stop()
{
    m_port = 0;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

QString TestSmtpServer::errorText() const
{
    return m_error;
}

quint16 TestSmtpServer::port() const
{
    return m_port;
}

QList<TestSmtpServer::Message> TestSmtpServer::messages() const
{
    // Sorted by number because by name "message-10.json" would come before "message-2.json".
    QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("message-*.json")}, QDir::Files);
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return messageNumber(a) < messageNumber(b); });
    QList<Message> list;
    for (const QString &file : std::as_const(files))
        list << messageFrom(QJsonDocument::fromJson(readRecord(m_dir.filePath(file))).object());
    return list;
}

QList<TestSmtpServer::Login> TestSmtpServer::logins() const
{
    QList<Login> list;
    const QByteArrayList lines = readRecord(m_dir.filePath(QStringLiteral("auth.log"))).split('\n');
    // A line holds mechanism, TLS flag and result: "PLAIN 1 0" is a PLAIN login over TLS that was
    // refused. Lines with another number of fields, such as the empty rest after the last line
    // end, are skipped.
    for (const QByteArray &line : lines) {
        const QByteArrayList fields = line.split(' ');
        if (fields.size() == 3)
            list.append({QString::fromLatin1(fields.at(0)), fields.at(1) == "1", fields.at(2) == "1"});
    }
    return list;
}

QStringList TestSmtpServer::commands() const
{
    QStringList verbs;
    const QByteArrayList lines = readRecord(m_dir.filePath(QStringLiteral("commands.log"))).split('\n');
    for (const QByteArray &line : lines) {
        // Splitting leaves an empty piece after the final line end, which is no command.
        if (!line.isEmpty())
            verbs << QString::fromLatin1(line);
    }
    return verbs;
}
