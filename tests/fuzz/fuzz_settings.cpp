// The settings file: an INI file read by loadSettings. Every run writes the
// input to a file of its own name (the INI reader caches files by name)
// and removes it afterwards. A key file named by InstallerPublicKey is read
// only when it lies in the harness's own directory, which holds one PEM
// file: elsewhere it would be whatever the machine holds, not the input.

#include "fuzzsupport.h"
#include "support/testfiles.h"

#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const QByteArray kKeyFile =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
    "-----END PUBLIC KEY-----\n";

QString directory()
{
    return fuzzsupport::scratchDirectory().path();
}

// Whether the key setting, as the INI reader gives it, names a file outside
// the harness's directory.
bool namesOutsideKeyFile(const QString &settingsFile)
{
    const QString value = QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("InstallerPublicKey")).toString().trimmed();
    if (value.isEmpty() || value.startsWith(QLatin1String("-----BEGIN")))
        return false;
    const QString path = QDir::cleanPath(QDir(directory()).absoluteFilePath(value));
    return !path.startsWith(directory() + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    fuzzsupport::check(writeFile(QDir(directory()).filePath(QStringLiteral("installer.pem")), kKeyFile), "key file written");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    static quint64 run = 0;
    const QString path = QDir(directory()).filePath(QStringLiteral("settings-%1.ini").arg(++run));
    fuzzsupport::check(writeFile(path, fuzzsupport::bytesOf(data, size)), "settings file written");
    if (!namesOutsideKeyFile(path)) {
        const SettingsLoad load = loadSettings(path);
        const AppSettings &s = load.settings;
        fuzzsupport::check(s.MailServerPort >= 1 && s.MailServerPort <= 65535, "the mail port is a port");
        fuzzsupport::check(s.PollMicroseconds >= 1 && s.PollMicroseconds <= 1000000, "the poll time is bounded");
        fuzzsupport::check(s.HttpPort >= 0 && s.HttpPort <= 65535 && s.HttpsPort >= 0 && s.HttpsPort <= 65535,
                           "the web ports are ports or 0");
        fuzzsupport::check(s.settingsDirectory == directory(), "relative paths start at the settings file");
        if (s.InstallerPublicKey.startsWith(QLatin1String("-----BEGIN")))
            fuzzsupport::check(load.installerKey.pem == s.InstallerPublicKey.toLatin1(), "a PEM text is the key itself");
        serialPortOptions(s);
        webDownloadOptions(s);
    }
    QFile::remove(path);
    return 0;
}
