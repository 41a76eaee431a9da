/*
 * Runs one call of the command-line tool, from its arguments to its exit code. runCommandLine
 * parses the options with a single parser, answers help and version, and checks the call against
 * two tables, optionSpecs and subcommands. Only then does it build a Call, find the port for
 * --device and start the handler named in the table. The Call carries the streams, the port and a
 * Session made on first use, through which the steps of a handler share the device's identity. The
 * usage text and the CliDocs come from the same tables.
 */
#include "cli/cli.h"

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/clidocs.h"
#include "cli/cli_flashall.h"
#include "cli/consolereports.h"
#include "core/commandline.h"
#include "config/configeditor.h"
#include "config/textscrambler.h"
#include "core/reports.h"
#include "core/serialname.h"
#include "core/session.h"
#include "core/toollog.h"
#include "device/configupload.h"
#include "device/connect.h"
#include "device/devicebyserial.h"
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

// Prints the port list as the window fills it, line by line; without a
// stream it keeps the lines to itself.
class PrintedPortList : public PortListReport {
public:
    explicit PrintedPortList(QTextStream *out)
        : m_out(out)
    {
    }
    // Printed lines cannot be taken back and a stream has no selection, so this and selectPortLine
    // do nothing.
    void clearPortList() override {}
    void addPortLine(const QString &line) override
    {
        // Qt::endl also flushes, so a line shows as soon as it is added, even when the output is a
        // pipe.
        if (m_out)
            *m_out << line << Qt::endl;
    }
    void selectPortLine(int) override {}

private:
    QTextStream *m_out;
};

// A settings file that cannot be used costs a warning, not the command: the defaults in
// AppSettings are returned and the caller goes on.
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
    // The whole text must be a number: "12" gives 12, while "COM12" fails in toInt and "0" and
    // "100" fail the range.
    bool ok = false;
    const int com = text.toInt(&ok);
    if (!ok || com < kFirstComPort || com > kLastComPort)
        return std::nullopt;
    return com;
}

// ---------------------------------------------------------------------------
// The options, one table: each is taken only by the subcommands that name it.

struct OptionSpec {
    // Without dashes, as QCommandLineOption and the `options` lists of the subcommands expect it.
    QString name;
    QString description;
    QString valueName;   // empty: a switch
    // Why the given value is refused, for the options that judge it.
    std::optional<QString> (*refusal)(const QString &name, const QString &value) = nullptr;
    // The option is refused unless the call also names a port in one of the ways that have a
    // `portChoice`; optionsRefusal checks this.
    bool needsPort = false;
    // For an option that says which port a call works on: how a refusal
    // names it. Those with `everyPortCommand` are taken by every subcommand
    // that works on a port, the others by those that list them.
    QString portChoice{};
    bool everyPortCommand = false;
    QString shortName = {};   // one letter, or empty
    // Taken by every call, with or without a subcommand (help and version
    // then answer in its place).
    bool general = false;
};

// Nothing but these two texts may pass, because applyChoices compares with "1" and takes any other
// value for off.
std::optional<QString> bitRefusal(const QString &name, const QString &value)
{
    if (value == QLatin1String("0") || value == QLatin1String("1"))
        return std::nullopt;
    return QStringLiteral("--%1 braucht 0 oder 1.").arg(name);
}

// Asks serialNumberText, the function with which Call::findDevice later converts the number, so a
// value that passes here can be converted there.
std::optional<QString> deviceRefusal(const QString &, const QString &value)
{
    if (serialNumberText(value))
        return std::nullopt;
    return QStringLiteral("--device braucht eine Seriennummer aus 8 Hex-Ziffern.");
}

// The number names files as a serial number does.
std::optional<QString> recoveryRefusal(const QString &, const QString &value)
{
    // An empty number gets a message of its own; for others unfitText supplies the reason, or
    // nothing when the number fits.
    if (value.isEmpty())
        return QStringLiteral("--recovery braucht eine Nummer.");
    return serialname::unfitText(value);
}

// The list is built once, on first use, and then kept, so references to its entries stay valid.
// Its order is visible: optionsRefusal reports the first offending entry, and the usage text and
// the docs list the options in this order.
const QList<OptionSpec> &optionSpecs()
{
    static const QList<OptionSpec> kSpecs = [] {
        QList<OptionSpec> specs{
            {QStringLiteral("port"), QStringLiteral("COM-Nummer"), QStringLiteral("N"), nullptr, false,
             QStringLiteral("--port N (1 bis 99)"), true},
            {QStringLiteral("device"), QStringLiteral("Seriennummer des Geräts statt der COM-Nummer"), QStringLiteral("S"),
             deviceRefusal, false, QStringLiteral("--device S"), true},
            {QStringLiteral("json"), QStringLiteral("Ausgabe als JSON, ein Objekt je Zeile"), {}},
            {QStringLiteral("yes"), QStringLiteral("jede Frage mit Ja beantworten"), {}},
            {QStringLiteral("recovery"), QStringLiteral("Nummer statt der Seriennummer"), QStringLiteral("NUMMER"),
             recoveryRefusal},
            {QStringLiteral("serial"), QStringLiteral("Seriennummer ohne Verbindung"), QStringLiteral("TEXT")},
            {QStringLiteral("type"), QStringLiteral("Gerätetyp ohne Verbindung"), QStringLiteral("ZAHL")},
            {QStringLiteral("stage"), QStringLiteral("Ausbaustufe ohne Verbindung"), QStringLiteral("ZAHL")},
            {QStringLiteral("upload"), QStringLiteral("nach dem Speichern in das Gerät laden"), {}, nullptr, true},
        };
        // Designated initialisers name just the fields that matter here; `refusal`, `needsPort`
        // and the port fields keep their defaults.
        specs.append({.name = QStringLiteral("help"),
                      .description = QStringLiteral("diese Hilfe; nach BEFEHL die des Befehls, mit seinen Optionen"),
                      .valueName = {},
                      .shortName = QStringLiteral("h"),
                      .general = true});
        specs.append({.name = QStringLiteral("version"),
                      .description = QStringLiteral("die Version ausgeben"),
                      .valueName = {},
                      .general = true});
        // How much of the log goes to standard error.
        specs.append({.name = QStringLiteral("verbose"),
                      .description = QStringLiteral("auch Info-Meldungen auf der Standardfehlerausgabe"),
                      .valueName = {},
                      .general = true});
        specs.append({.name = QStringLiteral("quiet"),
                      .description = QStringLiteral("nur Fehlermeldungen auf der Standardfehlerausgabe"),
                      .valueName = {},
                      .general = true});
        // The names run from 1, while the lists they choose from are counted from 0. applyChoices
        // and printConfig build the same names, so a change of the pattern must be made in all
        // three places.
        for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
            specs.append({QStringLiteral("line%1").arg(line), QStringLiteral("Messwert der Anzeigezeile"),
                          QStringLiteral("NAME")});
        specs.append({QStringLiteral("switch"), QStringLiteral("Schalter"), QStringLiteral("NAME")});
        specs.append({QStringLiteral("speed"), QStringLiteral("Anzeige-Geschwindigkeit"), QStringLiteral("TEXT")});
        specs.append({QStringLiteral("paging"), QStringLiteral("Automatisch umschalten"), QStringLiteral("TEXT")});
        // Numbered from 0, unlike the lines, so the number in the name is also the index given to
        // the editor.
        for (int option = 0; option < ConfigEditor::kOptionCount; ++option)
            specs.append(
                {QStringLiteral("option%1").arg(option), QStringLiteral("Option"), QStringLiteral("0|1"), bitRefusal});
        specs.append({QStringLiteral("threshold"), QStringLiteral("Warnschwelle in Volt"), QStringLiteral("TEXT")});
        specs.append({QStringLiteral("connect-id"), QStringLiteral("Connect-ID statt der Seriennummer"), QStringLiteral("ID")});
        specs.append({QStringLiteral("loopback"), QStringLiteral("jede Nachricht des Relay-Servers zurücksenden"), {}});
        specs.append({QStringLiteral("remote"), QStringLiteral("zu Beginn REMOTE ausführen"), {}});
        specs.append({QStringLiteral("report"), QStringLiteral("am Ende den Terminal-Bericht senden"), {}});
        // Ways of flash to name its ports, in place of one port.
        specs.append({QStringLiteral("all"), QStringLiteral("in jedes gefundene Gerät zugleich"), {}, nullptr, false,
                      QStringLiteral("--all")});
        specs.append({QStringLiteral("watch"), QStringLiteral("in jedes Gerät, das erscheint, bis Strg+C"), {}, nullptr,
                      false, QStringLiteral("--watch")});
        return specs;
    }();
    return kSpecs;
}

// The switches every subcommand takes, before or after it, beside
// --data-dir and --settings; they exclude each other.
// Every option in one parser; which subcommand may take which is checked
// against its entry.
struct Options {
    // Must stay declared before `common`, whose initialiser already adds options to this parser;
    // members are initialised in the order of their declaration.
    QCommandLineParser parser;
    CommonOptionNames common{addCommonOptions(parser)};

    Options()
    {
        for (const OptionSpec &spec : optionSpecs()) {
            QStringList names{spec.name};
            if (!spec.shortName.isEmpty())
                names << spec.shortName;
            // An empty value name makes the option a switch, which takes no value: after "--json"
            // the next argument stays an argument of its own.
            parser.addOption(QCommandLineOption(names, spec.description, spec.valueName));
        }
    }
    bool isSet(const QString &name) const { return parser.isSet(name); }
    // Of several values the parser gives the last; runCommandLine refuses a repeated value before
    // a handler can read it here.
    QString value(const QString &name) const { return parser.value(name); }
    // Tells an option that was not given from one given with an empty text; value() alone returns
    // an empty text for both.
    std::optional<QString> valueIfSet(const QString &name) const
    {
        return isSet(name) ? std::optional<QString>(value(name)) : std::nullopt;
    }
};

// One well-formed call, as its subcommand's handler gets it.
class Call {
public:
    // Options, common options and streams are kept as references and must outlive the Call.
    // runCommandLine ensures this by holding the first two as locals declared before it.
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

    const CommonOptions &common() const { return m_common; }

    // Made on first use, from the settings; a warning about them goes to
    // standard error then.
    Session &session()
    {
        // The settings are read once per call, and later steps find what earlier ones left in the
        // session's fields. Commands that do not ask for a session, such as `catalogue` and
        // `secret set`, never read the settings file.
        if (!m_session)
            m_session.emplace(loadSessionSettings(m_common, err), programDirectory(m_common));
        return *m_session;
    }

    // With --device: scans as `scan` does, without its lines, and takes the
    // port of the one device with that serial number. False after telling
    // on `err` why there is none.
    bool findDevice()
    {
        // Without --device the port stays as optionsRefusal left it: the number from --port, or
        // none for an offline call, --all, --watch or a command without a port.
        const std::optional<QString> typed = options.valueIfSet(QStringLiteral("device"));
        if (!typed)
            return true;
        // Well formed: the call was refused otherwise.
        const QString serial = serialNumberText(*typed).value_or(*typed);
        Session &found = session();
        PrintedPortList unlisted(nullptr);
        ConsoleReports console(out);
        // The numbers found are not needed after the search, so they go to a local list and
        // session.List3 is left alone.
        QStringList comNumbers;
        const PortScanResult scanned = scanPorts(found.devicePort, comNumbers, unlisted, console, console);
        const DeviceSearch search = deviceWithSerial(scanned, serial);
        if (!search.com) {
            err << search.failure << Qt::endl;
            if (const QString hint = accessHint(scanned); !hint.isEmpty())
                err << hint << Qt::endl;
            return false;
        }
        // From here on --device and --port are the same to the handlers, which look at `com` and
        // not at the option.
        com = search.com;
        return true;
    }

    const Options &options;
    const QStringList arguments;  // those after the subcommand's words
    std::optional<int> com;       // from --port, or --device once found
    QTextStream &out;
    QTextStream &err;

    // --data-dir and --settings as given, for a run of this program per port.
    QStringList commonArguments() const
    {
        // The paths are made absolute so that they name the same places for a run started in
        // another working directory. An option that was not given is left out, and the run then
        // uses its own default.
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
    const bool json = call.options.isSet(QStringLiteral("json"));
    // With --json the list keeps silent and the ports follow as objects once the scan is complete.
    PrintedPortList list(json ? nullptr : &call.out);
    ConsoleReports console(call.out);
    const PortScanResult result = scanPorts(session.devicePort, session.List3, list, console, console);
    if (json) {
        for (const ScannedPort &port : result.ports)
            printJsonLine(jsonObjectOf(port), call.out);
    }
    // The hint goes to the error stream, apart from the port list. It does not change the exit
    // code: a scan that finds no device is still a success.
    const QString hint = accessHint(result);
    if (!hint.isEmpty())
        call.err << hint << Qt::endl;
    return kExitOk;
}

// The connect on COM `com`; false after its failure was told on `err`.
bool connectQuietly(Session &session, int com, QTextStream &out, QTextStream &err, ConnectResult &result)
{
    // The caller gets the details in `result`, while the device's identity is read from
    // session.fields, as connectDevice does. Failure texts are written here, so callers only need
    // to return kExitFailed.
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
    // `com` holds a value here: the table demands a port for this command, and findDevice has
    // replaced a --device by its number. The same holds for the other handlers with
    // PortUse::Required, except flash with --all or --watch.
    if (!connectQuietly(session, *call.com, call.out, call.err, result))
        return kExitFailed;
    const HiddenFields &fields = session.fields;
    const QList<OutputField> identity{
        textField(QStringLiteral("fwupdateser"), fields.fwupdateser),
        integerField(QStringLiteral("btversion"), fields.btversion),
        integerField(QStringLiteral("hwrevision"), fields.hwrevision),
        integerField(QStringLiteral("ECUTYP"), fields.ECUTYP),
        integerField(QStringLiteral("firmwareversion"), fields.firmwareversion),
        textField(QStringLiteral("image"), QDir::toNativeSeparators(result.imageFile)),
        textField(QStringLiteral("update"), result.updateAvailable ? QStringLiteral("available") : QStringLiteral("none")),
    };
    printFields(identity, call.options.isSet(QStringLiteral("json")), call.com, call.out);
    return kExitOk;
}

int uploadConfig(Call &call)
{
    Session &session = call.session();
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    // ConfigUpload takes no file parameter, so the path reaches it through the session and must be
    // set before run(). A relative path counts from the working directory.
    session.fields.eepromdirect = QFileInfo(call.arguments.at(0)).absoluteFilePath();
    const ConfigUpload::Result result = ConfigUpload(session, operationReports(console)).run(*call.com);
    return result.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

int updateFirmware(Call &call)
{
    Session &session = call.session();
    // With --recovery there is no connect, and just the serial number is filled in; the other
    // identity fields stay as the new session has them. recoveryRefusal has already judged the
    // number.
    if (const std::optional<QString> recovery = call.options.valueIfSet(QStringLiteral("recovery"))) {
        session.fields.fwupdateser = *recovery;
    } else {
        // The details of this connect are not read. What counts is that it succeeded, since the
        // update then works with the session it has filled.
        ConnectResult connected;
        if (!connectQuietly(session, *call.com, call.out, call.err, connected))
            return kExitFailed;
    }
    // The second argument answers the flow's questions: Yes with --yes, otherwise No. Commands
    // without that option pass false.
    ConsoleReports console(call.out, call.options.isSet(QStringLiteral("yes")),
                           ConsoleReports::blockLinesOfStandardOutput());
    const FirmwareUpdate::Result result =
        FirmwareUpdate(session, operationReports(console)).run(*call.com);
    return result.flashed() ? kExitOk : kExitFailed;
}

int flashFile(Call &call)
{
    Session &session = call.session();
    // Has to come before *call.com below, because with --all or --watch there is no single port
    // and `com` is empty. optionsRefusal lets at most one of these ways through, so the order of
    // the two does not matter.
    for (const auto &[option, mode] : {std::pair{"all", FlashStationCall::Mode::All},
                                       std::pair{"watch", FlashStationCall::Mode::Watch}}) {
        if (call.options.isSet(QLatin1String(option)))
            return runFlashStation(session, {mode, QFileInfo(call.arguments.at(0)).absoluteFilePath(), call.commonArguments()},
                                   call.out, call.err);
    }
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    // Unlike firmware-update, this makes no connect first: the file comes from the call and not
    // from the device's identity.
    const FirmwareUpdate::Result result = FirmwareUpdate(session, operationReports(console))
                                              .flashFile(*call.com, call.arguments.at(0));
    return result.flashed() ? kExitOk : kExitFailed;
}

int catalogueFile(Call &call, bool scramble)
{
    // The key is fetched before either file is touched, so a missing key leaves the output file as
    // it was.
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        call.err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    const QString &input = call.arguments.at(0);
    const QString &output = call.arguments.at(1);
    // Both functions return the text of their problem and an empty text on success, so one check
    // serves both directions.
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
    // The names are known to SecretStore and not to the table of subcommands, so this check cannot
    // be made with the others. It returns the usage code but prints the known names in place of
    // the whole usage text.
    if (!SecretStore::isKnown(name)) {
        const QString known = SecretStore::names().join(QStringLiteral(", "));
        call.err << QStringLiteral("Unbekannte Einstellung %1 (bekannt: %2).").arg(name, known) << Qt::endl;
        return kExitUsage;
    }
    QTextStream in(stdin);
    // Read from standard input because an argument would show in the process list and the shell's
    // history. readLine drops the line end and gives a null string at the end of the input, which
    // isEmpty() covers too; an empty value is thus never stored.
    QString value = in.readLine();
    if (value.isEmpty()) {
        call.err << QStringLiteral("Kein Wert auf der Standardeingabe.") << Qt::endl;
        return kExitFailed;
    }
    const SecretResult stored = SecretStore().write(name, value);
    // Stands before the check of the result, so that `value` is overwritten after a failed write
    // as well.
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
    // Without a port the call is an offline one, for which optionsRefusal has made sure that all
    // three texts were given. The type and the stage are passed on unjudged.
    session.fields.fwupdateser = call.options.value(QStringLiteral("serial"));
    session.fields.ECUTYP = call.options.value(QStringLiteral("type"));
    session.fields.btversion = call.options.value(QStringLiteral("stage"));
    return true;
}

QString selectedText(const ConfigListState &list)
{
    // No selection gives an empty text, and so does an index outside the list, because value()
    // returns a default where at() would assert.
    return list.selected ? list.entries.value(*list.selected) : QString();
}

// The configuration as `config show` prints it; the threshold's volts are
// read in `numberFormat`, the editor's.
void printConfig(const ConfigState &state, const QLocale &numberFormat, Call &call)
{
    QList<OutputField> fields{
        textField(QStringLiteral("vehicle"), state.vehicle ? state.vehicleNames.value(*state.vehicle) : QString())};
    // The names count from 1 and the lists from 0, so line1 shows list 0. The switch, speed and
    // paging lists are found by their own constants.
    for (int line = 1; line <= ConfigEditor::kDisplayLines; ++line)
        fields << textField(QStringLiteral("line%1").arg(line), selectedText(state.lists.at(line - 1)));
    fields << textField(QStringLiteral("switch"), selectedText(state.lists.at(ConfigEditor::kSwitchList)))
           << textField(QStringLiteral("speed"), selectedText(state.lists.at(ConfigEditor::kSpeedList)))
           << textField(QStringLiteral("paging"), selectedText(state.lists.at(ConfigEditor::kPagingList)));
    for (int option = 0; option < ConfigEditor::kOptionCount; ++option)
        fields << bitField(QStringLiteral("option%1").arg(option), state.options.at(option).checked);
    fields << decimalField(QStringLiteral("threshold"), state.threshold, numberFormat)
           << bitField(QStringLiteral("restricted"), state.restricted);
    printFields(fields, call.options.isSet(QStringLiteral("json")), call.com, call.out);
}

// The user's choices from the options, in the window's order; the first
// refusal ends it.
ConfigEditResult applyChoices(ConfigEditor &editor, const Options &options)
{
    // An option that was not given counts as a success without touching the editor, so the choice
    // the configuration was opened with stays.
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
        // Choices made before a refusal remain in the editor, but configure then skips save(), so
        // none of them is saved.
        if (const ConfigEditResult result = byName(list, option); !result.ok)
            return result;
    }
    for (int option = 0; option < ConfigEditor::kOptionCount; ++option) {
        const QString name = QStringLiteral("option%1").arg(option);
        if (!options.isSet(name))
            continue;
        // bitRefusal has let only "0" and "1" through, so a value other than "1" is "0" and
        // switches the option off.
        if (const ConfigEditResult result = editor.setOption(option, options.value(name) == QLatin1String("1")); !result.ok)
            return result;
    }
    // The table has no refusal for the threshold, so a text the editor cannot accept comes back
    // from here as its error.
    if (options.isSet(QStringLiteral("threshold")))
        return editor.setThreshold(options.value(QStringLiteral("threshold")));
    return {true, {}, {}};
}

int configure(Call &call, bool save)
{
    Session &session = call.session();
    // Comes before configIdentity, so a missing key is reported without first connecting to the
    // device.
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        call.err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!configIdentity(call))
        return kExitFailed;
    // The default locale decides the decimal sign. The editor and printConfig must get the same
    // one, because the threshold travels between them as text: "12,5" is a number in a German
    // locale but not in the C locale.
    const QLocale numberFormat;
    ConfigEditor editor(session, key.value, numberFormat);
    const ConfigState &state = editor.open();
    // What opening has to say is printed but does not end the command; showing or saving goes on.
    for (const QString &message : state.messages)
        call.err << message << Qt::endl;
    if (!save) {
        printConfig(state, numberFormat, call);
        return kExitOk;
    }
    ConfigEditResult result = applyChoices(editor, call.options);
    // Saving is tried only when every choice was accepted, and its own failure then takes the same
    // way out through `result`.
    if (result.ok)
        result = editor.save();
    if (!result.ok) {
        call.err << result.errorText << Qt::endl;
        return kExitFailed;
    }
    if (!call.options.isSet(QStringLiteral("upload")))
        return kExitOk;
    ConsoleReports console(call.out, false, ConsoleReports::blockLinesOfStandardOutput());
    // The entry of --upload has `needsPort`, so `com` holds a value here. The saved configuration
    // stays in place when the upload fails, although the command then returns kExitFailed.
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
    // Here --serial goes together with a port. optionsRefusal treats it as part of an offline
    // identity only for subcommands with PortUse::OrOffline.
    options.serial = call.options.valueIfSet(QStringLiteral("serial"));
    options.remote = call.options.isSet(QStringLiteral("remote"));
    options.report = call.options.isSet(QStringLiteral("report"));
    return runTerminalCommand(call.session(), *call.com, options, call.out, call.err);
}

int supportBundle(Call &call)
{
    return runSupportBundleCommand(call.session(), settingsFilePath(call.common()), call.arguments.at(0), call.out,
                                   call.err);
}

// ---------------------------------------------------------------------------
// The table of subcommands, from which the calls are checked and the usage
// text is made.

enum class PortUse {
    // Such a subcommand refuses --port and --device, as takesOption shows.
    None,
    // Exactly one way of naming a port must be given; for flash that may also be --all or --watch.
    Required,
    // a port, or the identity offline: --serial S --type T --stage B
    OrOffline,
};

struct Subcommand {
    // Compared word for word with the start of the arguments; a name may have two words, such as
    // "config show".
    QStringList words;
    // An exact number, not a minimum: one argument too many makes the call malformed.
    int arguments = 0;              // after the words
    PortUse port = PortUse::None;
    QStringList options;            // the others it takes, besides those naming the port
    // Called after the options were checked and the port was found; what it returns becomes the
    // exit code. Lambdas without captures convert to this pointer, which is how configure and
    // catalogueFile get their additional bool.
    int (*run)(Call &) = nullptr;
    // Usage: what follows the words, its further lines aligned under the
    // first; and the description, empty when it shares the next entry's.
    QString synopsis;
    QString description;
    // The words an argument may be, for the completion; none: a file.
    QStringList (*argumentWords)() = nullptr;
};

// The table is built once and never changes, so the pointer that subcommandOf returns into it
// stays valid.
const QList<Subcommand> &subcommands()
{
    // These names are written out, while optionSpecs makes them from the counts in ConfigEditor.
    // When a count grows, the new names must be added here too, or `config save` will refuse them.
    static const QStringList kConfigChoices{"line1", "line2", "line3", "line4", "line5", "line6", "switch", "speed",
                                            "paging", "option0", "option1", "option2", "threshold"};
    // The usage text and the docs keep this order. An entry with an empty description borrows the
    // one after it, so the two `catalogue` entries must stay together and in this order.
    static const QList<Subcommand> kSubcommands{
        {{"scan"}, 0, PortUse::None, {"json"}, scan, QStringLiteral("[--json]"),
         QStringLiteral("COM 1 bis 99 absuchen und die Portliste ausgeben")},
        {{"connect"}, 0, PortUse::Required, {"json"}, connectDevice, QStringLiteral("(--port N | --device S) [--json]"),
         QStringLiteral("mit dem Gerät an COM N verbinden und seine Kennung ausgeben")},
        {{"upload-config"}, 1, PortUse::Required, {}, uploadConfig, QStringLiteral("(--port N | --device S) DATEI"),
         QStringLiteral("DATEI als Konfiguration in das Gerät an COM N laden")},
        {{"firmware-update"}, 0, PortUse::Required, {"yes", "recovery"}, updateFirmware,
         QStringLiteral("(--port N | --device S) [--yes] [--recovery NUMMER]"),
         QStringLiteral("verbinden (oder NUMMER statt der Seriennummer) und die Firmware erneuern;\n"
                        "--yes beantwortet jede Frage mit Ja, sonst Nein")},
        {{"flash"}, 1, PortUse::Required, {"all", "watch"}, flashFile,
         QStringLiteral("(--port N | --device S | --all | --watch) DATEI"),
         QStringLiteral("DATEI als Firmware in das Gerät an COM N laden;\n"
                        "--all: in jedes gefundene Gerät zugleich, --watch: in jedes, das erscheint")},
        {{"catalogue", "scramble"}, 2, PortUse::None, {}, [](Call &call) { return catalogueFile(call, true); },
         QStringLiteral("EIN AUS"), {}},
        {{"catalogue", "unscramble"}, 2, PortUse::None, {}, [](Call &call) { return catalogueFile(call, false); },
         QStringLiteral("EIN AUS"), QStringLiteral("Fahrzeugdatei mit CatalogueKey verschlüsseln bzw. entschlüsseln")},
        {{"config", "show"}, 0, PortUse::OrOffline, {"serial", "type", "stage", "json"},
         [](Call &call) { return configure(call, false); },
         QStringLiteral("(--port N | --device S | --serial S --type T --stage B) [--json]"),
         QStringLiteral("die Display-Konfiguration ausgeben, wie das Fenster sie zeigt")},
        {{"config", "save"}, 0, PortUse::OrOffline, QStringList{"serial", "type", "stage", "upload"} + kConfigChoices,
         [](Call &call) { return configure(call, true); },
         QStringLiteral("(--port N | --device S | --serial S --type T --stage B) [--line1 NAME] ... [--line6 NAME]\n"
                        "[--switch NAME] [--speed TEXT] [--paging TEXT] [--option0 0|1] ... [--option2 0|1]\n"
                        "[--threshold TEXT] [--upload]"),
         QStringLiteral("die Display-Konfiguration ändern und speichern (mit --upload und --port oder --device: laden)")},
        {{"secret", "set"}, 1, PortUse::None, {}, storeSecret, QStringLiteral("NAME"),
         QStringLiteral("Passwort-Einstellung (MailPassword, CatalogueKey) von der Standardeingabe speichern"),
         SecretStore::names},
        {{"tunnel"}, 0, PortUse::Required, {"connect-id", "loopback"}, tunnel,
         QStringLiteral("(--port N | --device S) [--connect-id ID] [--loopback]"),
         QStringLiteral("CAN-Bus-Tunnel zwischen dem Gerät an COM N und dem Relay-Server")},
        {{"terminal"}, 0, PortUse::Required, {"serial", "remote", "report"}, terminal,
         QStringLiteral("(--port N | --device S) [--serial S] [--remote] [--report]"),
         QStringLiteral("Terminal zum Gerät an COM N über Standardein- und -ausgabe")},
        {{"support-bundle"}, 1, PortUse::None, {}, supportBundle, QStringLiteral("AUS.zip"),
         QStringLiteral("Supportpaket für den Hersteller schreiben (Versionen, Einstellungen\n"
                        "ohne Passwörter, Portliste, .eep-Dateien und Protokolle)")},
    };
    return kSubcommands;
}

CliOptionDoc optionDoc(const OptionSpec &spec)
{
    return {spec.name, spec.shortName, spec.valueName, spec.description};
}

QString usageText()
{
    QString text = QStringLiteral("Aufruf: zelkorva-cli [--data-dir DIR] [--settings DATEI] [--verbose | --quiet] BEFEHL\n");
    for (const Subcommand &subcommand : subcommands()) {
        // The two leading blanks count in the alignment below: "  config save" has 13 characters,
        // so further lines get 14 blanks and start under the first character of the synopsis.
        const QString words = QStringLiteral("  ") + subcommand.words.join(QLatin1Char(' '));
        QStringList lines = subcommand.synopsis.split(QLatin1Char('\n'));
        // split() gives one element even for an empty synopsis, so first() is valid; the words
        // then stand without a trailing blank.
        lines.first() = subcommand.synopsis.isEmpty() ? words : words + QLatin1Char(' ') + lines.first();
        for (qsizetype i = 1; i < lines.size(); ++i)
            lines[i] = QString(words.size() + 1, QLatin1Char(' ')) + lines[i];
        QStringList description;
        // Splitting an empty description would give one empty line, so the list is left empty
        // instead.
        if (!subcommand.description.isEmpty())
            description = subcommand.description.split(QLatin1Char('\n'));
        text += usageEntry(lines, description);
    }
    for (const OptionSpec &spec : optionSpecs()) {
        // The other options appear in the synopses and in the help for their subcommand.
        if (!spec.general)
            continue;
        text += usageEntry({QStringLiteral("  ") + optionUsage(optionDoc(spec))}, {spec.description});
    }
    return text;
}

// Writes the reason, if there is one, above the whole usage text and returns the code, so a caller
// can end with a single return statement.
int usageError(QTextStream &err, const QString &why = {})
{
    if (!why.isEmpty())
        err << why << Qt::endl;
    err << usageText();
    return kExitUsage;
}

// Both the words and the exact count must match: "flash a.bin" finds its entry, while "flash"
// alone and "flash a.bin b.bin" find none. With too few arguments mid() returns a shorter list,
// which simply differs. Null means that no entry fits.
const Subcommand *subcommandOf(const QStringList &args)
{
    for (const Subcommand &subcommand : subcommands()) {
        if (args.mid(0, subcommand.words.size()) == subcommand.words
            && args.size() == subcommand.words.size() + subcommand.arguments)
            return &subcommand;
    }
    return nullptr;
}

// Whether a call to `subcommand` may carry the option `spec`.
bool takesOption(const Subcommand &subcommand, const OptionSpec &spec)
{
    if (spec.general)
        return true;
    // Covers --port and --device, which the `options` lists therefore need not name. --all and
    // --watch are no such options and have to be listed, as flash does.
    if (spec.everyPortCommand)
        return subcommand.port != PortUse::None;
    return subcommand.options.contains(spec.name);
}

// "A, B oder C"
QString eitherOf(const QStringList &choices)
{
    // A single choice stands alone and an empty list gives an empty text; last() below needs at
    // least one element.
    if (choices.size() < 2)
        return choices.join(QString());
    return choices.mid(0, choices.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" oder ") + choices.last();
}

// Why the options of a call to `subcommand` are malformed; nothing when they
// are well formed, and then `com` holds the port's number, if one was given.
std::optional<QString> optionsRefusal(const Subcommand &subcommand, const Options &options, std::optional<int> &com)
{
    const QString command = subcommand.words.join(QLatin1Char(' '));
    const QList<OptionSpec> &specs = optionSpecs();
    // Comes first, so that the checks after it deal only with options this subcommand knows.
    for (const OptionSpec &spec : specs) {
        if (options.isSet(spec.name) && !takesOption(subcommand, spec))
            return QStringLiteral("%1 kennt --%2 nicht.").arg(command, spec.name);
    }

    // The ways this subcommand is told its port: at most one of them.
    QStringList portChoices;
    // Runs alongside `portChoices`: that list holds what may be given, for the messages, and this
    // one what was given. For flash with --port and --all it has two entries, and the message
    // reads "--port und --all nicht zusammen angeben."
    QStringList portGiven;
    for (const OptionSpec &spec : specs) {
        if (spec.portChoice.isEmpty() || !takesOption(subcommand, spec))
            continue;
        portChoices << spec.portChoice;
        if (options.isSet(spec.name))
            portGiven << QStringLiteral("--") + spec.name;
    }
    if (portGiven.size() > 1)
        return QStringLiteral("%1 nicht zusammen angeben.").arg(portGiven.join(QStringLiteral(" und ")));
    // True for --device, --all and --watch as well, although `com` is set below from --port alone.
    // A --device is turned into a number later, in Call::findDevice.
    const bool hasPort = !portGiven.isEmpty();

    if (options.isSet(QStringLiteral("port"))) {
        com = comNumber(options.value(QStringLiteral("port")));
        if (!com)
            return QStringLiteral("--port braucht eine COM-Nummer von 1 bis 99.");
    } else if (subcommand.port == PortUse::Required && !hasPort) {
        return QStringLiteral("%1 braucht %2.").arg(command, eitherOf(portChoices));
    }
    bool offline = false;
    if (subcommand.port == PortUse::OrOffline) {
        const QStringList identity{QStringLiteral("serial"), QStringLiteral("type"), QStringLiteral("stage")};
        const qsizetype given =
            std::count_if(identity.cbegin(), identity.cend(), [&](const QString &name) { return options.isSet(name); });
        offline = given == identity.size();
        // Either a port or the full identity must be given, never both. Neither makes both sides
        // false and so equal; --port with --serial makes both true. --serial alone passes the
        // first test with given = 1, but is caught by the second because 1 is not 3.
        if (hasPort == (given > 0) || (given > 0 && !offline)) {
            return QStringLiteral("%1 braucht %2.")
                .arg(command, eitherOf(portChoices << QStringLiteral("--serial, --type und --stage")));
        }
    }
    for (const OptionSpec &spec : specs) {
        // Refuses `config save` with --upload for an offline identity, where there is no device to
        // load into.
        if (spec.needsPort && options.isSet(spec.name) && !hasPort)
            return QStringLiteral("--%1 braucht %2.").arg(spec.name, eitherOf(portChoices));
    }
    // The offline serial number names the configuration's files.
    if (offline) {
        if (std::optional<QString> why = serialname::unfitText(options.value(QStringLiteral("serial"))))
            return why;
    }
    // Judged last, so a missing or superfluous option is reported before an unfit value. Options
    // without a `refusal`, such as --type, are accepted with any text.
    for (const OptionSpec &spec : specs) {
        if (!spec.refusal || !options.isSet(spec.name))
            continue;
        if (std::optional<QString> why = spec.refusal(spec.name, options.value(spec.name)))
            return why;
    }
    return std::nullopt;
}

// Serves --data-dir and --settings, which addCommonOptions puts straight into the parser and which
// have no entry in optionSpecs.
CliOptionDoc optionDoc(const QCommandLineOption &option)
{
    return {option.names().constFirst(), {}, option.valueName(), option.description()};
}

// Help or the version in place of the subcommand, when the call asks for
// either; nothing otherwise.
std::optional<int> generalAnswer(const Options &options, const CommonOptions &common, QTextStream &out,
                                 QTextStream &err)
{
    // Tested before --version, so help wins when both are given. The arguments say which command
    // the help is for; when commandHelp has nothing for them, the call counts as malformed.
    if (options.isSet(QStringLiteral("help"))) {
        const std::optional<QString> help = commandHelp(commandLineDocs(), common.arguments);
        if (!help)
            return usageError(err);
        out << *help;
        return kExitOk;
    }
    if (options.isSet(QStringLiteral("version"))) {
        out << versionText(commandLineDocs()) << Qt::endl;
        return kExitOk;
    }
    return std::nullopt;
}

} // namespace

CliDocs commandLineDocs()
{
    CliDocs docs;
    docs.program = QStringLiteral("zelkorva-cli");
    // QStringLiteral needs a string literal, so the build has to define this macro with its
    // quotation marks.
    docs.version = QStringLiteral(ZELKORVA_VERSION);
    docs.usage = usageText();
    // Made just for the descriptions of its two common options; nothing is parsed with it.
    const Options options;
    docs.generalOptions << optionDoc(options.common.dataDir) << optionDoc(options.common.settings);
    for (const OptionSpec &spec : optionSpecs())
        (spec.general ? docs.generalOptions : docs.options) << optionDoc(spec);
    const QList<Subcommand> &table = subcommands();
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Subcommand &subcommand = table.at(i);
        CliCommandDoc command{subcommand.words, subcommand.arguments, subcommand.synopsis, subcommand.description, {},
                              subcommand.argumentWords ? subcommand.argumentWords() : QStringList()};
        // Looks ahead for the next description that is not empty: "catalogue scramble" takes that
        // of "catalogue unscramble". The search stops at the end of the table, so a last entry
        // without one would stay empty.
        for (qsizetype shared = i + 1; command.description.isEmpty() && shared < table.size(); ++shared)
            command.description = table.at(shared).description;
        for (const OptionSpec &spec : optionSpecs()) {
            // The same test that a call has to pass, so the docs and the checks cannot differ.
            // General options are left out here because they already stand in their own list.
            if (!spec.general && takesOption(subcommand, spec))
                command.options << optionDoc(spec);
        }
        docs.commands << command;
    }
    for (const QString &name : SecretStore::names())
        docs.environment.append({SecretStore::environmentVariable(name),
                                 QStringLiteral("die Einstellung %1; gesetzt gilt sie vor dem Passwortspeicher").arg(name)});
    docs.exitCodes = {
        {kExitOk, QStringLiteral("Erfolg")},
        {kExitFailed, QStringLiteral("der Ablauf ist fehlgeschlagen (warum, auf der Standardfehlerausgabe)")},
        {kExitUsage, QStringLiteral("der Aufruf war fehlerhaft (die Übersicht auf der Standardfehlerausgabe)")},
    };
    return docs;
}

// Makes connectQuietly, which is local to this unit, usable from outside and drops the details.
// True therefore also means that the image file was stored.
bool connectForCommand(Session &session, int com, QTextStream &out, QTextStream &err)
{
    ConnectResult result;
    return connectQuietly(session, com, out, err, result);
}

// The order of the checks is part of the behaviour: each one relies on those before it, and no
// port is touched until the whole call is known to be well formed.
int runCommandLine(const QStringList &argumentsWithProgram, QTextStream &out, QTextStream &err, ToolLog *log)
{
    Options options;
    QCommandLineParser &parser = options.parser;
    // parse() reports a failure to the caller, where process() would print the message and end the
    // program itself.
    if (!parser.parse(argumentsWithProgram))
        return usageError(err, parser.errorText());
    const CommonOptions common = commonOptionsOf(parser, options.common);
    // Stands before the checks below, so that --help and --version also answer a call whose
    // subcommand is missing or wrong.
    if (const std::optional<int> answered = generalAnswer(options, common, out, err))
        return *answered;
    if (!common.error.isEmpty())
        return usageError(err, common.error);
    if (options.isSet(QStringLiteral("verbose")) && options.isSet(QStringLiteral("quiet")))
        return usageError(err, QStringLiteral("--verbose und --quiet schließen einander aus."));
    // Without a log --verbose and --quiet are still checked but have no effect. The directory is
    // set only after common.error was found empty, because it is derived from those options.
    if (log) {
        log->setVerbosity(options.isSet(QStringLiteral("verbose")) ? LogVerbosity::Verbose
                          : options.isSet(QStringLiteral("quiet")) ? LogVerbosity::Quiet
                                                                   : LogVerbosity::Normal);
        log->setProgramDirectory(programDirectory(common));
    }
    for (const OptionSpec &spec : optionSpecs()) {
        // Otherwise "--port 3 --port 4" would silently work on COM 4. values() stays empty for
        // switches, so a repeated --json passes.
        if (parser.values(spec.name).size() > 1)
            return usageError(err, QStringLiteral("--%1 nur einmal angeben.").arg(spec.name));
    }

    const Subcommand *subcommand = subcommandOf(common.arguments);
    if (!subcommand)
        return usageError(err);
    // Filled by optionsRefusal when --port was given; empty otherwise.
    std::optional<int> com;
    if (const std::optional<QString> why = optionsRefusal(*subcommand, options, com))
        return usageError(err, *why);
    // mid() drops the subcommand's words, so arguments.at(0) in a handler is the first real
    // argument. subcommandOf has checked the count, and handlers index without testing it.
    Call call(options, common, common.arguments.mid(subcommand->words.size()), com, out, err);
    // The call was well formed, so a device that is not found gives kExitFailed and no usage text;
    // findDevice has already told the reason.
    if (!call.findDevice())
        return kExitFailed;
    return subcommand->run(call);
}
