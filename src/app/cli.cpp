/*
 * Checks a command line in full, runs the one subcommand it names and returns an exit code. The
 * subcommands for secrets and vehicle files work without a session, while those for the device
 * share a single Session built from the loaded settings. The device flows expect a window to
 * report to, so Terminal and SilentConnectReport implement those interfaces, printing some calls
 * and dropping the rest. What the flows return, or leave in the session's fields, is then printed
 * and mapped to the exit code.
 */
#include "app/cli.h"

#include "app/commandline.h"
#include "config/textscrambler.h"
#include "core/reports.h"
#include "core/session.h"
#include "device/configupload.h"
#include "device/connect.h"
#include "device/firmwareupdate.h"
#include "device/portscan.h"
#include "platform/secretstore.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// 1 means the work was tried and failed; 2 means the request itself was refused, be it a malformed
// command line or an unknown secret name.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// This text repeats by hand what runCommandLine enforces, so a new subcommand or option has to be
// added here as well as in its table and dispatch.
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
    "  secret set NAME      Passwort-Einstellung (MailPassword, CatalogueKey) von der Standardeingabe speichern\n";

// Prints the port list as the window fills it, line by line.
class PrintedPortList : public PortListReport {
public:
    explicit PrintedPortList(QTextStream &out)
        : m_out(out)
    {
    }
    void clearPortList() override {}
    // Qt::endl also flushes, so each port shows up while the scan is still running.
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
                 public MainWindowControl,
                 public DeviceOperationView,
                 public ConnectionView {
public:
    // Only updateFirmware passes `yes`; wherever the default applies, every question is answered
    // No.
    explicit Terminal(QTextStream &out, bool yes = false)
        : m_out(out)
        , m_yes(yes)
    {
    }

    // Dropped here because connectQuietly and connectDevice print the last status from the
    // ConnectResult instead.
    void setStatus(const QString &) override {}
    void Add_Item(const QString &text) override { m_out << text << Qt::endl; }
    bool askYesNo(const QString &title, const QString &text) override
    {
        // The question is printed before it is answered, so the output shows what the flag agreed
        // to or declined.
        showMessage(title, text);
        return m_yes;
    }
    void showMessage(const QString &title, const QString &text) override { m_out << title << ": " << text << Qt::endl; }
    // Nothing is read from the keyboard during a flow: numbers and files come from the arguments,
    // and a flow that asks for one gets no value.
    std::optional<QString> askText(const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> chooseOpenFile() override { return std::nullopt; }
    void showProgress(qint64, qint64) override {}
    void pump() override {}
    bool closing() const override { return false; }
    void setWindowEnabled(bool) override {}
    void closeMainWindow() override {}
    void clearEventList() override {}
    void showEventList() override {}
    void setDeviceFrameCaption(const QString &) override {}
    void setUploadEnabled(bool) override {}
    void setFirmwareUpdateEnabled(bool) override {}
    void startCountdown() override {}
    void startRestoreTimer() override {}
    void stopUpdateBlink() override {}
    void disconnectDevice() override {}
    void runStartup() override {}
    void showRecoveryFrame() override {}

    // One object fills all seven places, each converted to the interface wanted there.
    // FirmwareUpdate takes the terminal once more as an argument of its own.
    DeviceOperationReports reports() { return DeviceOperationReports{*this, *this, *this, *this, *this, *this, *this}; }

private:
    QTextStream &m_out;
    bool m_yes;
};

// Drops everything the connect would show in the window; callers read the ConnectResult and the
// session's fields once it has run.
class SilentConnectReport : public ConnectReport {
public:
    void setConnectEnabled(bool) override {}
    void showSerialNumber(const QString &) override {}
    void showConnected(const DeviceIdentity &) override {}
    void startUpdateBlink() override {}
};

// Returns the exit code so that a caller can report and leave in one statement. Without `why` only
// the usage text appears.
int usageError(QTextStream &err, const QString &why = {})
{
    if (!why.isEmpty())
        err << why << Qt::endl;
    err << kUsage;
    return kExitUsage;
}

// A warning does not stop the run: it goes to `err`, and the session starts with whatever settings
// the load returned.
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
    // The scan counts as done even if no port was listed; a hint on `err` does not change the exit
    // code.
    return kExitOk;
}

// COM 1 to 99 from the text of `--port`.
std::optional<int> comNumber(const QString &text)
{
    // toInt fails on empty text too, so a missing --port ends like a malformed one: "7" gives 7,
    // while "", "COM7" and "100" give nothing.
    bool ok = false;
    const int com = text.toInt(&ok);
    if (!ok || com < kFirstComPort || com > kLastComPort)
        return std::nullopt;
    return com;
}

// The connect on COM `com`; false after its failure was told on `err`.
bool connectQuietly(Session &session, int com, QTextStream &out, QTextStream &err, ConnectResult &result)
{
    // Built without the yes flag, so a question asked while connecting is answered No even under
    // firmware-update --yes.
    Terminal terminal(out);
    SilentConnectReport report;
    result = ConnectFlow(session, terminal, report).run(com);
    switch (result.outcome) {
    case ConnectResult::Outcome::Connected:
        return true;
    case ConnectResult::Outcome::Rejected:
        err << QStringLiteral("Abgelehnt: ") << result.rejectReason << Qt::endl;
        return false;
    // All other outcomes share this path: the last status first, then the port's own error if
    // there is one.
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
    // These come from the session, not from `result`, so they describe the device only after the
    // connect has succeeded.
    const HiddenFields &fields = session.fields;
    out << "fwupdateser=" << fields.fwupdateser << Qt::endl
        << "btversion=" << fields.btversion << Qt::endl
        << "hwrevision=" << fields.hwrevision << Qt::endl
        << "ECUTYP=" << fields.ECUTYP << Qt::endl
        << "firmwareversion=" << fields.firmwareversion << Qt::endl;
    // A missing image is told on `err` but is no failure: the update line still follows and the
    // exit code stays 0.
    if (result.imageStored)
        out << "image=" << QDir::toNativeSeparators(result.imageFile) << Qt::endl;
    else
        err << result.lastStatus << Qt::endl;
    out << "update=" << (result.updateAvailable ? "available" : "none") << Qt::endl;
    return kExitOk;
}

int uploadConfig(Session &session, int com, const QString &file, QTextStream &out)
{
    Terminal terminal(out);
    // run takes only the port, so the file travels through the session and must be set before the
    // call. A relative path is resolved against the current directory.
    session.fields.eepromdirect = QFileInfo(file).absoluteFilePath();
    const ConfigUpload::Result result = ConfigUpload(session, terminal.reports()).run(com);
    return result.outcome == TransferOutcome::Success ? kExitOk : kExitFailed;
}

// The update needs a number in fields.fwupdateser. With `recovery` it is put there directly and no
// connect takes place; otherwise a connect must succeed first. The exit code rests on flashed()
// alone, so a run that ends without flashing returns 1 whatever the reason.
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
    const FirmwareUpdate::Result result = FirmwareUpdate(session, terminal.reports(), terminal).run(com);
    return result.flashed() ? kExitOk : kExitFailed;
}

// Goes straight to the transfer, with no connect beforehand, and hands over the path as it was
// typed.
int flashFile(Session &session, int com, const QString &file, QTextStream &out)
{
    Terminal terminal(out);
    const FirmwareUpdate::Result result = FirmwareUpdate(session, terminal.reports(), terminal).flashFile(com, file);
    return result.flashed() ? kExitOk : kExitFailed;
}

int catalogueFile(const QString &direction, const QString &input, const QString &output, QTextStream &err)
{
    // The key is fetched first, so without one neither file is touched.
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        err << key.errorText << Qt::endl;
        return kExitFailed;
    }
    // Any word but "scramble" would unscramble; runCommandLine has let only the two valid words
    // through. Both functions return an empty text on success.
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
    // Checked before standard input is read, so a mistyped name fails without waiting for a value.
    if (!SecretStore::isKnown(name)) {
        err << QStringLiteral("Unbekannte Einstellung %1 (bekannt: %2).").arg(name, SecretStore::names().join(QStringLiteral(", "))) << Qt::endl;
        return kExitUsage;
    }
    QTextStream in(stdin);
    // Takes the first line only, without its line ending. An empty line and the end of input look
    // the same, so an empty value cannot be stored.
    QString value = in.readLine();
    if (value.isEmpty()) {
        err << QStringLiteral("Kein Wert auf der Standardeingabe.") << Qt::endl;
        return kExitFailed;
    }
    const SecretResult stored = SecretStore().write(name, value);
    // Has to stay after the write, which needs the value, and before the check, so that success
    // and failure both pass through it.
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
    const QCommandLineOption yesOption(QStringLiteral("yes"), QStringLiteral("jede Frage mit Ja beantworten"));
    const QCommandLineOption recoveryOption(QStringLiteral("recovery"), QStringLiteral("Nummer statt der Seriennummer"),
                                            QStringLiteral("NUMMER"));
    parser.addOptions({portOption, yesOption, recoveryOption});
    // parse, unlike process, returns on an error instead of ending the program, which leaves
    // message and exit code to this function. It expects the program name as the first argument.
    if (!parser.parse(argumentsWithProgram))
        return usageError(err, parser.errorText());
    const CommonOptions options = commonOptionsOf(parser, common);
    if (!options.error.isEmpty())
        return usageError(err, options.error);
    // value() would silently take the last of several, so `--port 3 --port 4` is refused.
    // Repeating --yes changes nothing and is let through.
    for (const QCommandLineOption *option : {&portOption, &recoveryOption}) {
        if (parser.values(*option).size() > 1)
            return usageError(err, QStringLiteral("--%1 nur einmal angeben.").arg(option->names().constFirst()));
    }

    // Each subcommand takes its own words and options and no others.
    struct Subcommand {
        const char *name;
        int words;                  // with the subcommand itself
        bool port;                  // needs --port N
        // Holds the addresses of the option objects above; the check below compares pointers, not
        // names.
        QList<const QCommandLineOption *> further;
    };
    // The word count is exact: 2 for flash means the word and one file. secret and catalogue are
    // missing because they are handled before the lookup.
    const Subcommand subcommands[] = {
        {"scan", 1, false, {}},
        {"connect", 1, true, {}},
        {"upload-config", 2, true, {}},
        {"firmware-update", 1, true, {&yesOption, &recoveryOption}},
        {"flash", 2, true, {}},
    };
    const QStringList &args = options.arguments;
    // value(0) gives an empty string when there are no arguments; that matches no subcommand and
    // ends in the usage text.
    const QString command = args.value(0);
    if (command == QLatin1String("secret")) {
        const bool ownOption = parser.isSet(portOption) || parser.isSet(yesOption) || parser.isSet(recoveryOption);
        // The size test must come first, since at(1) needs a list that long.
        if (args.size() != 3 || args.at(1) != QLatin1String("set") || ownOption)
            return usageError(err);
        return storeSecret(args.at(2), out, err);
    }
    if (command == QLatin1String("catalogue")) {
        const bool ownOption = parser.isSet(portOption) || parser.isSet(yesOption) || parser.isSet(recoveryOption);
        const QString direction = args.value(1);
        if (args.size() != 4 || ownOption
            || (direction != QLatin1String("scramble") && direction != QLatin1String("unscramble")))
            return usageError(err);
        return catalogueFile(direction, args.at(2), args.at(3), err);
    }
    const Subcommand *found = nullptr;
    for (const Subcommand &subcommand : subcommands) {
        if (command == QLatin1String(subcommand.name))
            found = &subcommand;
    }
    if (!found || args.size() != found->words)
        return usageError(err);
    for (const QCommandLineOption *option : {&portOption, &yesOption, &recoveryOption}) {
        // For `scan --port 3` the option is set but found->port is false, so it is refused rather
        // than ignored.
        const bool allowed = (option == &portOption && found->port) || found->further.contains(option);
        if (parser.isSet(*option) && !allowed)
            return usageError(err, QStringLiteral("%1 kennt --%2 nicht.").arg(command, option->names().constFirst()));
    }
    // Filled only for rows with `port` set. The dispatch below dereferences it unchecked, which
    // holds because all rows but scan set it.
    std::optional<int> com;
    if (found->port) {
        com = comNumber(parser.value(portOption));
        if (!com)
            return usageError(err, QStringLiteral("%1 braucht --port N (1 bis 99).").arg(command));
    }
    std::optional<QString> recovery;
    // Only firmware-update gets here with this option, as the check above has turned away the
    // others. unfitNumber returns the reason for a refusal, or nothing if the number fits.
    if (parser.isSet(recoveryOption)) {
        recovery = parser.value(recoveryOption);
        if (recovery->isEmpty())
            return usageError(err, QStringLiteral("--recovery braucht eine Nummer."));
        if (const std::optional<QString> why = Recovery::unfitNumber(*recovery))
            return usageError(err, *why);
    }

    // Built only after every check has passed, so a refused command line loads no settings and
    // prints no settings warning.
    Session session(loadSessionSettings(options, err), programDirectory(options));
    if (command == QLatin1String("scan"))
        return scan(session, out, err);
    if (command == QLatin1String("connect"))
        return connectDevice(session, *com, out, err);
    if (command == QLatin1String("upload-config"))
        return uploadConfig(session, *com, args.at(1), out);
    if (command == QLatin1String("firmware-update"))
        return updateFirmware(session, *com, parser.isSet(yesOption), recovery, out, err);
    // Reached only by flash, the one table row without a branch above. A new row needs its own
    // branch before this line, or its command would end up flashing its second word as a file.
    return flashFile(session, *com, args.at(1), out);
}
