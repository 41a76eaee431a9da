#include "app/programupdate.h"

#include "app/hiddenfields.h"
#include "app/mainview.h"
#include "app/settings.h"
#include "app/textfields.h"
#include "platform/installersignature.h"
#include "platform/platformlog.h"
#include "platform/webdownload.h"

#include <QDir>
#include <QFile>
#include <QProcess>

ProgramUpdate::ProgramUpdate(WebDownload &web, const AppSettings &settings, QString programDirectory,
                             const HiddenFields &fields, MainView &view, InstallerSignatureCheck &signatureCheck)
    : m_web(web)
    , m_settings(settings)
    , m_programDirectory(std::move(programDirectory))
    , m_fields(fields)
    , m_view(view)
    , m_signatureCheck(signatureCheck)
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
    return webServerUrl(QStringLiteral("http"), m_settings.UpdateServerHost, m_settings.HttpPort, path);
}

ProgramUpdate::Outcome ProgramUpdate::run()
{
    if (m_settings.UpdateServerHost.isEmpty()) {
        qCInfo(lcPlatform) << "program update check skipped:" << missingSettingText(QStringLiteral("UpdateServerHost"));
        return Outcome::NoUpdate;
    }
    const WebTextResult information = m_web.fetchText(updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA.txt")));
    if (!information.ok) {
        qCInfo(lcPlatform) << "program update check skipped:" << information.errorText;
        return Outcome::NoUpdate;
    }
    const QStringList fields = textfields::split(textfields::fromBytes(information.body));
    if (fields.size() < 2)
        return Outcome::NoUpdate;
    bool ownOk = false;
    const double own = m_fields.programmversion.toDouble(&ownOk);
    const double newest = textfields::leadingNumber(fields.at(0)).value_or(0.0);
    if (!ownOk || own >= newest)
        return Outcome::NoUpdate;

    if (!m_view.askYesNo(questionTitle(), questionText(fields.at(1))))
        return Outcome::Declined;

    m_view.setWindowEnabled(false);
    const QUrl installerUrl = updateServerUrl(QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe"));
    const QString installer = QDir(m_programDirectory).filePath(QStringLiteral("setup.exe"));
    m_web.clearCachedCopy(installerUrl);
    WebResult download;
    const int downloaded = m_web.downloadToFile(installerUrl, installer, &download, [this](qint64 received, qint64 total) {
        m_view.showDownloadProgress(received, total);
    });
    m_view.showDownloadProgress(0, 0);
    if (downloaded != 0) {
        qCWarning(lcPlatform) << "installer download failed:" << download.errorText;
        return Outcome::DownloadFailed;
    }
    const SignatureVerdict verdict = m_signatureCheck.verify(installer, installerUrl);
    if (!verdict.trusted) {
        qCWarning(lcPlatform) << "installer deleted, not genuine:" << verdict.why;
        QFile::remove(installer);
        return Outcome::SignatureRejected;
    }
    QFile::setPermissions(installer, QFile::permissions(installer) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    if (!QProcess::startDetached(installer, {}, m_programDirectory)) {
        qCWarning(lcPlatform) << "installer did not start:" << installer;
        return Outcome::StartFailed;
    }
    m_view.closeMainWindow();
    return Outcome::InstallerStarted;
}

QByteArray installerPublicKeyPem(const AppSettings &settings)
{
    const QString &value = settings.InstallerPublicKey;
    if (value.isEmpty())
        return {};
    if (value.startsWith(QLatin1String("-----BEGIN")))
        return value.toLatin1();
    QFile file(QDir(settings.settingsDirectory).absoluteFilePath(value));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "installer key file not readable:" << file.fileName();
        return {};
    }
    return file.readAll();
}
