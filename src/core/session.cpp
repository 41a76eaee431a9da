/*
 * Sets up the state the windows and flows share and turns file names into paths in the program
 * directory.
 */
#include "core/session.h"

#include <QDir>

// The ports and the web client read the member `settings`, declared ahead of them and so already
// filled; the parameter is moved from by then.
Session::Session(AppSettings appSettings, QString programDirectoryPath)
    : settings(std::move(appSettings))
    , programDirectory(std::move(programDirectoryPath))
    , devicePort(serialPortOptions(settings))
    , terminalPort(serialPortOptions(settings))
    , web(webDownloadOptions(settings))
{
    // The terminal uses COM 1 until a connect names the device's port.
    terminalPort.setPortNumber(1);
}

QString Session::programFile(const QString &fileName) const
{
    return QDir(programDirectory).filePath(fileName);
}

SerialFilePath Session::serialFile(serialname::SerialFile kind) const
{
    // Checked at each call, because `fields` can change between calls.
    if (const std::optional<QString> why = serialname::unfitText(fields.fwupdateser))
        return {QString(), QStringLiteral("Die Seriennummer taugt nicht als Dateiname. %1").arg(*why)};
    return {programFile(serialname::fileName(fields.fwupdateser, kind)), QString()};
}
