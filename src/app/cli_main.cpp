/*
 * Hands the process's arguments and standard streams to runCommandLine, then flushes both streams
 * before its code becomes the exit status.
 */
#include "app/cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkorva"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = runCommandLine(QCoreApplication::arguments(), out, err);
    out.flush();
    err.flush();
    return code;
}
