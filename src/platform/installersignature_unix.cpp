/*
 * Decides whether a downloaded installer may be started, by its signature and by the directory it
 * lies in. The signature check fetches a small file beside the installer, rebuilds the signed
 * message from version and checksum, and hands both to verifyEd25519. The directory check creates
 * the directory if needed and then inspects owner, type and rights of it and its parent. Both
 * answer with a sentence for the first condition that fails.
 */
#include "platform/installersignature.h"

#include "platform/ed25519.h"
#include "platform/platformlog.h"
#include "platform/webclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DetachedSignatureCheck : public InstallerSignatureCheck {
public:
    DetachedSignatureCheck(WebClient &web, InstallerKey key)
        : m_web(web)
        , m_key(std::move(key))
    {
    }

    SignatureVerdict verify(const DownloadedInstaller &installer) override
    {
        SignatureVerdict verdict;
        // The cheap local conditions come before the fetch, so a missing or unusable key costs no
        // network request. The key's own problem goes first, because the empty key it may come
        // with would otherwise be reported as merely not configured.
        if (!m_key.problem.isEmpty()) {
            verdict.why = m_key.problem;
            return verdict;
        }
        if (m_key.pem.trimmed().isEmpty()) {
            verdict.why = QStringLiteral("Kein öffentlicher Schlüssel (Einstellung InstallerPublicKey).");
            return verdict;
        }
        // A SHA-256 value has 32 bytes; any other length means there is no usable checksum to
        // build the message from.
        if (installer.sha256.size() != 32) {
            verdict.why = QStringLiteral("Keine Prüfsumme des Installationsprogramms.");
            return verdict;
        }
        // Only the path is extended, so a query in the address stays behind it: /a/setup?x=1
        // becomes /a/setup.sig?x=1.
        QUrl signatureUrl = installer.url;
        signatureUrl.setPath(installer.url.path() + QStringLiteral(".sig"));
        const WebTextResult signature = m_web.fetchText(signatureUrl);
        if (!signature.ok) {
            verdict.why = QStringLiteral("Keine Signatur: %1").arg(signature.errorText);
            return verdict;
        }
        // The body is passed on as raw bytes, without trimming or decoding, so the server has to
        // deliver the bare signature.
        verdict.trusted = verifyEd25519(installerSignedMessage(installer.versionText, installer.sha256), signature.body,
                                        m_key.pem, &verdict.why);
        return verdict;
    }

private:
    // Held by reference, so the web client has to outlive this check; the key is a copy of its
    // own.
    WebClient &m_web;
    InstallerKey m_key;
};

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebClient &web, const InstallerKey &key)
{
    return std::make_unique<DetachedSignatureCheck>(web, key);
}

std::optional<QString> unfitInstallerDirectory(const QString &path)
{
    // The effective user is the one that new directories belong to, so ownership is compared with
    // it.
    const uid_t me = geteuid();
    const QString parent = QFileInfo(path).absolutePath();
    // Whoever may change the parent could put a directory of their own in
    // this one's place.
    struct stat parentInfo {};
    if (::stat(QFile::encodeName(parent).constData(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode))
        return QStringLiteral("Das Verzeichnis %1 fehlt.").arg(shown(parent));
    // Write rights for group or others are accepted only with the sticky bit, under which users
    // cannot rename or remove entries of somebody else. Mode 1777 therefore passes, while 0775 is
    // refused.
    const bool othersMayChange = (parentInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parentInfo.st_mode & S_ISVTX) == 0;
    if ((parentInfo.st_uid != me && parentInfo.st_uid != 0) || othersMayChange)
        return QStringLiteral("Das Verzeichnis %1 kann auch von anderen Benutzern geändert werden; "
                              "dort wird kein Installationsprogramm gestartet.")
            .arg(shown(parent));

    const QByteArray native = QFile::encodeName(path);
    // No look beforehand: mkdir itself tells whether the name was free. EEXIST does not say what
    // kind of entry is there, which the checks below find out.
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken more than the others' rights.
        ::chmod(native.constData(), 0700);
    } else if (errno != EEXIST) {
        return QStringLiteral("Das Verzeichnis %1 kann nicht angelegt werden (%2).")
            .arg(shown(path), QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    // A directory just created goes through the same checks. lstat describes a link itself; stat
    // would follow it, and the link test below could never match.
    if (::lstat(native.constData(), &info) != 0)
        return QStringLiteral("Das Verzeichnis %1 kann nicht geprüft werden (%2).")
            .arg(shown(path), QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 ist ein Verweis auf ein anderes Verzeichnis; dort wird kein Installationsprogramm gestartet.")
            .arg(shown(path));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 ist kein Verzeichnis.").arg(shown(path));
    if (info.st_uid != me)
        return QStringLiteral("Das Verzeichnis %1 gehört einem anderen Benutzer; dort wird kein Installationsprogramm gestartet.")
            .arg(shown(path));
    // The mask 077 covers all rights of group and others: 0750 leaves 050 and is refused, 0700
    // leaves 0.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("Das Verzeichnis %1 ist auch für andere Benutzer zugänglich (Rechte %2, erwartet 700); "
                              "bitte löschen, es wird neu angelegt.")
            .arg(shown(path), QString::number(info.st_mode & 0777, 8));
    return std::nullopt;
}
