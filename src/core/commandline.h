#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;
struct SettingsLoad;

// The options that every command of the tool takes, before or after the
// subcommand: `--data-dir DIR` (the program directory; default the directory
// of the executable) and `--settings FILE` (default "zelkorva.ini" in the
// program directory). Both also take the `--name=value` form.
struct CommonOptions {
    QString dataDir;
    QString settingsFile;
    QStringList arguments;   // the positional arguments, in order
    QString error;           // empty when the options were well formed
};

// The two options, for a parser that knows more of its own.
struct CommonOptionNames {
    QCommandLineOption dataDir;
    QCommandLineOption settings;
};
CommonOptionNames addCommonOptions(QCommandLineParser &parser);
// Their values from a parser that has parsed; `error` is set for an empty value.
CommonOptions commonOptionsOf(const QCommandLineParser &parser, const CommonOptionNames &names);

// The window's command line: the two options and nothing else.
CommonOptions parseCommonOptions(const QStringList &argumentsWithProgram);

// The file an installation puts into <prefix>/share/zelkorva beside
// <prefix>/bin, by which an installed executable knows it is one.
inline constexpr char kInstalledLayoutMarker[] = "installed.txt";

// Whether the executable in `executableDirectory` is an installed one.
bool runsFromInstalledLayout(const QString &executableDirectory);

// The program directory: `dataDir` when given, else the executable's
// directory, or for an installed executable the user's data folder
// (~/.local/share/zelkorva), made when missing.
QString programDirectory(const CommonOptions &options);
QString settingsFilePath(const CommonOptions &options);

// What to tell the user at start about the settings: that a file that is
// there cannot be read or holds malformed values, or that the one named by
// `--settings` is missing. Empty otherwise; an absent default file is normal.
QString settingsWarning(const CommonOptions &options, const SettingsLoad &load);
