#pragma once

#include <QString>

#include <optional>

class QTextStream;
struct Session;

// The exit codes of every subcommand: success, the operation failed, the
// call was malformed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The long-running subcommands of zelkorva-cli, each in a file of its own.
// They return the exit code: 0 success, 1 the operation failed.

// The connect on COM `com`, as `connect` runs it, without printing the
// identity; false after its failure was told on `err`.
bool connectForCommand(Session &session, int com, QTextStream &out, QTextStream &err);

// `tunnel --port N [--connect-id ID] [--loopback]`
int runTunnelCommand(Session &session, int com, const std::optional<QString> &connectId, bool loopback,
                     QTextStream &out, QTextStream &err);

struct TerminalCommandOptions {
    std::optional<QString> serial;   // skips the connect
    bool remote = false;
    bool report = false;
};

// `terminal --port N [--serial S] [--remote] [--report]`
int runTerminalCommand(Session &session, int com, const TerminalCommandOptions &options, QTextStream &out,
                       QTextStream &err);

// `support-bundle OUT.zip`: the scan, then the archive for the maker's
// support (see supportbundle::write), with `settingsFile` as read.
int runSupportBundleCommand(Session &session, const QString &settingsFile, const QString &outPath, QTextStream &out,
                            QTextStream &err);
