/*
 * Reads the INI file into AppSettings and derives the option structs of the serial ports and
 * downloads from it. loadSettings returns early with a text in `problem` when the file cannot be
 * used, and the settings then keep their defaults. Single values that are absent or out of range
 * fall back without a message.
 */
#include "app/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// A relative path counts from the settings file's directory, not from the working directory. An
// empty value stays empty, as it would otherwise turn into that directory itself.
QString pathSetting(const QSettings &ini, const QString &key, const QDir &base)
{
    const QString value = ini.value(key).toString().trimmed();
    return value.isEmpty() ? value : QDir::cleanPath(base.absoluteFilePath(value));
}

// A value out of range is replaced, not clamped: MailServerPort=70000 gives 25, not 65535. An
// absent key reads as empty text, fails toInt and gives the fallback as well.
int intSetting(const QSettings &ini, const QString &key, int fallback, int lowest, int highest)
{
    bool ok = false;
    const int value = ini.value(key).toString().trimmed().toInt(&ok);
    return ok && value >= lowest && value <= highest ? value : fallback;
}

} // namespace

SettingsLoad loadSettings(const QString &path)
{
    SettingsLoad load;
    const QFileInfo file(path);
    // QSettings reports no error for a file that does not exist, so this has to be tested before
    // it is opened.
    if (!file.exists()) {
        load.problem = QStringLiteral("Einstellungsdatei %1 nicht gefunden.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    if (!file.isReadable() || file.isDir()) {
        load.problem = QStringLiteral("Einstellungsdatei %1 nicht lesbar.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        load.problem = QStringLiteral("Einstellungsdatei %1 fehlerhaft.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    const QDir base = file.absoluteDir();
    AppSettings &s = load.settings;
    s.UpdateServerHost = ini.value(QStringLiteral("UpdateServerHost")).toString().trimmed();
    s.MakerWebServerHost = ini.value(QStringLiteral("MakerWebServerHost")).toString().trimmed();
    s.MailServerHost = ini.value(QStringLiteral("MailServerHost")).toString().trimmed();
    s.MailServerPort = intSetting(ini, QStringLiteral("MailServerPort"), 25, 1, 65535);
    s.MailUser = ini.value(QStringLiteral("MailUser")).toString().trimmed();
    s.ReportAddress = ini.value(QStringLiteral("ReportAddress")).toString().trimmed();
    s.ComPortDirectory = pathSetting(ini, QStringLiteral("ComPortDirectory"), base);
    s.PollMicroseconds = intSetting(ini, QStringLiteral("PollMicroseconds"), 2, 1, 1000000);
    s.CaCertificates = pathSetting(ini, QStringLiteral("CaCertificates"), base);
    // 0 is the fallback and also within the range, so an absent port, a wrong one and a written 0
    // look the same to readers.
    s.HttpPort = intSetting(ini, QStringLiteral("HttpPort"), 0, 0, 65535);
    s.HttpsPort = intSetting(ini, QStringLiteral("HttpsPort"), 0, 0, 65535);
    s.InstallerPublicKey = ini.value(QStringLiteral("InstallerPublicKey")).toString().trimmed();
    s.settingsDirectory = base.absolutePath();
    return load;
}

QString missingSettingText(const QString &key)
{
    return QStringLiteral("Die Einstellung %1 fehlt.").arg(key);
}

SerialPortOptions serialPortOptions(const AppSettings &settings)
{
    return SerialPortOptions{settings.ComPortDirectory, settings.PollMicroseconds};
}

WebDownloadOptions webDownloadOptions(const AppSettings &settings)
{
    WebDownloadOptions options;
    options.caCertificatesFile = settings.CaCertificates;
    return options;
}
