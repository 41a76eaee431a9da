#pragma once

#include <QString>
#include <QUrl>

class InstallerSignatureCheck;
class MainView;
class WebDownload;
struct AppSettings;
struct HiddenFields;

// The tool's check for a newer version of itself, at the end of every
// start-up: the update server's "/fwupdate/ZEL_KORVA.txt" names the newest
// version; on the user's Yes the installer is downloaded to "setup.exe" in
// the program directory, its signature checked, and only a genuine installer
// is started, after which the main window closes. Every failure ends the
// check silently (the log says why), and the tool goes on.
class ProgramUpdate {
public:
    enum class Outcome {
        NoUpdate,          // no newer version, or the information could not be had
        Declined,
        DownloadFailed,
        SignatureRejected, // "setup.exe" was deleted
        StartFailed,
        InstallerStarted,  // the main window was closed
    };

    ProgramUpdate(WebDownload &web, const AppSettings &settings, QString programDirectory, const HiddenFields &fields,
                  MainView &view, InstallerSignatureCheck &signatureCheck);

    Outcome run();

    static QString questionTitle();
    static QString questionText(const QString &versionText);

private:
    QUrl updateServerUrl(const QString &path) const;

    WebDownload &m_web;
    const AppSettings &m_settings;
    QString m_programDirectory;
    const HiddenFields &m_fields;
    MainView &m_view;
    InstallerSignatureCheck &m_signatureCheck;
};

// The installer's public key from the setting: the PEM text itself, or the
// contents of the PEM file it names. Empty when there is none.
QByteArray installerPublicKeyPem(const AppSettings &settings);
