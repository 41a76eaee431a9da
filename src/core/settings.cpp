#include "core/settings.h"

#include "platform/localfile.h"
#include "platform/secretstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString pathSetting(const QSettings &ini, const QString &key, const QDir &base)
{
    const QString value = ini.value(key).toString().trimmed();
    return value.isEmpty() ? value : QDir::cleanPath(base.absoluteFilePath(value));
}

// A whole number from `lowest` to `highest`; an absent key gives `fallback`,
// and so does a malformed value, which is reported with its key and value.
int intSetting(const QSettings &ini, const QString &key, int fallback, int lowest, int highest, QStringList &problems)
{
    if (!ini.contains(key))
        return fallback;
    const QString text = ini.value(key).toString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= lowest && value <= highest)
        return value;
    problems << QStringLiteral("Einstellung %1=%2 ist keine Zahl von %3 bis %4; es gilt %5.")
                    .arg(key, text)
                    .arg(lowest)
                    .arg(highest)
                    .arg(fallback);
    return fallback;
}

// "true" or "1", "false" or "0" (any case); an absent key gives `fallback`,
// and so does any other value, which is reported with its key and value.
bool boolSetting(const QSettings &ini, const QString &key, bool fallback, QStringList &problems)
{
    if (!ini.contains(key))
        return fallback;
    const QString text = ini.value(key).toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    problems << QStringLiteral("Einstellung %1=%2 ist weder true (1) noch false (0); es gilt %3.")
                    .arg(key, text, fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

bool isPemText(const QString &value)
{
    return value.startsWith(QLatin1String("-----BEGIN"));
}

} // namespace

SettingsLoad loadSettings(const QString &path)
{
    SettingsLoad load;
    const QFileInfo file(path);
    if (!file.exists()) {
        load.problems << QStringLiteral("Einstellungsdatei %1 nicht gefunden.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    if (!file.isReadable() || file.isDir()) {
        load.problems << QStringLiteral("Einstellungsdatei %1 nicht lesbar.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        load.problems << QStringLiteral("Einstellungsdatei %1 fehlerhaft.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    const QDir base = file.absoluteDir();
    AppSettings &s = load.settings;
    s.UpdateServerHost = ini.value(QStringLiteral("UpdateServerHost")).toString().trimmed();
    s.MakerWebServerHost = ini.value(QStringLiteral("MakerWebServerHost")).toString().trimmed();
    s.MailServerHost = ini.value(QStringLiteral("MailServerHost")).toString().trimmed();
    s.MailServerPort = intSetting(ini, QStringLiteral("MailServerPort"), 25, 1, 65535, load.problems);
    s.MailUser = ini.value(QStringLiteral("MailUser")).toString().trimmed();
    s.ReportAddress = ini.value(QStringLiteral("ReportAddress")).toString().trimmed();
    s.MailAllowPlainLogin = boolSetting(ini, QStringLiteral("MailAllowPlainLogin"), false, load.problems);
    s.ComPortDirectory = pathSetting(ini, QStringLiteral("ComPortDirectory"), base);
    s.PollMicroseconds = intSetting(ini, QStringLiteral("PollMicroseconds"), 2, 1, 1000000, load.problems);
    s.CaCertificates = pathSetting(ini, QStringLiteral("CaCertificates"), base);
    s.HttpPort = intSetting(ini, QStringLiteral("HttpPort"), 0, 0, 65535, load.problems);
    s.HttpsPort = intSetting(ini, QStringLiteral("HttpsPort"), 0, 0, 65535, load.problems);
    s.InstallerPublicKey = ini.value(QStringLiteral("InstallerPublicKey")).toString().trimmed();
    s.settingsDirectory = base.absolutePath();
    load.installerKey = installerPublicKey(s);
    if (!load.installerKey.problem.isEmpty())
        load.problems << load.installerKey.problem;
    return load;
}

InstallerKey installerPublicKey(const AppSettings &settings)
{
    InstallerKey key;
    const QString &value = settings.InstallerPublicKey;
    if (value.isEmpty())
        return key;
    if (isPemText(value)) {
        key.pem = value.toLatin1();
        return key;
    }
    const QString path = QDir(settings.settingsDirectory).absoluteFilePath(value);
    const localfile::ReadResult read = localfile::readWholeFile(path, localfile::kTextFileLimit);
    if (!read.bytes) {
        key.problem = QStringLiteral("Schlüsseldatei %1 (Einstellung InstallerPublicKey) nicht lesbar: %2")
                          .arg(QDir::toNativeSeparators(path), read.errorText);
        return key;
    }
    key.pem = *read.bytes;
    return key;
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

MailAccountResult mailAccount(const AppSettings &settings, const SecretStore &secrets)
{
    MailAccountResult result;
    const std::pair<QString, const QString *> required[] = {
        {QStringLiteral("MailServerHost"), &settings.MailServerHost},
        {QStringLiteral("MailUser"), &settings.MailUser},
        {QStringLiteral("ReportAddress"), &settings.ReportAddress},
    };
    for (const auto &[key, value] : required) {
        if (value->isEmpty()) {
            result.errorText = missingSettingText(key);
            return result;
        }
    }
    const QString passwordKey = QStringLiteral("MailPassword");
    const SecretResult password = secrets.read(passwordKey);
    if (!password.ok) {
        result.errorText = password.errorText;
        return result;
    }
    if (password.value.isEmpty()) {
        result.errorText = missingSettingText(passwordKey);
        return result;
    }
    result.account = MailAccount{settings.MailServerHost, quint16(settings.MailServerPort), settings.MailUser,
                                 password.value, settings.ReportAddress};
    return result;
}

SendMailOptions sendMailOptions(const AppSettings &settings)
{
    SendMailOptions options;
    options.caCertificatesFile = settings.CaCertificates;
    options.allowPlainLogin = settings.MailAllowPlainLogin;
    return options;
}
