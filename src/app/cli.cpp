#include "app/cli.h"

#include "app/commandline.h"
#include "app/hiddenfields.h"
#include "app/settings.h"
#include "device/connect.h"
#include "device/portscan.h"
#include "platform/secretstore.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Aufruf: zelkorva-cli [--data-dir DIR] [--settings DATEI] BEFEHL\n"
    "  scan                 COM 1 bis 99 absuchen und die Portliste ausgeben\n"
    "  connect --port N     mit dem Gerät an COM N verbinden und seine Kennung ausgeben\n"
    "  secret set NAME      Passwort-Einstellung (MailPassword, CatalogueKey) von der Standardeingabe speichern\n";

// Prints the port list as the window fills it, line by line.
class PrintedPortList : public PortListReport {
public:
    explicit PrintedPortList(QTextStream &out)
        : m_out(out)
    {
    }
    void clearPortList() override {}
    void addPortLine(const QString &line) override { m_out << line << Qt::endl; }
    void selectPortLine(int) override {}
    void scanning(int, int) override {}
    void yieldToEvents() override {}

private:
    QTextStream &m_out;
};

// The connect's window effects have no place on a terminal; its outcome is
// printed from the result.
class SilentConnectReport : public ConnectReport {
public:
    void setStatus(const QString &) override {}
    void setConnectEnabled(bool) override {}
    void showSerialNumber(const QString &) override {}
    void showConnected(const DeviceIdentity &) override {}
    void startUpdateBlink() override {}
};

struct Session {
    CommonOptions options;
    AppSettings settings;
};

Session openSession(const CommonOptions &options, QTextStream &err)
{
    Session session{options, {}};
    const SettingsLoad load = loadSettings(settingsFilePath(options));
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        err << warning << Qt::endl;
    session.settings = load.settings;
    return session;
}

int scan(const Session &session, QTextStream &out, QTextStream &err)
{
    SerialPort port(serialPortOptions(session.settings));
    QStringList comNumbers;
    PrintedPortList list(out);
    const PortScanResult result = scanPorts(port, comNumbers, list);
    const QString hint = accessHint(result);
    if (!hint.isEmpty())
        err << hint << Qt::endl;
    return kExitOk;
}

// The value of `--port N` (also `--port=N`) among `args`, COM 1 to 99.
std::optional<int> portOption(const QStringList &args)
{
    QString value;
    if (args.size() == 2 && args.at(1).startsWith(QLatin1String("--port=")))
        value = args.at(1).mid(7);
    else if (args.size() == 3 && args.at(1) == QLatin1String("--port"))
        value = args.at(2);
    bool ok = false;
    const int com = value.toInt(&ok);
    if (!ok || com < kFirstComPort || com > kLastComPort)
        return std::nullopt;
    return com;
}

int connectDevice(const Session &session, int com, QTextStream &out, QTextStream &err)
{
    const SerialPortOptions portOptions = serialPortOptions(session.settings);
    SerialPort devicePort(portOptions);
    SerialPort terminalPort(portOptions);
    WebDownload web(webDownloadOptions(session.settings));
    MainState state;
    state.List3 = QStringList{QString::number(com)};
    ConnectFlow flow(devicePort, terminalPort, state, web, session.settings, programDirectory(session.options));
    SilentConnectReport report;
    const ConnectResult result = flow.run(0, report);
    switch (result.outcome) {
    case ConnectResult::Outcome::Connected:
        break;
    case ConnectResult::Outcome::Rejected:
        err << QStringLiteral("Abgelehnt: ") << result.rejectReason << Qt::endl;
        return kExitFailed;
    default:
        err << result.lastStatus << Qt::endl;
        return kExitFailed;
    }
    const HiddenFields &fields = state.fields;
    out << "fwupdateser=" << fields.fwupdateser << Qt::endl
        << "btversion=" << fields.btversion << Qt::endl
        << "hwrevision=" << fields.hwrevision << Qt::endl
        << "ECUTYP=" << fields.ECUTYP << Qt::endl
        << "firmwareversion=" << fields.firmwareversion << Qt::endl;
    if (result.imageStored)
        out << "image=" << QDir::toNativeSeparators(result.imageFile) << Qt::endl;
    else
        err << result.lastStatus << Qt::endl;
    out << "update=" << (result.updateAvailable ? "available" : "none") << Qt::endl;
    return kExitOk;
}

int secret(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 3 || args.at(1) != QLatin1String("set")) {
        err << kUsage;
        return kExitUsage;
    }
    const QString &name = args.at(2);
    if (!SecretStore::isKnown(name)) {
        err << QStringLiteral("Unbekannte Einstellung %1 (bekannt: %2).").arg(name, SecretStore::names().join(QStringLiteral(", "))) << Qt::endl;
        return kExitUsage;
    }
    QTextStream in(stdin);
    QString value = in.readLine();
    if (value.isEmpty()) {
        err << QStringLiteral("Kein Wert auf der Standardeingabe.") << Qt::endl;
        return kExitFailed;
    }
    const SecretResult stored = SecretStore().write(name, value);
    value.fill(QLatin1Char(' '));
    if (!stored.ok) {
        err << stored.errorText << Qt::endl;
        return kExitFailed;
    }
    out << QStringLiteral("%1 gespeichert").arg(name) << Qt::endl;
    return kExitOk;
}

} // namespace

int runCommandLine(const QStringList &argumentsWithProgram, QTextStream &out, QTextStream &err)
{
    const CommonOptions options = parseCommonOptions(argumentsWithProgram);
    if (!options.error.isEmpty()) {
        err << options.error << Qt::endl << kUsage;
        return kExitUsage;
    }
    const QStringList &args = options.arguments;
    if (args.isEmpty()) {
        err << kUsage;
        return kExitUsage;
    }
    const QString &command = args.first();
    if (command == QLatin1String("scan") && args.size() == 1)
        return scan(openSession(options, err), out, err);
    if (command == QLatin1String("connect")) {
        const std::optional<int> com = portOption(args);
        if (!com) {
            err << QStringLiteral("connect braucht --port N (1 bis 99).") << Qt::endl << kUsage;
            return kExitUsage;
        }
        return connectDevice(openSession(options, err), *com, out, err);
    }
    if (command == QLatin1String("secret"))
        return secret(args, out, err);
    err << kUsage;
    return kExitUsage;
}
