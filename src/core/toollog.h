#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <optional>

class RotatingLogFile;

// How much of the tool's log goes to standard error.
enum class LogVerbosity {
    Quiet,     // errors only
    Normal,    // warnings and errors
    Verbose,   // info as well
};

// The tool's message handler, for the messages of its logging categories
// ("zelkorva.*"): info and above go to `logs/zelkorva.log` in the program
// directory (renamed at 1 MiB, three renamed files kept), each as one line
// with time, process, level and category. With a verbosity, the messages of
// that level and above also go to standard error, one line each, the text
// alone behind a word for its level; without one (the window), they go on to
// the handler that was installed before, as do the messages of other
// categories.
//
// The file is never written through a link, and a file that cannot be
// written costs one warning, after which the log goes on without it.
//
// `main` owns the one object; it installs itself on construction and
// restores the previous handler when it goes. Messages may come from any
// thread.
class ToolLog {
public:
    static constexpr qint64 kFileBytes = 1024 * 1024;
    static constexpr int kKeptFiles = 3;
    // A message's text is cut to this many characters.
    static constexpr qsizetype kMessageChars = 4000;

    explicit ToolLog(std::optional<LogVerbosity> standardError);
    ~ToolLog();
    ToolLog(const ToolLog &) = delete;
    ToolLog &operator=(const ToolLog &) = delete;

    void setVerbosity(LogVerbosity verbosity);
    // Messages from now on also go to the file in `programDirectory`.
    void setProgramDirectory(const QString &programDirectory);

    // The log file and its renamed files in `programDirectory`, newest first.
    static QStringList filePaths(const QString &programDirectory);
    // The text as a line shows it: control characters as blanks, cut to
    // kMessageChars.
    static QString oneLine(const QString &text);

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void write(QtMsgType type, const char *category, const QString &text);
    void writeStandardError(const QString &line);

    std::mutex m_mutex;
    std::optional<LogVerbosity> m_standardError;
    std::unique_ptr<RotatingLogFile> m_file;
    bool m_fileFailed = false;
    QtMessageHandler m_previous = nullptr;
};
