#include "cli/cli_commands.h"

#include "core/serialname.h"
#include "core/session.h"
#include "platform/standardinput.h"
#include "platform/stoprequest.h"
#include "service/servicechannel.h"
#include "service/servicereports.h"

#include <QEventLoop>
#include <QFileDevice>
#include <QTextStream>
#include <QTimer>

namespace {

// After the end of input the device's answer to the last line still comes
// through, until the device has been quiet this long.
constexpr int kQuietMs = 300;
constexpr char kEscape = '\x1b';

// Standard output as the terminal's screen: whatever the terminal appends
// goes out at once, one byte per character, so the output is the terminal
// text itself, device bytes unchanged. Colours, caret and buttons are the
// window's.
class PrintedTerminal : public TerminalScreen, public RemoteServiceView {
public:
    explicit PrintedTerminal(QTextStream &out)
        : m_out(out)
    {
    }

    void appendTerminalText(const QString &text) override
    {
        m_out.flush();
        if (auto *file = qobject_cast<QFileDevice *>(m_out.device())) {
            file->write(text.toLatin1());
            file->flush();
        } else {
            m_out << text << Qt::flush;
        }
    }
    void colourTerminal() override {}
    void moveCaretToEnd() override {}
    void showNow() override {}
    void setRemoteEnabled(bool) override {}

private:
    QTextStream &m_out;
};

// One line of standard input as the input line takes it: typed, then Enter.
// A CR before the LF is dropped. A line that ends in ESC goes as if Escape
// was pressed and released before Enter: without the ESC and without a CR.
void typeLine(Terminal &terminal, QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.endsWith(kEscape)) {
        line.chop(1);
        terminal.keyReleased(Qt::Key_Escape, Qt::NoModifier);
    }
    terminal.enterPressed(QString::fromLatin1(line));
    terminal.keyReleased(Qt::Key_Return, Qt::NoModifier);
}

} // namespace

int runTerminalCommand(Session &session, int com, const TerminalCommandOptions &options, QTextStream &out,
                       QTextStream &err)
{
    if (options.serial) {
        // The text names the files the report mails attach.
        if (const std::optional<QString> why = serialname::unfitText(*options.serial)) {
            err << *why << Qt::endl;
            return kExitFailed;
        }
        session.fields.fwupdateser = *options.serial;
        session.terminalPort.setPortNumber(com);
    } else if (!connectForCommand(session, com, out, err)) {
        return kExitFailed;
    }

    PrintedTerminal screen(out);
    ServiceChannel channel(session, screen, screen);
    // No event loop runs during a mail: a signal must reach it directly.
    channel.mail().setAbortRequested(&StopRequest::wasRequested);
    Terminal &terminal = channel.terminal();
    if (!terminal.open()) {
        const SerialPort &port = session.terminalPort;
        err << QStringLiteral("COM %1: %2 (%3)").arg(port.portNumber()).arg(port.errorText(), port.errorDetail())
            << Qt::endl;
        return kExitFailed;
    }
    if (options.remote)
        channel.remote().start();

    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(kQuietMs);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool inputEnded = false;
    // Connected after the terminal's own handler: each piece is shown first.
    QObject::connect(&session.terminalPort, &SerialPort::serialEvent, &quiet, [&] {
        if (inputEnded)
            quiet.start();
    });

    StandardInput input;
    QObject::connect(&input, &StandardInput::lineArrived, &loop, [&terminal](const QByteArray &line) { typeLine(terminal, line); });
    QObject::connect(&input, &StandardInput::ended, &loop, [&] {
        inputEnded = true;
        quiet.start();
    });
    bool lost = false;
    QObject::connect(&terminal, &Terminal::portLost, &loop, [&] {
        lost = true;
        loop.quit();
    });
    StopRequest stop;
    QObject::connect(&stop, &StopRequest::requested, &loop, &QEventLoop::quit);
    stop.install();
    input.start();
    loop.exec();

    int code = lost ? kExitFailed : kExitOk;
    if (options.report && !channel.sendTerminalReport().sent())
        code = kExitFailed;
    terminal.close();
    return code;
}
