#include "core/toollog.h"

#include "platform/rotatinglogfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <cstring>

namespace {

const QString kFolder = QStringLiteral("logs");
const QString kFileName = QStringLiteral("zelkorva.log");
constexpr const char kCategoryPrefix[] = "zelkorva.";

// The one handler a process has; set while a ToolLog lives.
ToolLog *g_installed = nullptr;
// Set while this thread writes a message: anything logged underneath (by the
// file's own code) goes on to the previous handler instead of waiting for
// the lock this thread holds.
thread_local bool t_writing = false;

bool isToolCategory(const char *category)
{
    return category && std::strncmp(category, kCategoryPrefix, sizeof kCategoryPrefix - 1) == 0;
}

// Debug, info, warning, critical, fatal as an order; QtMsgType's own
// values are not ordered (info comes after fatal).
int rank(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 0;
}

int lowestShown(LogVerbosity verbosity)
{
    switch (verbosity) {
    case LogVerbosity::Quiet:
        return rank(QtCriticalMsg);
    case LogVerbosity::Normal:
        return rank(QtWarningMsg);
    case LogVerbosity::Verbose:
        return rank(QtInfoMsg);
    }
    return rank(QtWarningMsg);
}

// The word before a line on standard error.
QString levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: ");
    case QtInfoMsg:
        return QStringLiteral("Info: ");
    case QtWarningMsg:
        return QStringLiteral("Warnung: ");
    case QtCriticalMsg:
    case QtFatalMsg:
        return QStringLiteral("Fehler: ");
    }
    return {};
}

// The level in the file, a fixed word for tools that read it.
const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "";
}

} // namespace

ToolLog::ToolLog(std::optional<LogVerbosity> standardError)
    : m_standardError(standardError)
{
    g_installed = this;
    m_previous = qInstallMessageHandler(&ToolLog::handle);
}

ToolLog::~ToolLog()
{
    qInstallMessageHandler(m_previous);
    g_installed = nullptr;
}

void ToolLog::setVerbosity(LogVerbosity verbosity)
{
    const std::lock_guard lock(m_mutex);
    m_standardError = verbosity;
}

void ToolLog::setProgramDirectory(const QString &programDirectory)
{
    const std::lock_guard lock(m_mutex);
    m_file = std::make_unique<RotatingLogFile>(QDir(programDirectory).filePath(kFolder), kFileName, kFileBytes,
                                               kKeptFiles);
    m_fileFailed = false;
}

QStringList ToolLog::filePaths(const QString &programDirectory)
{
    return RotatingLogFile(QDir(programDirectory).filePath(kFolder), kFileName, kFileBytes, kKeptFiles).filePaths();
}

QString ToolLog::oneLine(const QString &text)
{
    QString line = text.left(kMessageChars);
    // A server's or a device's text may hold line breaks; a line stays one.
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    if (text.size() > kMessageChars)
        line += QStringLiteral(" …");
    return line;
}

void ToolLog::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ToolLog *log = g_installed;
    if (!log)
        return;
    if (!isToolCategory(context.category) || t_writing) {
        if (log->m_previous)
            log->m_previous(type, context, message);
        return;
    }
    log->write(type, context.category, message);
    if (!log->m_standardError && log->m_previous)
        log->m_previous(type, context, message);
}

void ToolLog::write(QtMsgType type, const char *category, const QString &text)
{
    const QString line = oneLine(text);
    t_writing = true;
    const std::lock_guard lock(m_mutex);
    const struct Done {
        ~Done() { t_writing = false; }
    } done;
    if (m_standardError && (type == QtDebugMsg || rank(type) >= lowestShown(*m_standardError)))
        writeStandardError(levelWord(type) + line);
    // Debug output is raw traffic for developers; the file keeps what a
    // support request needs.
    if (type == QtDebugMsg || !m_file || m_fileFailed)
        return;
    const QString program =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1) : QString();
    // Joined, not formatted: a "%1" in a message stays as it is.
    const QString record = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + program
                           + QLatin1Char('[') + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("] ")
                           + QLatin1String(levelName(type)) + QLatin1Char(' ') + QLatin1String(category)
                           + QStringLiteral(": ") + line + QLatin1Char('\n');
    if (m_file->append(record.toUtf8()))
        return;
    // Once: the tool goes on without its file.
    m_fileFailed = true;
    const QString warning = QStringLiteral("Das Protokoll wird nicht in eine Datei geschrieben: %1").arg(m_file->errorText());
    if (m_standardError)
        writeStandardError(levelWord(QtWarningMsg) + warning);
    else if (m_previous)
        m_previous(QtWarningMsg, QMessageLogContext(nullptr, 0, nullptr, category), warning);
}

void ToolLog::writeStandardError(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
