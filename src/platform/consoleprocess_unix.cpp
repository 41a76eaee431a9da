#include "platform/consoleprocess.h"

#include <QProcess>

#include <unistd.h>

bool standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void keepFromConsoleSignals(QProcess &process)
{
    // A process group of its own: the terminal sends SIGINT to its
    // foreground group only.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}
