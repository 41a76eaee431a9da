#include "core/commandline.h"
#include "windows/form1.h"
#include "core/session.h"
#include "core/settings.h"
#include "platform/installersignature.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelkorva"));

    const CommonOptions options = parseCommonOptions(QApplication::arguments());
    const SettingsLoad load = loadSettings(settingsFilePath(options));
    Session session(load.settings, programDirectory(options));
    const std::unique_ptr<InstallerSignatureCheck> signatureCheck =
        makeInstallerSignatureCheck(session.web, load.installerKey);

    Form1 window(session, *signatureCheck);
    window.show();
    if (!options.error.isEmpty())
        window.showMessage(QStringLiteral("ZEL_KORVA"), options.error);
    // Each function names a setting it lacks when it needs it; a settings
    // file that cannot be read or holds malformed values is worth a word at once.
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        window.showMessage(QStringLiteral("ZEL_KORVA"), warning);
    QTimer::singleShot(0, &window, &Form1::runStartup);
    return app.exec();
}
