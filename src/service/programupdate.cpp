/*
 * Checks the update server for a newer program version and, if the user agrees, downloads its
 * installer, verifies it and starts it. run() is the whole sequence, and each step that fails or
 * is declined ends it with its own outcome or with NoUpdate. Both transfers go through the
 * session's web client and block until they end. From the download on, a failure deletes the
 * installer again; once it has started, the file stays and the main window is closed.
 */
#include "service/programupdate.h"

#include "core/applog.h"
#include "core/reports.h"
#include "core/session.h"
#include "core/updateinformation.h"
#include "platform/installersignature.h"
#include "platform/secretstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// The tool's environment without its secrets, for a program it starts.
QProcessEnvironment environmentWithoutSecrets()
{
    // This is a copy, so removing names here leaves the tool's own variables in place.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : SecretStore::names())
        environment.remove(SecretStore::environmentVariable(name));
    return environment;
}

} // namespace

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
    // An HttpsPort of 0 leaves the port out, so the https default applies.
    return webServerUrl(QStringLiteral("https"), m_session.settings.UpdateServerHost, m_session.settings.HttpsPort, path);
}

ProgramUpdate::Outcome ProgramUpdate::run()
{
    if (m_session.settings.UpdateServerHost.isEmpty()) {
        qCInfo(lcApp).noquote() << "program update check skipped:" << missingSettingText(QStringLiteral("UpdateServerHost"));
        return Outcome::NoUpdate;
    }
    const WebTextResult information = m_session.web.fetchText(updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA.txt")));
    if (!information.ok) {
        // Being offline or finding no such file is logged as information only and ends like being
        // up to date.
        qCInfo(lcApp).noquote() << "program update check skipped:" << information.errorText;
        return Outcome::NoUpdate;
    }
    const updateinformation::UpdateInformation offered = updateinformation::parse(information.body);
    if (!offered.versionText)
        return Outcome::NoUpdate;
    bool ownOk = false;
    // Versions compare as decimal numbers, not part by part: 1.05 is below 1.1, while 1.10 equals
    // 1.1 and brings no offer. An own version that is no number ends the check, and a missing
    // offered number counts as 0.0, which no own version of 0 or more is below.
    const double own = m_session.fields.programmversion.toDouble(&ownOk);
    const double newest = offered.newest.value_or(0.0);
    if (!ownOk || own >= newest)
        return Outcome::NoUpdate;

    if (!m_questions.askYesNo(questionTitle(), questionText(*offered.versionText)))
        return Outcome::Declined;

    // Every return below leaves the window disabled; the returns above never touch it.
    m_window.setWindowEnabled(false);
    const QString directory = m_session.programFile(QStringLiteral("update"));
    if (const std::optional<QString> unfit = unfitInstallerDirectory(directory)) {
        qCWarning(lcApp).noquote() << "no installer download:" << *unfit;
        return Outcome::UnsafeDirectory;
    }
    const QString installer = QDir(directory).filePath(QStringLiteral("setup.exe"));
    // Nothing of a download that is not started stays behind.
    const auto discard = [&]() {
        // The file has to go first, because rmdir removes only an empty directory; one holding
        // other files stays.
        QFile::remove(installer);
        QDir().rmdir(directory);
    };
    const QUrl installerUrl = updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe"));
    // The empty check means only the size limit applies to the body. The lambda may hold `this`
    // because the call returns only after the transfer has ended.
    const DownloadResult download = m_session.web.downloadToFile(
        installerUrl, installer, DownloadKind{kInstallerLimit, {}},
        [this](qint64 received, qint64 total) { m_progress.showProgress(received, total); });
    // Stands before the test of the result so that a failed download resets the display too.
    m_progress.showProgress(0, 0);
    if (!download.ok) {
        qCWarning(lcApp).noquote() << "installer download failed:" << download.errorText;
        discard();
        return Outcome::DownloadFailed;
    }
    // The signature covers the version as it was offered and the bytes as
    // they arrived; the copy they were written to is the one started.
    const SignatureVerdict verdict =
        m_signatureCheck.verify(DownloadedInstaller{installer, installerUrl, offered.newestText, download.sha256});
    if (!verdict.trusted) {
        qCWarning(lcApp).noquote() << "installer deleted, not genuine:" << verdict.why;
        discard();
        return Outcome::SignatureRejected;
    }
    // The right to execute is set only after the verdict, so a rejected file never gets it here.
    QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                         | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QProcess process;
    process.setProgram(installer);
    process.setWorkingDirectory(m_session.programDirectory);
    process.setProcessEnvironment(environmentWithoutSecrets());
    // A detached process outlives both this local QProcess and the tool, which closes its window
    // next.
    if (!process.startDetached()) {
        qCWarning(lcApp).noquote() << "installer did not start:" << installer;
        discard();
        return Outcome::StartFailed;
    }
    m_window.closeMainWindow();
    return Outcome::InstallerStarted;
}
