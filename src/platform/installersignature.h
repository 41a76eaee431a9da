#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class WebClient;

struct SignatureVerdict {
    bool trusted = false;
    QString why;   // for the log when not trusted
};

// The public key that signs the installer, as the settings gave it.
struct InstallerKey {
    QByteArray pem;    // empty when there is none
    QString problem;   // why a configured key could not be had; empty otherwise
};

// A downloaded installer as its check sees it.
struct DownloadedInstaller {
    QString path;          // the file, in the installer directory
    QUrl url;              // where it came from
    QString versionText;   // field 1 of the program information, exactly as offered
    QByteArray sha256;     // of the bytes as they arrived (32 bytes)
};

// What the installer's signature covers: the product, the version as offered
// and the installer's bytes, so that neither an older installer nor anything
// else signed with the key passes for the version on offer:
// "ZEL_KORVA installer <version>\n<SHA-256 in lower-case hex>\n".
inline QByteArray installerSignedMessage(const QString &versionText, const QByteArray &sha256)
{
    // One byte per character, as the information file came.
    return "ZEL_KORVA installer " + versionText.toLatin1() + '\n' + sha256.toHex() + '\n';
}

// The platform's check that a downloaded installer is genuine before it runs.
class InstallerSignatureCheck {
public:
    virtual ~InstallerSignatureCheck() = default;
    virtual SignatureVerdict verify(const DownloadedInstaller &installer) = 0;
};

// The check of this platform. Outside Windows a detached Ed25519 signature of
// installerSignedMessage, "<installer URL>.sig", is fetched beside the
// installer and checked against the key; without a key nothing is trusted,
// and the verdict names the key's problem when it had one. On Windows the
// installer's code signature is to be checked; until that check exists,
// nothing is trusted there, so Windows installs no program update.
std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebClient &web, const InstallerKey &key);

// Makes `path` the directory where an installer is downloaded, checked and
// started from, so that nobody else can swap it in between: created with
// mode 0700 when missing; an existing one must be a directory of this user's
// with no rights for anyone else, not a link, and it must lie in a directory
// that only its owner (this user or the administrator) can change. Nothing
// is repaired: nothing when fit, else a sentence why not.
std::optional<QString> unfitInstallerDirectory(const QString &path);
