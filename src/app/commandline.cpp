/*
 * Separates the two options common to the commands from the other arguments and derives paths from
 * them. parseCommonOptions fills a CommonOptions, from which the path functions work. The settings
 * file falls back on the program directory, and that on the executable's directory, so a
 * QCoreApplication must exist by then.
 */
#include "app/commandline.h"

#include "app/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CommonOptions parseCommonOptions(const QStringList &argumentsWithProgram)
{
    CommonOptions options;
    const QStringList args = argumentsWithProgram.mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        QString *target = nullptr;
        QString name;
        for (const auto &[option, field] : {std::pair{QStringLiteral("--data-dir"), &options.dataDir},
                                            std::pair{QStringLiteral("--settings"), &options.settingsFile}}) {
            if (arg == option || arg.startsWith(option + QLatin1Char('='))) {
                target = field;
                name = option;
            }
        }
        if (!target) {
            options.arguments << arg;
            continue;
        }
        // The match was the bare option or the option with "=", so a longer argument carries its
        // value: "--data-dir=x" has 12 characters, the name 10, and mid(11) gives "x".
        if (arg.size() > name.size()) {
            *target = arg.mid(name.size() + 1);
        } else if (i + 1 < args.size()) {
            *target = args.at(++i);
        } else {
            options.error = QStringLiteral("%1 braucht einen Wert.").arg(name);
            return options;
        }
        // Catches "--settings=" and an empty next argument, which would later pass for an option
        // not given.
        if (target->isEmpty()) {
            options.error = QStringLiteral("%1 braucht einen Wert.").arg(name);
            return options;
        }
    }
    return options;
}

QString programDirectory(const CommonOptions &options)
{
    if (!options.dataDir.isEmpty())
        return QDir::cleanPath(QFileInfo(options.dataDir).absoluteFilePath());
    return QCoreApplication::applicationDirPath();
}

QString settingsFilePath(const CommonOptions &options)
{
    if (!options.settingsFile.isEmpty())
        return QDir::cleanPath(QFileInfo(options.settingsFile).absoluteFilePath());
    return QDir(programDirectory(options)).filePath(QStringLiteral("zelkorva.ini"));
}

QString settingsWarning(const CommonOptions &options, const SettingsLoad &load)
{
    if (load.problem.isEmpty())
        return {};
    if (!options.settingsFile.isEmpty() || QFileInfo::exists(settingsFilePath(options)))
        return load.problem;
    return {};
}
