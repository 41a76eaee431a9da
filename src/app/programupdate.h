#pragma once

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

    ProgramUpdate(Session &session, InstallerSignatureCheck &signatureCheck, Questions &questions,
                  ProgressReport &progress, MainWindowControl &window);

    Outcome run();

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
