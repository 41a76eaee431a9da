#include "platform/consoleprocess.h"

#include <QProcess>

#include <io.h>
#include <stdio.h>
#include <windows.h>

bool standardOutputIsTerminal()
{
    return ::_isatty(::_fileno(stdout)) != 0;
}

void keepFromConsoleSignals(QProcess &process)
{
    // Ctrl+C goes to every process of the console but a new group.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
}
