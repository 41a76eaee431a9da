#include "cli/cli.h"

#include "cli/cli_commands.h"
#include "cli/cli_flashall.h"
#include "cli/consolereports.h"
#include "core/commandline.h"
#include "config/configeditor.h"
#include "config/textscrambler.h"
#include "core/reports.h"
#include "core/serialname.h"
#include "core/session.h"
#include "device/configupload.h"
#include "device/connect.h"
#include "device/deviceoperation.h"
#include "device/firmwareupdate.h"
#include "device/portscan.h"
#include "platform/secretstore.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

AppSettings loadSessionSettings(const CommonOptions &options, QTextStream &err)
{
    const SettingsLoad load = loadSettings(settingsFilePath(options));
    if (const QString warning = settingsWarning(options, load); !warning.isEmpty())
        err << warning << Qt::endl;
    return load.settings;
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

// ---------------------------------------------------------------------------
// The options, one table: each is taken only by the subcommands that name it.

struct OptionSpec {
    QString name;
    QString description;
    QString valueName;   // empty: a switch
    // Why the given value is refused, for the options that judge it.
    std::optional<QString> (*refusal)(const QString &name, const QString &value) = nullptr;
    bool needsPort = false;
};

std::optional<QString> bitRefusal(const QString &name, const QString &value)
{
    if (value == QLatin1String("0") || value == QLatin1String("1"))
        return std::nullopt;
    return QStringLiteral("--%1 braucht 0 oder 1.").arg(name);
}

// The number names files as a serial number does.
std::optional<QString> recoveryRefusal(const QString &, const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("--recovery braucht eine Nummer.");
    return serialname::unfitText(value);
}

const QList<OptionSpec> &optionSpecs()
{
    static const QList<OptionSpec> kSpecs = [] {
        QList<OptionSpec> specs{
            {QStringLiteral("port"), QStringLiteral("COM-Nummer"), QStringLiteral("N")},
            {QStringLiteral("yes"), QStringLiteral("jede Frage mit Ja beantworten"), {}},
            {QStringLiteral("recovery"), QStringLiteral("Nummer statt der Seriennummer"), QStringLiteral("NUMMER"),
             recoveryRefusal},
            {QStringLiteral("serial"), QStringLiteral("Seriennummer ohne Verbindung"), QStringLiteral("TEXT")},
            {QStringLiteral("type"), QStringLiteral("Gerätetyp ohne Verbindung"), QStringLiteral("ZAHL")},
            {QStringLiteral("stage"), QStringLiteral("Ausbaustufe ohne Verbindung"), QStringLiteral("ZAHL")},
            {QStringLiteral("upload"), QStringLiteral("nach dem Speichern in das Gerät laden"), {}, nullptr, true},
        };
        for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
            specs.append({QStringLiteral("line%1").arg(line), QStringLiteral("Messwert der Anzeigezeile"),
                          QStringLiteral("NAME")});
        specs.append({QStringLiteral("switch"), QStringLiteral("Schalter"), QStringLiteral("NAME")});
        specs.append({QStringLiteral("speed"), QStringLiteral("Anzeige-Geschwindigkeit"), QStringLiteral("TEXT")});
        specs.append({QStringLiteral("paging"), QStringLiteral("Automatisch umschalten"), QStringLiteral("TEXT")});
        for (int option = 0; option < ConfigEditor::kOptionCount; ++option)
            specs.append(
                {QStringLiteral("option%1").arg(option), QStringLiteral("Option"), QStringLiteral("0|1"), bitRefusal});
        specs.append({QStringLiteral("threshold"), QStringLiteral("Warnschwelle in Volt"), QStringLiteral("TEXT")});
        specs.append({QStringLiteral("connect-id"), QStringLiteral("Connect-ID statt der Seriennummer"), QStringLiteral("ID")});
        specs.append({QStringLiteral("loopback"), QStringLiteral("jede Nachricht des Relay-Servers zurücksenden"), {}});
        specs.append({QStringLiteral("remote"), QStringLiteral("zu Beginn REMOTE ausführen"), {}});
        specs.append({QStringLiteral("report"), QStringLiteral("am Ende den Terminal-Bericht senden"), {}});
        specs.append({QStringLiteral("all"), QStringLiteral("in jedes gefundene Gerät zugleich"), {}});
        specs.append({QStringLiteral("watch"), QStringLiteral("in jedes Gerät, das erscheint, bis Strg+C"), {}});
        return specs;
    }();
    return kSpecs;
}

// Every option in one parser; which subcommand may take which is checked
// against its entry.
struct Options {
    QCommandLineParser parser;
    CommonOptionNames common{addCommonOptions(parser)};

    Options()
    {
        for (const OptionSpec &spec : optionSpecs())
            parser.addOption(QCommandLineOption(spec.name, spec.description, spec.valueName));
    }
    bool isSet(const QString &name) const { return parser.isSet(name); }
    QString value(const QString &name) const { return parser.value(name); }
    std::optional<QString> valueIfSet(const QString &name) const
    {
        return isSet(name) ? std::optional<QString>(value(name)) : std::nullopt;
    }
};

// One well-formed call, as its subcommand's handler gets it.
class Call {
public:
    Call(const Options &given, const CommonOptions &common, QStringList afterWords, std::optional<int> port,
         QTextStream &output, QTextStream &errors)
        : options(given)
        , arguments(std::move(afterWords))
        , com(port)
        , out(output)
        , err(errors)
        , m_common(common)
    {
    }

    // Made on first use, from the settings; a warning about them goes to
    // standard error then.
    Session &session()
    {
        if (!m_session)
            m_session.emplace(loadSessionSettings(m_common, err), programDirectory(m_common));
        return *m_session;
    }

    const Options &options;
    const QStringList arguments;   // those after the subcommand's words
    const std::optional<int> com;  // from --port
    QTextStream &out;
    QTextStream &err;

    // --data-dir and --settings as given, for a run of this program per port.
    QStringList commonArguments() const
    {
        QStringList common;
        if (!m_common.dataDir.isEmpty())
            common << QStringLiteral("--data-dir") << QFileInfo(m_common.dataDir).absoluteFilePath();
        if (!m_common.settingsFile.isEmpty())
            common << QStringLiteral("--settings") << QFileInfo(m_common.settingsFile).absoluteFilePath();
        return common;
    }

private:
    const CommonOptions &m_common;
    std::optional<Session> m_session;
};

// ---------------------------------------------------------------------------
// The subcommands.

int scan(Call &call)
{
    Session &session = call.session();
    PrintedPortList list(call.out);
    ConsoleReports console(call.out);
    const PortScanResult result = scanPorts(session.devicePort, session.List3, list, console, console);
    const QString hint = accessHint(result);
    if (!hint.isEmpty())
        call.err << hint << Qt::endl;
    return kExitOk;
}

// The connect on COM `com`; false after its failure was told on `err`.
bool connectQuietly(Session &session, int com, QTextStream &out, QTextStream &err, ConnectResult &result)
{
    ConsoleReports console(out);
    result = ConnectFlow(session, console).run(com);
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

int connectDevice(Call &call)
{
    Session &session = call.session();
    ConnectResult result;
    if (!connectQuietly(session, *call.com, call.out, call.err, result))
        return kExitFailed;
    const HiddenFields &fields = session.fields;
    QTextStream &out = call.out;
    out << "fwupdateser=" << fields.fwupdateser << Qt::endl
        << "btversion=" << fields.btversion << Qt::endl
        << "hwrevision=" << fields.hwrevision << Qt::endl
        << "ECUTYP=" << fields.ECUTYP << Qt::endl
        << "firmwareversion=" << fields.firmwareversion << Qt::endl;
    out << "image=" << QDir::toNativeSeparators(result.imageFile) << Qt::endl;
    out << "update=" << (result.updateAvailable ? "available" : "none") << Qt::endl;
    return kExitOk;
}

int uploadConfig(Call &call)
{
    Session &session = call.session();
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    session.fields.eepromdirect = QFileInfo(call.arguments.at(0)).absoluteFilePath();
    const ConfigUpload::Result result = ConfigUpload(session, operationReports(console)).run(*call.com);
    return result.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

int updateFirmware(Call &call)
{
    Session &session = call.session();
    if (const std::optional<QString> recovery = call.options.valueIfSet(QStringLiteral("recovery"))) {
        session.fields.fwupdateser = *recovery;
    } else {
        ConnectResult connected;
        if (!connectQuietly(session, *call.com, call.out, call.err, connected))
            return kExitFailed;
    }
    ConsoleReports console(call.out, call.options.isSet(QStringLiteral("yes")),
                           ConsoleReports::blockLinesOfStandardOutput());
    const FirmwareUpdate::Result result =
        FirmwareUpdate(session, operationReports(console)).run(*call.com);
    return result.flashed() ? kExitOk : kExitFailed;
}

int flashFile(Call &call)
{
    Session &session = call.session();
    for (const auto &[option, mode] : {std::pair{"all", FlashStationCall::Mode::All},
                                       std::pair{"watch", FlashStationCall::Mode::Watch}}) {
        if (call.options.isSet(QLatin1String(option)))
            return runFlashStation(session, {mode, QFileInfo(call.arguments.at(0)).absoluteFilePath(), call.commonArguments()},
                                   call.out, call.err);
    }
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    const FirmwareUpdate::Result result = FirmwareUpdate(session, operationReports(console))
                                              .flashFile(*call.com, call.arguments.at(0));
    return result.flashed() ? kExitOk : kExitFailed;
}

int catalogueFile(Call &call, bool scramble)
{
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        call.err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    const QString &input = call.arguments.at(0);
    const QString &output = call.arguments.at(1);
    const QString problem = scramble ? scrambleVehicleFile(input, output, key.value)
                                     : unscrambleVehicleFile(input, output, key.value);
    if (!problem.isEmpty()) {
        call.err << problem << Qt::endl;
        return kExitFailed;
    }
    return kExitOk;
}

int storeSecret(Call &call)
{
    const QString &name = call.arguments.at(0);
    if (!SecretStore::isKnown(name)) {
        const QString known = SecretStore::names().join(QStringLiteral(", "));
        call.err << QStringLiteral("Unbekannte Einstellung %1 (bekannt: %2).").arg(name, known) << Qt::endl;
        return kExitUsage;
    }
    QTextStream in(stdin);
    QString value = in.readLine();
    if (value.isEmpty()) {
        call.err << QStringLiteral("Kein Wert auf der Standardeingabe.") << Qt::endl;
        return kExitFailed;
    }
    const SecretResult stored = SecretStore().write(name, value);
    value.fill(QLatin1Char(' '));
    if (!stored.ok) {
        call.err << stored.errorText << Qt::endl;
        return kExitFailed;
    }
    call.out << QStringLiteral("%1 gespeichert").arg(name) << Qt::endl;
    return kExitOk;
}

// The identity the configuration is opened with: a connect on the port, or
// the texts given offline. False after the failure was told on `err`.
bool configIdentity(Call &call)
{
    Session &session = call.session();
    if (call.com) {
        ConnectResult connected;
        return connectQuietly(session, *call.com, call.out, call.err, connected);
    }
    session.fields.fwupdateser = call.options.value(QStringLiteral("serial"));
    session.fields.ECUTYP = call.options.value(QStringLiteral("type"));
    session.fields.btversion = call.options.value(QStringLiteral("stage"));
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

int configure(Call &call, bool save)
{
    Session &session = call.session();
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        call.err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!configIdentity(call))
        return kExitFailed;
    ConfigEditor editor(session, key.value, QLocale());
    const ConfigState &state = editor.open();
    for (const QString &message : state.messages)
        call.err << message << Qt::endl;
    if (!save) {
        printConfig(state, call.out);
        return kExitOk;
    }
    ConfigEditResult result = applyChoices(editor, call.options);
    if (result.ok)
        result = editor.save();
    if (!result.ok) {
        call.err << result.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!call.options.isSet(QStringLiteral("upload")))
        return kExitOk;
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    const ConfigUpload::Result upload = ConfigUpload(session, operationReports(console)).run(*call.com);
    return upload.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

int tunnel(Call &call)
{
    return runTunnelCommand(call.session(), *call.com, call.options.valueIfSet(QStringLiteral("connect-id")),
                            call.options.isSet(QStringLiteral("loopback")), call.out, call.err);
}

int terminal(Call &call)
{
    TerminalCommandOptions options;
    options.serial = call.options.valueIfSet(QStringLiteral("serial"));
    options.remote = call.options.isSet(QStringLiteral("remote"));
    options.report = call.options.isSet(QStringLiteral("report"));
    return runTerminalCommand(call.session(), *call.com, options, call.out, call.err);
}

// ---------------------------------------------------------------------------
// The table of subcommands, from which the calls are checked and the usage
// text is made.

enum class PortUse {
    None,
    Required,
    // --port N, or the identity offline: --serial S --type T --stage B
    OrOffline,
    // exactly one of --port N, --all and --watch
    OrStation,
};

struct Subcommand {
    QStringList words;
    int arguments = 0;              // after the words
    PortUse port = PortUse::None;
    QStringList options;            // the others it takes, besides --port
    int (*run)(Call &) = nullptr;
    // Usage: what follows the words, its further lines aligned under the
    // first; and the description, empty when it shares the next entry's.
    QString synopsis;
    QString description;
};

const QList<Subcommand> &subcommands()
{
    static const QStringList kConfigChoices{"line1", "line2", "line3", "line4", "line5", "line6", "switch", "speed",
                                            "paging", "option0", "option1", "option2", "threshold"};
    static const QList<Subcommand> kSubcommands{
        {{"scan"}, 0, PortUse::None, {}, scan, {}, QStringLiteral("COM 1 bis 99 absuchen und die Portliste ausgeben")},
        {{"connect"}, 0, PortUse::Required, {}, connectDevice, QStringLiteral("--port N"),
         QStringLiteral("mit dem Gerät an COM N verbinden und seine Kennung ausgeben")},
        {{"upload-config"}, 1, PortUse::Required, {}, uploadConfig, QStringLiteral("--port N DATEI"),
         QStringLiteral("DATEI als Konfiguration in das Gerät an COM N laden")},
        {{"firmware-update"}, 0, PortUse::Required, {"yes", "recovery"}, updateFirmware,
         QStringLiteral("--port N [--yes] [--recovery NUMMER]"),
         QStringLiteral("verbinden (oder NUMMER statt der Seriennummer) und die Firmware erneuern;\n"
                        "--yes beantwortet jede Frage mit Ja, sonst Nein")},
        {{"flash"}, 1, PortUse::OrStation, {"all", "watch"}, flashFile, QStringLiteral("(--port N | --all | --watch) DATEI"),
         QStringLiteral("DATEI als Firmware in das Gerät an COM N laden;\n"
                        "--all: in jedes gefundene Gerät zugleich, --watch: in jedes, das erscheint")},
        {{"catalogue", "scramble"}, 2, PortUse::None, {}, [](Call &call) { return catalogueFile(call, true); },
         QStringLiteral("EIN AUS"), {}},
        {{"catalogue", "unscramble"}, 2, PortUse::None, {}, [](Call &call) { return catalogueFile(call, false); },
         QStringLiteral("EIN AUS"), QStringLiteral("Fahrzeugdatei mit CatalogueKey verschlüsseln bzw. entschlüsseln")},
        {{"config", "show"}, 0, PortUse::OrOffline, {"serial", "type", "stage"},
         [](Call &call) { return configure(call, false); },
         QStringLiteral("(--port N | --serial S --type T --stage B)"),
         QStringLiteral("die Display-Konfiguration ausgeben, wie das Fenster sie zeigt")},
        {{"config", "save"}, 0, PortUse::OrOffline, QStringList{"serial", "type", "stage", "upload"} + kConfigChoices,
         [](Call &call) { return configure(call, true); },
         QStringLiteral("(--port N | --serial S --type T --stage B) [--line1 NAME] ... [--line6 NAME]\n"
                        "[--switch NAME] [--speed TEXT] [--paging TEXT] [--option0 0|1] ... [--option2 0|1]\n"
                        "[--threshold TEXT] [--upload]"),
         QStringLiteral("die Display-Konfiguration ändern und speichern (mit --upload und --port: laden)")},
        {{"secret", "set"}, 1, PortUse::None, {}, storeSecret, QStringLiteral("NAME"),
         QStringLiteral("Passwort-Einstellung (MailPassword, CatalogueKey) von der Standardeingabe speichern")},
        {{"tunnel"}, 0, PortUse::Required, {"connect-id", "loopback"}, tunnel,
         QStringLiteral("--port N [--connect-id ID] [--loopback]"),
         QStringLiteral("CAN-Bus-Tunnel zwischen dem Gerät an COM N und dem Relay-Server")},
        {{"terminal"}, 0, PortUse::Required, {"serial", "remote", "report"}, terminal,
         QStringLiteral("--port N [--serial S] [--remote] [--report]"),
         QStringLiteral("Terminal zum Gerät an COM N über Standardein- und -ausgabe")},
    };
    return kSubcommands;
}

QString usageText()
{
    // A description starts in this column, beside a synopsis short enough
    // to leave a space before it, else on the line below.
    constexpr int kDescriptionColumn = 23;
    const QString indent(kDescriptionColumn, QLatin1Char(' '));
    QString text = QStringLiteral("Aufruf: zelkorva-cli [--data-dir DIR] [--settings DATEI] BEFEHL\n");
    for (const Subcommand &subcommand : subcommands()) {
        const QString words = QStringLiteral("  ") + subcommand.words.join(QLatin1Char(' '));
        QStringList lines = subcommand.synopsis.split(QLatin1Char('\n'));
        lines.first() = subcommand.synopsis.isEmpty() ? words : words + QLatin1Char(' ') + lines.first();
        for (qsizetype i = 1; i < lines.size(); ++i)
            lines[i] = QString(words.size() + 1, QLatin1Char(' ')) + lines[i];
        QStringList description;
        if (!subcommand.description.isEmpty())
            description = subcommand.description.split(QLatin1Char('\n'));
        if (!description.isEmpty() && lines.size() == 1 && lines.first().size() < kDescriptionColumn)
            lines.first() = lines.first().leftJustified(kDescriptionColumn) + description.takeFirst();
        for (const QString &line : std::as_const(description))
            lines.append(indent + line);
        text += lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return text;
}

int usageError(QTextStream &err, const QString &why = {})
{
    if (!why.isEmpty())
        err << why << Qt::endl;
    err << usageText();
    return kExitUsage;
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

// Why the options of a call to `subcommand` are malformed; nothing when they
// are well formed, and then `com` holds the port's number, if one was given.
std::optional<QString> optionsRefusal(const Subcommand &subcommand, const Options &options, std::optional<int> &com)
{
    const QString command = subcommand.words.join(QLatin1Char(' '));
    const QList<OptionSpec> &specs = optionSpecs();
    for (const OptionSpec &spec : specs) {
        const bool taken = spec.name == QLatin1String("port") ? subcommand.port != PortUse::None
                                                              : subcommand.options.contains(spec.name);
        if (options.isSet(spec.name) && !taken)
            return QStringLiteral("%1 kennt --%2 nicht.").arg(command, spec.name);
    }

    if (subcommand.port == PortUse::OrStation) {
        const QStringList ways{QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("watch")};
        if (std::count_if(ways.cbegin(), ways.cend(), [&](const QString &name) { return options.isSet(name); }) != 1)
            return QStringLiteral("%1 braucht genau eines von --port N, --all und --watch.").arg(command);
    }
    if (options.isSet(QStringLiteral("port"))) {
        com = comNumber(options.value(QStringLiteral("port")));
        if (!com)
            return QStringLiteral("--port braucht eine COM-Nummer von 1 bis 99.");
    } else if (subcommand.port == PortUse::Required) {
        return QStringLiteral("%1 braucht --port N (1 bis 99).").arg(command);
    }
    bool offline = false;
    if (subcommand.port == PortUse::OrOffline) {
        const QStringList identity{QStringLiteral("serial"), QStringLiteral("type"), QStringLiteral("stage")};
        const qsizetype given =
            std::count_if(identity.cbegin(), identity.cend(), [&](const QString &name) { return options.isSet(name); });
        offline = given == identity.size();
        if (com.has_value() == (given > 0) || (given > 0 && !offline))
            return QStringLiteral("%1 braucht --port N oder --serial, --type und --stage.").arg(command);
    }
    for (const OptionSpec &spec : specs) {
        if (spec.needsPort && options.isSet(spec.name) && !com)
            return QStringLiteral("--%1 braucht --port N.").arg(spec.name);
    }
    // The offline serial number names the configuration's files.
    if (offline) {
        if (std::optional<QString> why = serialname::unfitText(options.value(QStringLiteral("serial"))))
            return why;
    }
    for (const OptionSpec &spec : specs) {
        if (!spec.refusal || !options.isSet(spec.name))
            continue;
        if (std::optional<QString> why = spec.refusal(spec.name, options.value(spec.name)))
            return why;
    }
    return std::nullopt;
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
    for (const OptionSpec &spec : optionSpecs()) {
        if (parser.values(spec.name).size() > 1)
            return usageError(err, QStringLiteral("--%1 nur einmal angeben.").arg(spec.name));
    }

    const Subcommand *subcommand = subcommandOf(common.arguments);
    if (!subcommand)
        return usageError(err);
    std::optional<int> com;
    if (const std::optional<QString> why = optionsRefusal(*subcommand, options, com))
        return usageError(err, *why);
    Call call(options, common, common.arguments.mid(subcommand->words.size()), com, out, err);
    return subcommand->run(call);
}
