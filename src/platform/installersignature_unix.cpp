#include "platform/installersignature.h"

#include "platform/ed25519.h"
#include "platform/platformlog.h"
#include "platform/webdownload.h"

#include <QFile>

namespace {

class DetachedSignatureCheck : public InstallerSignatureCheck {
public:
    DetachedSignatureCheck(WebDownload &web, InstallerKey key)
        : m_web(web)
        , m_key(std::move(key))
    {
    }

    SignatureVerdict verify(const QString &installer, const QUrl &installerUrl) override
    {
        SignatureVerdict verdict;
        if (!m_key.problem.isEmpty()) {
            verdict.why = m_key.problem;
            return verdict;
        }
        if (m_key.pem.trimmed().isEmpty()) {
            verdict.why = QStringLiteral("Kein öffentlicher Schlüssel (Einstellung InstallerPublicKey).");
            return verdict;
        }
        const QString signaturePath = installer + QStringLiteral(".sig");
        QUrl signatureUrl = installerUrl;
        signatureUrl.setPath(installerUrl.path() + QStringLiteral(".sig"));
        m_web.clearCachedCopy(signatureUrl);
        WebResult download;
        if (m_web.downloadToFile(signatureUrl, signaturePath, &download) != 0) {
            verdict.why = QStringLiteral("Keine Signatur: %1").arg(download.errorText);
            return verdict;
        }
        QFile signatureFile(signaturePath);
        QFile installerFile(installer);
        if (!signatureFile.open(QIODevice::ReadOnly) || !installerFile.open(QIODevice::ReadOnly)) {
            verdict.why = QStringLiteral("Installationsprogramm oder Signatur nicht lesbar.");
            QFile::remove(signaturePath);
            return verdict;
        }
        const QByteArray signature = signatureFile.readAll();
        signatureFile.close();
        QFile::remove(signaturePath);
        verdict.trusted = verifyEd25519(installerFile.readAll(), signature, m_key.pem, &verdict.why);
        return verdict;
    }

private:
    WebDownload &m_web;
    InstallerKey m_key;
};

} // namespace

std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebDownload &web, const InstallerKey &key)
{
    return std::make_unique<DetachedSignatureCheck>(web, key);
}
