#pragma once

#include "platform/installersignature.h"
#include "platform/sendmail.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QString>
#include <QStringList>

// The tool's settings, read from an INI file. The names are the INI keys.
// Passwords never sit in the file: see SecretStore.
struct AppSettings {
    QString UpdateServerHost;
    QString MakerWebServerHost;
    QString MailServerHost;
    int MailServerPort = 25;
    QString MailUser;
    QString ReportAddress;
    // Lets the mail login go out unencrypted to a server without STARTTLS.
    bool MailAllowPlainLogin = false;
    // When set, COM n is the file "<dir>/com<n>" and no other port exists.
    QString ComPortDirectory;
    // Longest time of one poll of the serial port, in microseconds.
    int PollMicroseconds = 2;
    // PEM bundle trusted for HTTPS beside the system store.
    QString CaCertificates;
    // Ports of every web server; 0 means the scheme's default (80, 443).
    int HttpPort = 0;
    int HttpsPort = 0;
    // Public key that signs the program installer: the PEM text itself, or
    // the path of a PEM file (relative to the settings file's directory).
    QString InstallerPublicKey;
    // Directory of the settings file, for resolving relative paths.
    QString settingsDirectory;
};

struct SettingsLoad {
    AppSettings settings;
    // What the user should hear about the file: that it is missing or
    // unreadable, which values are malformed (their defaults stand), and
    // which keys cannot take effect (unknown, outside [General], a password).
    QStringList problems;
    // The installer's key as the settings name it, read once here.
    InstallerKey installerKey;
};

// Reads `path`. A missing or unreadable file is not fatal: the defaults stand
// and `problems` says so. Relative paths in the file are taken from the
// directory of the file.
SettingsLoad loadSettings(const QString &path);

// The adapters' options as the settings give them; one place, so the window
// and the command line configure their ports and web client alike.
SerialPortOptions serialPortOptions(const AppSettings &settings);
WebDownloadOptions webDownloadOptions(const AppSettings &settings);

// The installer's public key: the setting's PEM text itself, or the contents
// of the PEM file it names (relative to the settings file). A file that
// cannot be read is a problem, not "no key".
InstallerKey installerPublicKey(const AppSettings &settings);

// The user's sentence for a setting that a function needs but that is empty.
QString missingSettingText(const QString &key);

class SecretStore;

// MailServerHost, MailServerPort, MailUser and ReportAddress from
// `settings`, MailPassword from `secrets`; an empty one is missing.
MailAccountResult mailAccount(const AppSettings &settings, const SecretStore &secrets);

// The transport options as the settings give them (CaCertificates,
// MailAllowPlainLogin); no abort.
SendMailOptions sendMailOptions(const AppSettings &settings);
