#include "cli/cli.h"
#include "core/toollog.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkorva"));
    // The reasons behind a failure go to standard error, the warnings and
    // errors by default; scripts read standard output.
    ToolLog log(LogVerbosity::Normal);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = runCommandLine(QCoreApplication::arguments(), out, err, &log);
    out.flush();
    err.flush();
    return code;
}
