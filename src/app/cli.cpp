#include "app/cli.h"

#include "app/commandline.h"
#include "core/reports.h"
#include "core/session.h"
#include "device/connect.h"
#include "device/portscan.h"
#include "platform/secretstore.h"

#include <QCommandLineParser>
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

private:
    QTextStream &m_out;
};

// A terminal shows no progress bar and runs no window; the results are
// printed from what the flows return.
class Terminal : public StatusReport, public ProgressReport, public Pump {
public:
    void setStatus(const QString &) override {}
    void showProgress(qint64, qint64) override {}
    void pump() override {}
    bool closing() const override { return false; }
};

class SilentConnectReport : public ConnectReport {
public:
    void setConnectEnabled(bool) override {}
    void showSerialNumber(const QString &) override {}
    void showConnected(const DeviceIdentity &) override {}
    void startUpdateBlink() override {}
};

int usageError(QTextStream &err, const QString &why = {})
{
    if (!why.isEmpty())
        err << why << Qt::endl;
    err << kUsage;
    return kExitUsage;
}

AppSettings loadSessionSettings(const CommonOptions &options, QTextStream &err)
{
    const SettingsLoad load = loadSettings(settingsFilePath(options));
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        err << warning << Qt::endl;
    return load.settings;
}

int scan(Session &session, QTextStream &out, QTextStream &err)
{
    PrintedPortList list(out);
    Terminal terminal;
    const PortScanResult result = scanPorts(session.devicePort, session.List3, list, terminal, terminal);
    const QString hint = accessHint(result);
    if (!hint.isEmpty())
        err << hint << Qt::endl;
    return kExitOk;
}

// COM 1 to 99 from the text of `--port`.
std::optional<int> comNumber(const QString &text)
{
    bool ok = false;
    const int com = text.toInt(&ok);
    if (!ok || com < kFirstComPort || com > kLastComPort)
        return std::nullopt;
    return com;
}

int connectDevice(Session &session, int com, QTextStream &out, QTextStream &err)
{
    Terminal terminal;
    SilentConnectReport report;
    const ConnectResult result = ConnectFlow(session, terminal, report).run(com);
    switch (result.outcome) {
    case ConnectResult::Outcome::Connected:
        break;
    case ConnectResult::Outcome::Rejected:
        err << QStringLiteral("Abgelehnt: ") << result.rejectReason << Qt::endl;
        return kExitFailed;
    default:
        err << result.lastStatus << Qt::endl;
        if (!result.portError.isEmpty())
            err << result.portError << Qt::endl;
        return kExitFailed;
    }
    const HiddenFields &fields = session.fields;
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

int storeSecret(const QString &name, QTextStream &out, QTextStream &err)
{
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
    QCommandLineParser parser;
    const CommonOptionNames common = addCommonOptions(parser);
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("COM-Nummer"), QStringLiteral("N"));
    parser.addOption(portOption);
    if (!parser.parse(argumentsWithProgram))
        return usageError(err, parser.errorText());
    const CommonOptions options = commonOptionsOf(parser, common);
    if (!options.error.isEmpty())
        return usageError(err, options.error);

    const QStringList &args = options.arguments;
    const QString command = args.value(0);
    // Each subcommand takes its own words and options and no others.
    const bool portGiven = parser.isSet(portOption);
    if (parser.values(portOption).size() > 1)
        return usageError(err, QStringLiteral("--port nur einmal angeben."));
    if (command == QLatin1String("scan") && args.size() == 1 && !portGiven) {
        Session session(loadSessionSettings(options, err), programDirectory(options));
        return scan(session, out, err);
    }
    if (command == QLatin1String("connect") && args.size() == 1) {
        const std::optional<int> com = comNumber(parser.value(portOption));
        if (!com)
            return usageError(err, QStringLiteral("connect braucht --port N (1 bis 99)."));
        Session session(loadSessionSettings(options, err), programDirectory(options));
        return connectDevice(session, *com, out, err);
    }
    if (command == QLatin1String("secret") && args.size() == 3 && args.at(1) == QLatin1String("set") && !portGiven)
        return storeSecret(args.at(2), out, err);
    return usageError(err);
}
