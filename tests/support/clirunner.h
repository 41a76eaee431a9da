#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// zelkorva-cli from outside, as users' scripts run it: the built command,
// its settings file and its output lines.
namespace clirunner {

// One run of the command through QProcess with pipes for its standard
// streams, in the given environment less the log rules, so that standard
// error carries what it shows a user: its own lines and the log's warnings. Standard output is
// collected while the caller's event loop runs. A command still running
// when the object goes is killed.
class CliProcess {
public:
    CliProcess();
    ~CliProcess();
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    // The command, as CMake built it.
    static QString program();

    // Starts it with `arguments` in `workingDirectory` (empty: this
    // process's); false with `errorText()` when it did not start.
    bool start(const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               const QString &workingDirectory = {});
    void write(const QByteArray &bytes);
    // The end of its standard input.
    void closeInput();

    // Waits up to `ms` for the end, the event loop running (the tests'
    // servers answer from it): the exit code; -1 when it crashed, or when
    // it did not end in time (`hung()`), and then it is killed.
    int finish(int ms);
    bool hung() const { return m_hung; }
    // The signal that ended it, 0 when it exited.
    int endingSignal() const;

    // Standard output so far.
    const QByteArray &out();
    // Standard error not read before.
    QByteArray readErr();
    qint64 processId() const { return m_process.processId(); }
    QString errorText() const { return m_process.errorString(); }

private:
    QProcess m_process;
    QByteArray m_out;
    bool m_hung = false;
};

// What one whole run left: its exit code (-1 when it crashed, did not
// start or did not end in time, and then `err` says which) and its output.
struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the command with `arguments` in `workingDirectory` to its end, `input`
// on its standard input, waiting up to `ms` with the event loop running.
CliRun runToEnd(const QStringList &arguments, const QByteArray &input = {},
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                const QString &workingDirectory = {}, int ms = 120000);

// The text of a settings file: the port directory and the tests' poll
// time (kTestPollMicroseconds unless given), then `more`, lines of
// Name=value each ending in LF.
QByteArray settingsText(const QString &portDirectory, const QByteArray &more = {});
QByteArray settingsText(const QString &portDirectory, const QByteArray &more, int pollMicroseconds);
// Writes `text` as zelkorva.ini, the file the command reads from its
// --data-dir; false when it could not.
bool writeSettings(const QString &dataDirectory, const QByteArray &text);

// The lines of some output, cut at LF; the LF that ends the last line
// makes no empty line after it.
QByteArrayList linesOf(const QByteArray &text);

} // namespace clirunner
