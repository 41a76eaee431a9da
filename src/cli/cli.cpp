#include "cli/cli.h"

#include "cli/cli_commands.h"
#include "core/commandline.h"
#include "config/configeditor.h"
#include "config/textscrambler.h"
#include "core/reports.h"
#include "core/serialname.h"
#include "core/session.h"
#include "device/configupload.h"
#include "device/connect.h"
#include "device/firmwareupdate.h"
#include "device/portscan.h"
#include "platform/secretstore.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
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
    "  upload-config --port N DATEI\n"
    "                       DATEI als Konfiguration in das Gerät an COM N laden\n"
    "  firmware-update --port N [--yes] [--recovery NUMMER]\n"
    "                       verbinden (oder NUMMER statt der Seriennummer) und die Firmware erneuern;\n"
    "                       --yes beantwortet jede Frage mit Ja, sonst Nein\n"
    "  flash --port N DATEI DATEI als Firmware in das Gerät an COM N laden\n"
    "  catalogue scramble EIN AUS\n"
    "  catalogue unscramble EIN AUS\n"
    "                       Fahrzeugdatei mit CatalogueKey verschlüsseln bzw. entschlüsseln\n"
    "  config show (--port N | --serial S --type T --stage B)\n"
    "                       die Display-Konfiguration ausgeben, wie das Fenster sie zeigt\n"
    "  config save (--port N | --serial S --type T --stage B) [--line1 NAME] ... [--line6 NAME]\n"
    "              [--switch NAME] [--speed TEXT] [--paging TEXT] [--option0 0|1] ... [--option2 0|1]\n"
    "              [--threshold TEXT] [--upload]\n"
    "                       die Display-Konfiguration ändern und speichern (mit --upload und --port: laden)\n"
    "  secret set NAME      Passwort-Einstellung (MailPassword, CatalogueKey) von der Standardeingabe speichern\n"
    "  tunnel --port N [--connect-id ID] [--loopback]\n"
    "                       CAN-Bus-Tunnel zwischen dem Gerät an COM N und dem Relay-Server\n"
    "  terminal --port N [--serial S] [--remote] [--report]\n"
    "                       Terminal zum Gerät an COM N über Standardein- und -ausgabe\n";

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

// A terminal shows no progress bar and runs no window; it prints the event
// list line by line and every question as "title: text", answered from
// the flags. The results are printed from what the flows return.
class Terminal : public StatusReport,
                 public EventLog,
                 public Questions,
                 public ProgressReport,
                 public Pump,
                 public MainWindowControl {
public:
    explicit Terminal(QTextStream &out, bool yes = false)
        : m_out(out)
        , m_yes(yes)
    {
    }

    void setStatus(const QString &) override {}
    void Add_Item(const QString &text) override { m_out << text << Qt::endl; }
    bool askYesNo(const QString &title, const QString &text) override
    {
        showMessage(title, text);
        return m_yes;
    }
    void showMessage(const QString &title, const QString &text) override { m_out << title << ": " << text << Qt::endl; }
    std::optional<QString> askText(const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> chooseOpenFile() override { return std::nullopt; }
    void showProgress(qint64, qint64) override {}
    void pump() override {}
    bool closing() const override { return false; }
    void setWindowEnabled(bool) override {}
    void closeMainWindow() override {}

    DeviceOperationReports reports() { return DeviceOperationReports{*this, *this, *this, *this, *this, *this}; }

private:
    QTextStream &m_out;
    bool m_yes;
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
    Terminal terminal(out);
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

// The connect on COM `com`; false after its failure was told on `err`.
bool connectQuietly(Session &session, int com, QTextStream &out, QTextStream &err, ConnectResult &result)
{
    Terminal terminal(out);
    result = ConnectFlow(session, terminal).run(com);
    switch (result.outcome) {
    case ConnectResult::Outcome::Connected:
        // Without its image file every later step would work from an old one.
        if (!result.imageStored) {
            err << result.lastStatus << Qt::endl;
            return false;
        }
        return true;
    case ConnectResult::Outcome::Rejected:
        err << QStringLiteral("Abgelehnt: ") << result.rejectReason << Qt::endl;
        return false;
    default:
        err << result.lastStatus << Qt::endl;
        if (!result.portError.isEmpty())
            err << result.portError << Qt::endl;
        return false;
    }
}

int connectDevice(Session &session, int com, QTextStream &out, QTextStream &err)
{
    ConnectResult result;
    if (!connectQuietly(session, com, out, err, result))
        return kExitFailed;
    const HiddenFields &fields = session.fields;
    out << "fwupdateser=" << fields.fwupdateser << Qt::endl
        << "btversion=" << fields.btversion << Qt::endl
        << "hwrevision=" << fields.hwrevision << Qt::endl
        << "ECUTYP=" << fields.ECUTYP << Qt::endl
        << "firmwareversion=" << fields.firmwareversion << Qt::endl;
    out << "image=" << QDir::toNativeSeparators(result.imageFile) << Qt::endl;
    out << "update=" << (result.updateAvailable ? "available" : "none") << Qt::endl;
    return kExitOk;
}

int uploadConfig(Session &session, int com, const QString &file, QTextStream &out)
{
    Terminal terminal(out);
    session.fields.eepromdirect = QFileInfo(file).absoluteFilePath();
    const ConfigUpload::Result result = ConfigUpload(session, terminal.reports()).run(com);
    return result.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

int updateFirmware(Session &session, int com, bool yes, const std::optional<QString> &recovery, QTextStream &out,
                   QTextStream &err)
{
    if (recovery) {
        session.fields.fwupdateser = *recovery;
    } else {
        ConnectResult connected;
        if (!connectQuietly(session, com, out, err, connected))
            return kExitFailed;
    }
    Terminal terminal(out, yes);
    const FirmwareUpdate::Result result = FirmwareUpdate(session, terminal.reports()).run(com);
    return result.flashed() ? kExitOk : kExitFailed;
}

int flashFile(Session &session, int com, const QString &file, QTextStream &out)
{
    Terminal terminal(out);
    const FirmwareUpdate::Result result = FirmwareUpdate(session, terminal.reports()).flashFile(com, file);
    return result.flashed() ? kExitOk : kExitFailed;
}

int catalogueFile(const QString &direction, const QString &input, const QString &output, QTextStream &err)
{
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    const QString problem = direction == QLatin1String("scramble") ? scrambleVehicleFile(input, output, key.value)
                                                                   : unscrambleVehicleFile(input, output, key.value);
    if (!problem.isEmpty()) {
        err << problem << Qt::endl;
        return kExitFailed;
    }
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

enum class PortUse { None, Required, Either };

// A subcommand: its leading words, how many arguments follow them, and the
// options it takes. Every other option is a malformed call.
struct Subcommand {
    QStringList words;
    int arguments = 0;
    PortUse port = PortUse::None;
    QStringList options;   // names besides --port
};

const QList<Subcommand> &subcommands()
{
    static const QStringList kConfigChoices{"line1", "line2", "line3", "line4", "line5", "line6", "switch", "speed",
                                            "paging", "option0", "option1", "option2", "threshold"};
    static const QList<Subcommand> kSubcommands{
        {{"scan"}, 0, PortUse::None, {}},
        {{"connect"}, 0, PortUse::Required, {}},
        {{"upload-config"}, 1, PortUse::Required, {}},
        {{"firmware-update"}, 0, PortUse::Required, {"yes", "recovery"}},
        {{"flash"}, 1, PortUse::Required, {}},
        {{"config", "show"}, 0, PortUse::Either, {"serial", "type", "stage"}},
        {{"config", "save"}, 0, PortUse::Either, QStringList{"serial", "type", "stage", "upload"} + kConfigChoices},
        {{"catalogue", "scramble"}, 2, PortUse::None, {}},
        {{"catalogue", "unscramble"}, 2, PortUse::None, {}},
        {{"secret", "set"}, 1, PortUse::None, {}},
        {{"tunnel"}, 0, PortUse::Required, {"connect-id", "loopback"}},
        {{"terminal"}, 0, PortUse::Required, {"serial", "remote", "report"}},
    };
    return kSubcommands;
}

const Subcommand *subcommandOf(const QStringList &args)
{
    for (const Subcommand &subcommand : subcommands()) {
        if (args.mid(0, subcommand.words.size()) == subcommand.words
            && args.size() == subcommand.words.size() + subcommand.arguments)
            return &subcommand;
    }
    return nullptr;
}

// The command-line options of every subcommand, in one parser.
struct Options {
    QCommandLineParser parser;
    CommonOptionNames common{addCommonOptions(parser)};
    QList<QCommandLineOption> own;

    Options()
    {
        const auto add = [this](const QString &name, const QString &description, const QString &value = {}) {
            own << QCommandLineOption(name, description, value);
            parser.addOption(own.last());
        };
        add(QStringLiteral("port"), QStringLiteral("COM-Nummer"), QStringLiteral("N"));
        add(QStringLiteral("yes"), QStringLiteral("jede Frage mit Ja beantworten"));
        add(QStringLiteral("recovery"), QStringLiteral("Nummer statt der Seriennummer"), QStringLiteral("NUMMER"));
        add(QStringLiteral("serial"), QStringLiteral("Seriennummer ohne Verbindung"), QStringLiteral("TEXT"));
        add(QStringLiteral("type"), QStringLiteral("Gerätetyp ohne Verbindung"), QStringLiteral("ZAHL"));
        add(QStringLiteral("stage"), QStringLiteral("Ausbaustufe ohne Verbindung"), QStringLiteral("ZAHL"));
        add(QStringLiteral("upload"), QStringLiteral("nach dem Speichern in das Gerät laden"));
        for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
            add(QStringLiteral("line%1").arg(line), QStringLiteral("Messwert der Anzeigezeile"), QStringLiteral("NAME"));
        add(QStringLiteral("switch"), QStringLiteral("Schalter"), QStringLiteral("NAME"));
        add(QStringLiteral("speed"), QStringLiteral("Anzeige-Geschwindigkeit"), QStringLiteral("TEXT"));
        add(QStringLiteral("paging"), QStringLiteral("Automatisch umschalten"), QStringLiteral("TEXT"));
        for (int option = 0; option < ConfigEditor::kOptionCount; ++option)
            add(QStringLiteral("option%1").arg(option), QStringLiteral("Option"), QStringLiteral("0|1"));
        add(QStringLiteral("threshold"), QStringLiteral("Warnschwelle in Volt"), QStringLiteral("TEXT"));
        add(QStringLiteral("connect-id"), QStringLiteral("Connect-ID statt der Seriennummer"), QStringLiteral("ID"));
        add(QStringLiteral("loopback"), QStringLiteral("jede Nachricht des Relay-Servers zurücksenden"));
        add(QStringLiteral("remote"), QStringLiteral("zu Beginn REMOTE ausführen"));
        add(QStringLiteral("report"), QStringLiteral("am Ende den Terminal-Bericht senden"));
    }
    bool isSet(const QString &name) const { return parser.isSet(name); }
    QString value(const QString &name) const { return parser.value(name); }
};

// The identity the configuration is opened with: a connect on COM `com`,
// or the texts given offline. False after the failure was told on `err`.
bool configIdentity(Session &session, const Options &options, std::optional<int> com, QTextStream &out, QTextStream &err)
{
    if (com) {
        ConnectResult connected;
        return connectQuietly(session, *com, out, err, connected);
    }
    session.fields.fwupdateser = options.value(QStringLiteral("serial"));
    session.fields.ECUTYP = options.value(QStringLiteral("type"));
    session.fields.btversion = options.value(QStringLiteral("stage"));
    return true;
}

QString selectedText(const ConfigListState &list)
{
    return list.selected ? list.entries.value(*list.selected) : QString();
}

void printConfig(const ConfigState &state, QTextStream &out)
{
    out << "vehicle=" << (state.vehicle ? state.vehicleNames.value(*state.vehicle) : QString()) << Qt::endl;
    for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
        out << "line" << line << '=' << selectedText(state.lists.at(line - 1)) << Qt::endl;
    out << "switch=" << selectedText(state.lists.at(ConfigEditor::kSwitchList)) << Qt::endl
        << "speed=" << selectedText(state.lists.at(ConfigEditor::kSpeedList)) << Qt::endl
        << "paging=" << selectedText(state.lists.at(ConfigEditor::kPagingList)) << Qt::endl;
    for (int option = 0; option < ConfigEditor::kOptionCount; ++option)
        out << "option" << option << '=' << (state.options.at(option).checked ? 1 : 0) << Qt::endl;
    out << "threshold=" << state.threshold << Qt::endl << "restricted=" << (state.restricted ? 1 : 0) << Qt::endl;
}

// The user's choices from the options, in the window's order; the first
// refusal ends it.
ConfigEditResult applyChoices(ConfigEditor &editor, const Options &options)
{
    const auto byName = [&](int list, const QString &option) -> ConfigEditResult {
        if (!options.isSet(option))
            return {true, {}, {}};
        return editor.selectByName(list, options.value(option));
    };
    QList<std::pair<int, QString>> lists;
    for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
        lists.append({line - 1, QStringLiteral("line%1").arg(line)});
    lists.append({ConfigEditor::kSwitchList, QStringLiteral("switch")});
    lists.append({ConfigEditor::kSpeedList, QStringLiteral("speed")});
    lists.append({ConfigEditor::kPagingList, QStringLiteral("paging")});
    for (const auto &[list, option] : lists) {
        if (const ConfigEditResult result = byName(list, option); !result.ok)
            return result;
    }
    for (int option = 0; option < ConfigEditor::kOptionCount; ++option) {
        const QString name = QStringLiteral("option%1").arg(option);
        if (!options.isSet(name))
            continue;
        if (const ConfigEditResult result = editor.setOption(option, options.value(name) == QLatin1String("1")); !result.ok)
            return result;
    }
    if (options.isSet(QStringLiteral("threshold")))
        return editor.setThreshold(options.value(QStringLiteral("threshold")));
    return {true, {}, {}};
}

int configure(Session &session, const Options &options, bool save, std::optional<int> com, QTextStream &out,
              QTextStream &err)
{
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!configIdentity(session, options, com, out, err))
        return kExitFailed;
    ConfigEditor editor(session, key.value, QLocale());
    const ConfigState &state = editor.open();
    for (const QString &message : state.messages)
        err << message << Qt::endl;
    if (!save) {
        printConfig(state, out);
        return kExitOk;
    }
    ConfigEditResult result = applyChoices(editor, options);
    if (result.ok)
        result = editor.save();
    if (!result.ok) {
        err << result.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!options.isSet(QStringLiteral("upload")))
        return kExitOk;
    Terminal terminal(out);
    const ConfigUpload::Result upload = ConfigUpload(session, terminal.reports()).run(*com);
    return upload.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

} // namespace

bool connectForCommand(Session &session, int com, QTextStream &out, QTextStream &err)
{
    ConnectResult result;
    return connectQuietly(session, com, out, err, result);
}

int runCommandLine(const QStringList &argumentsWithProgram, QTextStream &out, QTextStream &err)
{
    Options options;
    QCommandLineParser &parser = options.parser;
    if (!parser.parse(argumentsWithProgram))
        return usageError(err, parser.errorText());
    const CommonOptions common = commonOptionsOf(parser, options.common);
    if (!common.error.isEmpty())
        return usageError(err, common.error);
    for (const QCommandLineOption &option : options.own) {
        if (parser.values(option).size() > 1)
            return usageError(err, QStringLiteral("--%1 nur einmal angeben.").arg(option.names().constFirst()));
    }

    const QStringList &args = common.arguments;
    const Subcommand *subcommand = subcommandOf(args);
    if (!subcommand)
        return usageError(err);
    const QString command = subcommand->words.join(QLatin1Char(' '));
    for (const QCommandLineOption &option : options.own) {
        const QString name = option.names().constFirst();
        const bool allowed = (name == QLatin1String("port") && subcommand->port != PortUse::None)
                             || subcommand->options.contains(name);
        if (parser.isSet(option) && !allowed)
            return usageError(err, QStringLiteral("%1 kennt --%2 nicht.").arg(command, name));
    }

    std::optional<int> com;
    if (options.isSet(QStringLiteral("port"))) {
        com = comNumber(options.value(QStringLiteral("port")));
        if (!com)
            return usageError(err, QStringLiteral("--port braucht eine COM-Nummer von 1 bis 99."));
    } else if (subcommand->port == PortUse::Required) {
        return usageError(err, QStringLiteral("%1 braucht --port N (1 bis 99).").arg(command));
    }
    if (subcommand->port == PortUse::Either) {
        const bool offline = options.isSet(QStringLiteral("serial")) && options.isSet(QStringLiteral("type"))
                             && options.isSet(QStringLiteral("stage"));
        const bool anyOffline = options.isSet(QStringLiteral("serial")) || options.isSet(QStringLiteral("type"))
                                || options.isSet(QStringLiteral("stage"));
        if (com.has_value() == anyOffline || (anyOffline && !offline))
            return usageError(err, QStringLiteral("%1 braucht --port N oder --serial, --type und --stage.").arg(command));
        if (options.isSet(QStringLiteral("upload")) && !com)
            return usageError(err, QStringLiteral("--upload braucht --port N."));
        if (offline) {
            if (const std::optional<QString> why = serialname::unfitText(options.value(QStringLiteral("serial"))))
                return usageError(err, *why);
        }
        for (int option = 0; option < ConfigEditor::kOptionCount; ++option) {
            const QString name = QStringLiteral("option%1").arg(option);
            const QString value = options.value(name);
            if (options.isSet(name) && value != QLatin1String("0") && value != QLatin1String("1"))
                return usageError(err, QStringLiteral("--%1 braucht 0 oder 1.").arg(name));
        }
    }
    std::optional<QString> recovery;
    if (options.isSet(QStringLiteral("recovery"))) {
        recovery = options.value(QStringLiteral("recovery"));
        if (recovery->isEmpty())
            return usageError(err, QStringLiteral("--recovery braucht eine Nummer."));
        if (const std::optional<QString> why = serialname::unfitText(*recovery))
            return usageError(err, *why);
    }

    const QStringList arguments = args.mid(subcommand->words.size());
    if (command == QLatin1String("secret set"))
        return storeSecret(arguments.at(0), out, err);
    if (subcommand->words.first() == QLatin1String("catalogue"))
        return catalogueFile(subcommand->words.at(1), arguments.at(0), arguments.at(1), err);

    Session session(loadSessionSettings(common, err), programDirectory(common));
    if (command == QLatin1String("scan"))
        return scan(session, out, err);
    if (command == QLatin1String("connect"))
        return connectDevice(session, *com, out, err);
    if (command == QLatin1String("upload-config"))
        return uploadConfig(session, *com, arguments.at(0), out);
    if (command == QLatin1String("firmware-update"))
        return updateFirmware(session, *com, options.isSet(QStringLiteral("yes")), recovery, out, err);
    if (command == QLatin1String("flash"))
        return flashFile(session, *com, arguments.at(0), out);
    if (command == QLatin1String("tunnel")) {
        std::optional<QString> connectId;
        if (options.isSet(QStringLiteral("connect-id")))
            connectId = options.value(QStringLiteral("connect-id"));
        return runTunnelCommand(session, *com, connectId, options.isSet(QStringLiteral("loopback")), out, err);
    }
    if (command == QLatin1String("terminal")) {
        TerminalCommandOptions terminal;
        if (options.isSet(QStringLiteral("serial")))
            terminal.serial = options.value(QStringLiteral("serial"));
        terminal.remote = options.isSet(QStringLiteral("remote"));
        terminal.report = options.isSet(QStringLiteral("report"));
        return runTerminalCommand(session, *com, terminal, out, err);
    }
    return configure(session, options, command == QLatin1String("config save"), com, out, err);
}
