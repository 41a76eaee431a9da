#include "control/maincontroller.h"
#include "core/commandline.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/toollog.h"
#include "platform/installersignature.h"
#include "platform/portwatcher.h"
#include "platform/secretstore.h"
#include "windows/form1.h"
#include "windows/windowquestions.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelkorva"));

    // The log goes on to Qt's handler as before, and to the program directory's file.
    ToolLog log(std::nullopt);
    const CommonOptions options = parseCommonOptions(QApplication::arguments());
    log.setProgramDirectory(programDirectory(options));
    const SettingsLoad load = loadSettings(settingsFilePath(options));
    Session session(load.settings, programDirectory(options));
    const std::unique_ptr<InstallerSignatureCheck> signatureCheck =
        makeInstallerSignatureCheck(session.web, load.installerKey);
    const SecretStore secrets{};

    // Declared before the controller, which follows it until it goes.
    const std::unique_ptr<PortWatcher> portWatcher = makePortWatcher(load.settings.ComPortDirectory);
    MainController controller(session, *signatureCheck, secrets);
    controller.followPorts(*portWatcher);
    Form1 window(controller);
    window.show();
    if (!options.error.isEmpty())
        window.questions().showMessage(QStringLiteral("ZEL_KORVA"), options.error);
    // Each function names a setting it lacks when it needs it; a settings
    // file that cannot be read or holds malformed values is worth a word at once.
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        window.questions().showMessage(QStringLiteral("ZEL_KORVA"), warning);
    QTimer::singleShot(0, &controller, &MainController::runStartup);
    return app.exec();
}
