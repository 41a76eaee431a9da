#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class WebDownload;

struct SignatureVerdict {
    bool trusted = false;
    QString why;   // for the log when not trusted
};

// The platform's check that a downloaded installer is genuine before it runs.
class InstallerSignatureCheck {
public:
    virtual ~InstallerSignatureCheck() = default;
    // `installer` is the downloaded file, fetched from `installerUrl`.
    virtual SignatureVerdict verify(const QString &installer, const QUrl &installerUrl) = 0;
};

// The check of this platform. Windows asks for the installer's code
// signature; elsewhere a detached Ed25519 signature, "<installer URL>.sig",
// is fetched beside the installer and checked against `publicKeyPem`.
// Without a key, nothing is trusted.
std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebDownload &web, const QByteArray &publicKeyPem);
