/*
 * Answers a tunnel call with one line on the error stream and code 1, without using the session or
 * the port.
 */
#include "app/cli_commands.h"

#include "core/session.h"

#include <QTextStream>

int runTunnelCommand(Session &session, int com, const std::optional<QString> &connectId, bool loopback,
                     QTextStream &out, QTextStream &err)
{
    Q_UNUSED(session);
    Q_UNUSED(com);
    Q_UNUSED(connectId);
    Q_UNUSED(loopback);
    Q_UNUSED(out);
    err << "tunnel: not built yet" << Qt::endl;
    return 1;
}
