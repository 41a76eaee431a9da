/*
 * Runs zelkorva-cli as a child process for tests and gives back its exit code and output. runToEnd
 * makes one whole run: start, write the input, close it, finish, then collect both streams; a test
 * that must act in between can take the same steps on a CliProcess itself. Standard output gathers
 * in one buffer, filled by a signal while an event loop runs and topped up when asked for, whereas
 * standard error stays in QProcess until it is read. The other functions build the settings file
 * and cut output into lines.
 */
#include "clirunner.h"

#include "simulateddevice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace clirunner {

namespace {

// How long the command may take to start; a loaded machine can be slow.
constexpr int kStartMs = 20000;

} // namespace

CliProcess::CliProcess()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_out += m_process.readAllStandardOutput(); });
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString CliProcess::program()
{
    return QStringLiteral(ZELKORVA_CLI_PATH);
}

bool CliProcess::start(const QStringList &arguments, const QProcessEnvironment &environment,
                       const QString &workingDirectory)
{
    QProcessEnvironment scriptEnvironment = environment;
    scriptEnvironment.remove(QStringLiteral("QT_LOGGING_RULES"));
    m_process.setProcessEnvironment(scriptEnvironment);
    if (!workingDirectory.isEmpty())
        m_process.setWorkingDirectory(workingDirectory);
    m_process.start(program(), arguments);
    return m_process.waitForStarted(kStartMs);
}

void CliProcess::write(const QByteArray &bytes)
{
    m_process.write(bytes);
}

void CliProcess::closeInput()
{
    m_process.closeWriteChannel();
}

int CliProcess::finish(int ms)
{
    // A process that has already ended skips the loop, since its finished signal will not come
    // again and the wait would last the full time. The signal and the timer both just quit the
    // loop, so the state checked afterwards tells them apart.
    if (m_process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (m_process.state() != QProcess::NotRunning) {
        m_hung = true;
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    m_out += m_process.readAllStandardOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int CliProcess::endingSignal() const
{
    // For a process that a signal ended, QProcess keeps the signal as its code.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::CrashExit)
        return 0;
    return m_process.exitCode();
}

const QByteArray &CliProcess::out()
{
    m_out += m_process.readAllStandardOutput();
    return m_out;
}

QByteArray CliProcess::readErr()
{
    return m_process.readAllStandardError();
}

CliRun runToEnd(const QStringList &arguments, const QByteArray &input, const QProcessEnvironment &environment,
                const QString &workingDirectory, int ms)
{
    CliProcess cli;
    CliRun run;
    if (!cli.start(arguments, environment, workingDirectory)) {
        run.err = cli.errorText().toUtf8();
        return run;
    }
    cli.write(input);
    // A command that reads its input to the end would otherwise wait for more until the time ran
    // out. Bytes still queued are written before the channel closes.
    cli.closeInput();
    const int exitCode = cli.finish(ms);
    if (cli.hung()) {
        run.err = "zelkorva-cli did not finish";
        return run;
    }
    run.exitCode = exitCode;
    run.out = cli.out();
    run.err = cli.readErr();
    // A crash says so where the tests look first.
    if (const int signal = cli.endingSignal(); signal != 0)
        run.err.prepend("zelkorva-cli ended by signal " + QByteArray::number(signal) + '\n');
    return run;
}

QByteArray settingsText(const QString &portDirectory, const QByteArray &more)
{
    return settingsText(portDirectory, more, kTestPollMicroseconds);
}

QByteArray settingsText(const QString &portDirectory, const QByteArray &more, int pollMicroseconds)
{
    return "[General]\nComPortDirectory=" + portDirectory.toUtf8() + "\nPollMicroseconds="
           + QByteArray::number(pollMicroseconds) + "\n" + more;
}

bool writeSettings(const QString &dataDirectory, const QByteArray &text)
{
    QFile file(QDir(dataDirectory).filePath(QStringLiteral("zelkorva.ini")));
    // Opening for writing only empties an older file first; a failed write gives -1, which no size
    // equals.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArrayList linesOf(const QByteArray &text)
{
    // For example "a\n\n" splits into "a" and two empty pieces and loses just the last, so the
    // blank line stays; empty text gives no lines.
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace clirunner
