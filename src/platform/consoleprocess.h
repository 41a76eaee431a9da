#pragma once

class QProcess;

// What a command on a console needs to know of it and of the processes it
// starts.

// True when standard output is a terminal, not a pipe or a file.
bool standardOutputIsTerminal();

// Starts `process`, once started, apart from the console's own signals: a
// Ctrl+C meant for the command that started it reaches that command only,
// which then lets a child's transfer into a device end on its own instead
// of cutting it off in the middle. Call before QProcess::start.
void keepFromConsoleSignals(QProcess &process);
