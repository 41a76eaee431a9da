#include "platform/installersignature.h"

namespace {

// The installer's Authenticode signature belongs here (WinVerifyTrust). Until
// it is built, no installer counts as genuine, so none is ever started.
class AuthenticodeCheck : public InstallerSignatureCheck {
public:
    SignatureVerdict verify(const QString &, const QUrl &) override
    {
        return {false, QStringLiteral("Die Prüfung der Codesignatur fehlt auf dieser Plattform.")};
    }
};

} // namespace

std::unique_ptr<InstallerSignatureCheck> makeInstallerSignatureCheck(WebDownload &, const InstallerKey &)
{
    return std::make_unique<AuthenticodeCheck>();
}
