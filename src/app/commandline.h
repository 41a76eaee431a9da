#pragma once

#include <QString>
#include <QStringList>

// The options that every command of the tool takes, before or after the
// subcommand: `--data-dir DIR` (the program directory; default the directory
// of the executable) and `--settings FILE` (default "zelkorva.ini" in the
// program directory). Both also take the `--name=value` form.
struct CommonOptions {
    QString dataDir;
    QString settingsFile;
    QStringList arguments;   // everything else, in order, without the program name
    QString error;           // empty when the options were well formed
};

CommonOptions parseCommonOptions(const QStringList &argumentsWithProgram);

// The program directory: `dataDir` when given, else the executable's directory.
QString programDirectory(const CommonOptions &options);
QString settingsFilePath(const CommonOptions &options);

struct SettingsLoad;

// What to tell the user at start about the settings file: that a file that is
// there cannot be read, or that the one named by `--settings` is missing.
// Empty otherwise; an absent default file is normal.
QString settingsWarning(const CommonOptions &options, const SettingsLoad &load);
