#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

class WebDownload;

struct SignatureVerdict {
    bool trusted = false;
    QString why;   // for the log when not trusted
};

// The public key that signs the installer, as the settings gave it.
struct InstallerKey {
    QByteArray pem;    // empty when there is none
    QString problem;   // why a configured key could not be had; empty otherwise
};

// The platform's check that a downloaded installer is genuine before it runs.
class InstallerSignatureCheck {
public:
    virtual ~InstallerSignatureCheck() = default;
    // `installer` is the downloaded file, fetched from `installerUrl`.
    virtual SignatureVerdict verify(const QString &installer, const QUrl &installerUrl) = 0;
};

// The check of this platform. Outside Windows a detached Ed25519 signature,
// "<installer URL>.sig", is fetched beside the installer and checked against
// the key; without a key nothing is trusted, and the verdict names the key's
// problem when it had one. On Windows the installer's code signature is to
// be checked; until that check exists, nothing is trusted there, so Windows
// installs no program update.
std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebDownload &web, const InstallerKey &key);
