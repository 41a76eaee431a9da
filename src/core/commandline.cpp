/*
 * Turns the command line into the paths the tool works with. The options are added to a parser,
 * the parser parses, and only then are their values read into a CommonOptions, which the path
 * functions take. The settings path builds on the program directory, so a given data-dir also
 * moves the default settings file. Nothing is cached: each call looks at the file system again.
 */
#include "core/commandline.h"

#include "core/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

CommonOptionNames addCommonOptions(QCommandLineParser &parser)
{
    CommonOptionNames names{
        QCommandLineOption(QStringLiteral("data-dir"), QStringLiteral("Programmverzeichnis"), QStringLiteral("DIR")),
        QCommandLineOption(QStringLiteral("settings"), QStringLiteral("Einstellungsdatei"), QStringLiteral("DATEI")),
    };
    parser.addOption(names.dataDir);
    parser.addOption(names.settings);
    return names;
}

CommonOptions commonOptionsOf(const QCommandLineParser &parser, const CommonOptionNames &names)
{
    CommonOptions options;
    options.arguments = parser.positionalArguments();
    // Pairs each option with the field it fills, so that both pass through the same checks.
    for (const auto &[option, field] : {std::pair{&names.dataDir, &options.dataDir},
                                        std::pair{&names.settings, &options.settingsFile}}) {
        if (!parser.isSet(*option))
            continue;
        *field = parser.value(*option);
        const QString name = option->names().constFirst();
        // Only the first error is kept: an empty data-dir hides a repeated settings option.
        if (options.error.isEmpty() && field->isEmpty())
            options.error = QStringLiteral("--%1 braucht einen Wert.").arg(name);
        // value() takes the last occurrence, so "--data-dir a --data-dir b" fills the field with b
        // and still reports the repetition.
        if (options.error.isEmpty() && parser.values(*option).size() > 1)
            options.error = QStringLiteral("--%1 nur einmal angeben.").arg(name);
    }
    return options;
}

CommonOptions parseCommonOptions(const QStringList &argumentsWithProgram)
{
    QCommandLineParser parser;
    const CommonOptionNames names = addCommonOptions(parser);
    // parse() reports an unknown option by returning false, where process() would end the program
    // itself.
    if (!parser.parse(argumentsWithProgram)) {
        CommonOptions options;
        options.error = parser.errorText();
        return options;
    }
    return commonOptionsOf(parser, names);
}

bool runsFromInstalledLayout(const QString &executableDirectory)
{
    // An executable in /usr/bin looks for /usr/share/zelkorva/installed.txt.
    return QFileInfo::exists(QDir(executableDirectory).filePath(QStringLiteral("../share/zelkorva/") + kInstalledLayoutMarker));
}

QString programDirectory(const CommonOptions &options)
{
    if (!options.dataDir.isEmpty())
        return QDir::cleanPath(QFileInfo(options.dataDir).absoluteFilePath());
    const QString executableDirectory = QCoreApplication::applicationDirPath();
    if (!runsFromInstalledLayout(executableDirectory))
        return executableDirectory;
    // Installed beside other programs, whose directory is no place for a
    // user's files: each user gets a folder of their own.
    const QString userDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(userDirectory);
    return userDirectory;
}

QString settingsFilePath(const CommonOptions &options)
{
    if (!options.settingsFile.isEmpty())
        return QDir::cleanPath(QFileInfo(options.settingsFile).absoluteFilePath());
    // For an installed executable without a data-dir, asking for this path also runs the mkpath()
    // in programDirectory().
    return QDir(programDirectory(options)).filePath(QStringLiteral("zelkorva.ini"));
}

QString settingsWarning(const CommonOptions &options, const SettingsLoad &load)
{
    if (load.problems.isEmpty())
        return {};
    if (!options.settingsFile.isEmpty() || QFileInfo::exists(settingsFilePath(options)))
        return load.problems.join(QLatin1Char('\n'));
    return {};
}
