/*
 * Answers a terminal call with one line on the error stream and code 1, using neither session nor
 * port.
 */
#include "app/cli_commands.h"

#include "core/session.h"

#include <QTextStream>

int runTerminalCommand(Session &session, int com, const TerminalCommandOptions &options, QTextStream &out,
                       QTextStream &err)
{
    Q_UNUSED(session);
    Q_UNUSED(com);
    Q_UNUSED(options);
    Q_UNUSED(out);
    err << "terminal: not built yet" << Qt::endl;
    return 1;
}
