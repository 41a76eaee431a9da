#pragma once

#include "platform/localfile.h"

#include <QString>
#include <QUrl>

class InstallerSignatureCheck;
class MainWindowControl;
class ProgressReport;
class Questions;
struct AppSettings;
struct Session;

// The tool's check for a newer version of itself, at the end of every
// start-up: the update server's "/fwupdate/ZEL_KORVA.txt" names the newest
// version; on the user's Yes the installer is downloaded to "setup.exe" in
// the program directory's "update" directory, which only this user can
// write, its signature over the offered version and the bytes that arrived
// checked, and only a genuine installer is started, from that same copy and
// without the tool's secrets in its environment, after which the main window
// closes. Everything comes over HTTPS with the certificate verified. Every
// failure ends the check silently (the log says why), and the tool goes on.
class ProgramUpdate {
public:
    enum class Outcome {
        NoUpdate,          // no newer version, or the information could not be had
        Declined,
        UnsafeDirectory,   // the installer directory is not the tool's own; nothing was downloaded
        DownloadFailed,
        SignatureRejected, // "setup.exe" was deleted
        StartFailed,
        InstallerStarted,  // the main window was closed
    };

    ProgramUpdate(Session &session, InstallerSignatureCheck &signatureCheck, Questions &questions,
                  ProgressReport &progress, MainWindowControl &window);

    Outcome run();

    // An installer is some megabytes; more is a wrong file or a hostile server.
    static constexpr qint64 kInstallerLimit = 256 * localfile::kMiB;

    static QString questionTitle();
    static QString questionText(const QString &versionText);

private:
    QUrl updateServerUrl(const QString &path) const;

    Session &m_session;
    InstallerSignatureCheck &m_signatureCheck;
    Questions &m_questions;
    ProgressReport &m_progress;
    MainWindowControl &m_window;
};
