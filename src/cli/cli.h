#pragma once

#include <QStringList>

class QTextStream;
class ToolLog;

// The command line `zelkorva-cli`: its subcommands, output lines and exit
// codes are a contract that users' scripts rely on. Each subcommand runs the
// same flow as the window does.
//
//   scan                 the start-up's port scan; prints the port-list lines
//   connect --port N     the connect on COM N; prints the identity as name=value
//   secret set NAME      stores a password setting read from standard input
//   terminal --port N [--serial S] [--remote] [--report]
//                        the terminal on standard input and output: the
//                        connect (or S as the serial number), then each input
//                        line typed with Enter (one ending in ESC goes without
//                        CR); the output is the terminal text, device bytes
//                        unchanged; ends at end of input or on SIGINT/SIGTERM.
//                        1 when the connect, the port or the --report mail
//                        failed, or the device went away
//
// Wherever `--port N` is taken, `--device S` may stand in its place: the
// port of the one device with serial number S, found by a scan first.
// `scan`, `connect` and `config show` print JSON objects with `--json`.
// `--help` (`-h`) and `--version` answer in place of a subcommand, on
// standard output with 0; after a subcommand's words the help is its own.
// `--verbose` and `--quiet` set how much of `log` goes to standard error,
// and the log is kept in the program directory from then on.
//
// Exit codes: 0 success, 1 the operation failed, 2 the call was malformed.
int runCommandLine(const QStringList &argumentsWithProgram, QTextStream &out, QTextStream &err,
                   ToolLog *log = nullptr);
