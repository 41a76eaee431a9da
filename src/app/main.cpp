/*
 * Builds the window program: it reads options and settings, creates the serial ports, the download
 * and the signature check, and lends them to the main window. Form1Context holds references, so
 * these locals are declared before the window and destroyed after it. Faulty options or settings
 * only lead to warnings; the start goes on.
 */
#include "app/commandline.h"
#include "app/form1.h"
#include "app/programupdate.h"
#include "app/settings.h"
#include "platform/installersignature.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelkorva"));

    const CommonOptions options = parseCommonOptions(QApplication::arguments());
    const QString settingsPath = settingsFilePath(options);
    const SettingsLoad load = loadSettings(settingsPath);
    const AppSettings &settings = load.settings;

    const SerialPortOptions portOptions = serialPortOptions(settings);
    SerialPort devicePort(portOptions);
    SerialPort terminalPort(portOptions);

    WebDownload web(webDownloadOptions(settings));
    const std::unique_ptr<InstallerSignatureCheck> signatureCheck =
        makeInstallerSignatureCheck(web, installerPublicKeyPem(settings));

    Form1 window(Form1Context{devicePort, terminalPort, web, settings, *signatureCheck, programDirectory(options)});
    window.show();
    if (!options.error.isEmpty())
        QMessageBox::warning(&window, QStringLiteral("ZEL_KORVA"), options.error);
    // Each function names a setting it lacks when it needs it; a settings
    // file that cannot be read is worth a word at once.
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        QMessageBox::warning(&window, QStringLiteral("ZEL_KORVA"), warning);
    // Runs from the event loop, after the warnings above were closed, because the start-up itself
    // yields to events.
    QTimer::singleShot(0, &window, &Form1::runStartup);
    return app.exec();
}
