/*
 * Compares the tool's own version with the one the update server names and, on a Yes, downloads,
 * checks and starts the installer. run() takes these steps strictly in turn, and each failing step
 * returns its own or a shared Outcome, so nothing is started unless the signature check has
 * passed.
 */
#include "app/programupdate.h"

#include "app/applog.h"
#include "core/reports.h"
#include "core/session.h"
#include "core/textfields.h"
#include "platform/installersignature.h"

#include <QDir>
#include <QFile>
#include <QProcess>

ProgramUpdate::ProgramUpdate(Session &session, InstallerSignatureCheck &signatureCheck, Questions &questions,
                             ProgressReport &progress, MainWindowControl &window)
    : m_session(session)
    , m_signatureCheck(signatureCheck)
    , m_questions(questions)
    , m_progress(progress)
    , m_window(window)
{
}

QString ProgramUpdate::questionTitle()
{
    return QStringLiteral("Software-Update runterladen?");
}

QString ProgramUpdate::questionText(const QString &versionText)
{
    return QStringLiteral("Auf dem Server befindet sich Softwareversion ") + versionText
           + QStringLiteral(". Soll die aktuelle Version runtergeladen und installiert werden?");
}

QUrl ProgramUpdate::updateServerUrl(const QString &path) const
{
    return webServerUrl(QStringLiteral("http"), m_session.settings.UpdateServerHost, m_session.settings.HttpPort, path);
}

ProgramUpdate::Outcome ProgramUpdate::run()
{
    if (m_session.settings.UpdateServerHost.isEmpty()) {
        qCInfo(lcApp) << "program update check skipped:" << missingSettingText(QStringLiteral("UpdateServerHost"));
        return Outcome::NoUpdate;
    }
    const WebTextResult information = m_session.web.fetchText(updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA.txt")));
    if (!information.ok) {
        qCInfo(lcApp) << "program update check skipped:" << information.errorText;
        return Outcome::NoUpdate;
    }
    const QStringList fields = textfields::split(textfields::fromBytes(information.body));
    if (fields.size() < 2)
        return Outcome::NoUpdate;
    bool ownOk = false;
    const double own = m_session.fields.programmversion.toDouble(&ownOk);
    const double newest = textfields::leadingNumber(fields.at(0)).value_or(0.0);
    // An equal version is no update. With own version 6.5, "6.5" ends here, and so does a first
    // field without a number, which counts as 0.
    if (!ownOk || own >= newest)
        return Outcome::NoUpdate;

    if (!m_questions.askYesNo(questionTitle(), questionText(fields.at(1))))
        return Outcome::Declined;

    // The failing returns below leave the window disabled; Startup::run enables it after the check
    // it was given.
    m_window.setWindowEnabled(false);
    const QUrl installerUrl = updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe"));
    const QString installer = m_session.programFile(QStringLiteral("setup.exe"));
    // The installer's URL stays the same from version to version, so a cached copy could be an
    // older one.
    m_session.web.clearCachedCopy(installerUrl);
    WebResult download;
    const int downloaded = m_session.web.downloadToFile(installerUrl, installer, &download, [this](qint64 received, qint64 total) {
        m_progress.showProgress(received, total);
    });
    // Comes before the result is looked at, so that the progress display ends after a failure too.
    m_progress.showProgress(0, 0);
    if (downloaded != 0) {
        qCWarning(lcApp) << "installer download failed:" << download.errorText;
        return Outcome::DownloadFailed;
    }
    // Must come before the file is made executable and started; a rejected file is removed.
    const SignatureVerdict verdict = m_signatureCheck.verify(installer, installerUrl);
    if (!verdict.trusted) {
        qCWarning(lcApp) << "installer deleted, not genuine:" << verdict.why;
        QFile::remove(installer);
        return Outcome::SignatureRejected;
    }
    // Adds the execute bits to the permissions the file has, since Unix-like systems do not start
    // a file without them.
    QFile::setPermissions(installer, QFile::permissions(installer) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // Detached, so that the installer goes on running when this program ends.
    if (!QProcess::startDetached(installer, {}, m_session.programDirectory)) {
        qCWarning(lcApp) << "installer did not start:" << installer;
        return Outcome::StartFailed;
    }
    m_window.closeMainWindow();
    return Outcome::InstallerStarted;
}
