#include "cli/cli.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkorva"));
    // Standard error carries the command's own lines, which scripts read;
    // the log speaks only when QT_LOGGING_RULES asks it to.
    QLoggingCategory::setFilterRules(QStringLiteral("zelkorva.*=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = runCommandLine(QCoreApplication::arguments(), out, err);
    out.flush();
    err.flush();
    return code;
}
