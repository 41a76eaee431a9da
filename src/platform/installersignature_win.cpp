#include "platform/installersignature.h"

#include <QDir>

namespace {

// The installer's Authenticode signature belongs here (WinVerifyTrust). Until
// it is built, no installer counts as genuine, so none is ever started.
class AuthenticodeCheck : public InstallerSignatureCheck {
public:
    SignatureVerdict verify(const DownloadedInstaller &) override
    {
        return {false, QStringLiteral("Die Prüfung der Codesignatur fehlt auf dieser Plattform.")};
    }
};

} // namespace

std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebClient &, const InstallerKey &)
{
    return std::make_unique<AuthenticodeCheck>();
}

// The directory's access list is to be checked with the code signature;
// until then no installer is trusted here, so none is started from it.
std::optional<QString> unfitInstallerDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return QStringLiteral("Das Verzeichnis %1 kann nicht angelegt werden.").arg(QDir::toNativeSeparators(path));
    return std::nullopt;
}
