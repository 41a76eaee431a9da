#include "app/commandline.h"
#include "app/form1.h"
#include "app/programupdate.h"
#include "app/settings.h"
#include "platform/installersignature.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QApplication>
#include <QFileInfo>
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

    const SerialPortOptions portOptions{settings.ComPortDirectory, settings.PollMicroseconds};
    SerialPort devicePort(portOptions);
    SerialPort terminalPort(portOptions);

    WebDownloadOptions webOptions;
    webOptions.caCertificatesFile = settings.CaCertificates;
    WebDownload web(webOptions);
    const std::unique_ptr<InstallerSignatureCheck> signatureCheck =
        makeInstallerSignatureCheck(web, installerPublicKeyPem(settings));

    Form1 window(Form1Context{devicePort, terminalPort, web, settings, *signatureCheck, programDirectory(options)});
    window.show();
    if (!options.error.isEmpty())
        QMessageBox::warning(&window, QStringLiteral("ZEL_KORVA"), options.error);
    // An absent settings file is normal (each function names the setting it
    // lacks); one that is there but cannot be read is worth a word at once.
    if (!load.problem.isEmpty() && QFileInfo::exists(settingsPath))
        QMessageBox::warning(&window, QStringLiteral("ZEL_KORVA"), load.problem);
    QTimer::singleShot(0, &window, &Form1::runStartup);
    return app.exec();
}
