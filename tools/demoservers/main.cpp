// zelkorva-demo-servers: the maker's servers and the device, played on this
// machine for the demo. On 127.0.0.1 only, on ports the system picks: the
// update server over HTTP and HTTPS (a certificate made at start, which the
// demo's settings trust), a relay server, a service server and a mail server
// that takes the demo login over STARTTLS; and the simulated device with
// everything it does on one line. It writes the demo's zelkorva.ini with
// these ports, prints one line "READY <ini>" and runs until SIGINT or
// SIGTERM, which end the device and the mail server too.

#include "demosite.h"
#include "relayserver.h"
#include "servicedesk.h"

#include "localservers/smtpserver.h"
#include "localservers/testcertificate.h"
#include "localservers/testwebserver.h"
#include "platform/stoprequest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadCall = 2;
constexpr int kDeviceStartMs = 10000;
constexpr int kDeviceStopMs = 3000;

// The demo device: its build stage leaves every control of the
// configuration free, so a configuration can be saved and uploaded.
const demosite::Device kDevice{QStringLiteral("0F0B1705"), 3, 181, 115200};
// Frames a second while the tunnel runs: enough to see the lamps and the
// log move, few enough to read.
constexpr char kTunnelRate[] = "5";

const QString kMailUser = QStringLiteral("demo");
const QString kReportAddress = QStringLiteral("demo@localhost");
const QString kPasswordVariable = QStringLiteral("ZELKORVA_MAIL_PASSWORD");

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "zelkorva-demo-servers: %s\n", qPrintable(message));
    return code;
}

// The certificate as the demo's settings trust it; replaced, never written
// through (a link there is removed, not followed).
bool publishCertificate(const TestCertificate &certificate, const QString &path, QString *error)
{
    QFile::remove(path);
    if (QFileInfo::exists(path) || !QFile::copy(certificate.certificateFile(), path)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

bool writeSettings(const QString &path, const QByteArray &text, QString *error)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkorva-demo-servers"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The maker's servers and the device, on 127.0.0.1, for the demo."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("The demo's program directory."), QStringLiteral("DIR"));
    const QCommandLineOption simulatorOption(QStringLiteral("devicesim"), QStringLiteral("The device simulator to run."), QStringLiteral("PATH"));
    const QCommandLineOption comOption(QStringLiteral("com"), QStringLiteral("The device's COM number, 1..99 (3)."), QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({dirOption, simulatorOption, comOption});
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(kExitBadCall, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    bool comOk = false;
    const int com = parser.value(comOption).toInt(&comOk);
    if (!parser.isSet(dirOption) || !parser.isSet(simulatorOption) || !comOk || com < 1 || com > 99
        || !parser.positionalArguments().isEmpty()) {
        return fail(kExitBadCall, QStringLiteral("usage: zelkorva-demo-servers --dir DIR --devicesim PATH [--com N]"));
    }
    const QDir demo(parser.value(dirOption));
    const QString mailPassword = qEnvironmentVariable(qPrintable(kPasswordVariable));
    if (mailPassword.isEmpty())
        return fail(kExitFailure, QStringLiteral("%1 is not set: the demo's mail login takes its password from there").arg(kPasswordVariable));
    if (!demo.mkpath(QStringLiteral("ports")) || !demo.mkpath(QStringLiteral("mail")))
        return fail(kExitFailure, QStringLiteral("cannot create the folders of %1").arg(demo.path()));

    StopRequest stop;
    stop.install();
    QObject::connect(&stop, &StopRequest::requested, &app, &QCoreApplication::quit);

    // A key of this run only: it goes with the temporary directory.
    const TestCertificate certificate;
    if (!certificate.isValid())
        return fail(kExitFailure, QStringLiteral("no demo certificate: %1").arg(certificate.errorText()));
    QString error;
    if (!publishCertificate(certificate, demo.filePath(QStringLiteral("demo-ca.pem")), &error))
        return fail(kExitFailure, error);

    RelayServer relay(demo.filePath(QStringLiteral("relay.log")));
    ServiceDesk desk(demo.filePath(QStringLiteral("service.log")));
    if (!relay.listen())
        return fail(kExitFailure, QStringLiteral("relay server: %1").arg(relay.errorText()));
    if (!desk.listen())
        return fail(kExitFailure, QStringLiteral("service server: %1").arg(desk.errorText()));

    TestWebServer http;
    TestWebServer https;
    if (!http.startHttp() || !https.startHttps(certificate))
        return fail(kExitFailure, QStringLiteral("the update server does not listen"));
    for (const demosite::Page &page : demosite::pages(kDevice, relay.port(), desk.port())) {
        for (TestWebServer *server : {&http, &https})
            server->setRoute(page.path, 200, page.body, {{"Content-Type", page.contentType}});
    }

    TestSmtpServer mail(kMailUser, mailPassword);
    mail.setMailDirectory(demo.filePath(QStringLiteral("mail")));
    mail.setLoginNeedsTls(true);
    if (!mail.start(&certificate))
        return fail(kExitFailure, QStringLiteral("mail server: %1").arg(mail.errorText()));

    // The tool and the command line use the one web port for the update
    // server and the maker's web server alike.
    const QByteArray settings = "[General]\n"
                                "ComPortDirectory=ports\n"
                                "PollMicroseconds=5\n"
                                "UpdateServerHost=127.0.0.1\n"
                                "MakerWebServerHost=127.0.0.1\n"
                                "HttpPort=" + QByteArray::number(http.port()) + "\n"
                                "HttpsPort=" + QByteArray::number(https.port()) + "\n"
                                "CaCertificates=demo-ca.pem\n"
                                "MailServerHost=127.0.0.1\n"
                                "MailServerPort=" + QByteArray::number(mail.port()) + "\n"
                                "MailUser=" + kMailUser.toUtf8() + "\n"
                                "ReportAddress=" + kReportAddress.toUtf8() + "\n";
    const QString settingsPath = demo.filePath(QStringLiteral("zelkorva.ini"));
    if (!writeSettings(settingsPath, settings, &error))
        return fail(kExitFailure, error);

    QProcess device;
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(parser.value(simulatorOption),
                 {QStringLiteral("--dir"), demo.filePath(QStringLiteral("ports")), QStringLiteral("--com"), QString::number(com),
                  QStringLiteral("--all-modes"), QStringLiteral("--serial"), kDevice.serial,
                  QStringLiteral("--hw"), QString::number(kDevice.hardwareRevision),
                  QStringLiteral("--stage"), QString::number(kDevice.buildStage),
                  QStringLiteral("--tunnel-baud"), QString::number(kDevice.tunnelBaud),
                  QStringLiteral("--flashed-fw"), QString::number(demosite::kFirmwareNumber),
                  QStringLiteral("--tunnel-rate"), QLatin1String(kTunnelRate),
                  QStringLiteral("--tunnel-record"), demo.filePath(QStringLiteral("tunnel-received.bin")),
                  QStringLiteral("--loader-out"), demo.filePath(QStringLiteral("flashed.bin")),
                  QStringLiteral("--log"), demo.filePath(QStringLiteral("devicesim.log"))});
    const QDeadlineTimer deadline(kDeviceStartMs);
    QByteArray ready;
    while (!ready.contains('\n') && device.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        device.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        ready += device.readAllStandardOutput();
    }
    if (!ready.startsWith("READY ")) {
        device.kill();
        device.waitForFinished(kDeviceStopMs);
        return fail(kExitFailure, QStringLiteral("the device simulator did not come up: %1").arg(device.errorString()));
    }
    const QMetaObject::Connection deviceEnded = QObject::connect(&device, &QProcess::finished, &app, [] {
        std::fprintf(stderr, "zelkorva-demo-servers: the device simulator has ended\n");
    });

    std::printf("READY %s\n", qPrintable(QDir::toNativeSeparators(settingsPath)));
    std::fflush(stdout);
    const int code = QCoreApplication::exec();

    // The device's own ending removes its port link.
    QObject::disconnect(deviceEnded);
    device.terminate();
    if (!device.waitForFinished(kDeviceStopMs))
        device.kill();
    mail.stop();
    return code;
}
