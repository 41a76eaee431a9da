/*
 * Holds the choices for a device's display configuration and writes them as image files. open()
 * builds the state from the vehicle list, the stored image and the vehicle's catalogue, then lets
 * the device's build stage override and lock parts of it. The setters change that state or refuse
 * with the name of the control concerned. save() checks that the choices are complete, encodes
 * them, writes an upload file and the stored copy, and hands the upload file's path to the
 * session. List positions link the parts: they index both the shown names and the catalogue
 * entries.
 */
#include "config/configeditor.h"

#include "core/session.h"
#include "core/textfields.h"
#include "platform/localfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Devices before this build stage take only the fixed presets of the
// display line 1, switch, speed, paging and the two voltage options.
constexpr double kFirstFreeBuildStage = 181;
// An index into speedChoices(), so it has to follow any change of order there.
constexpr int kRestrictedSpeedPosition = 3;     // "LANGSAM"
const QString kRestrictedThreshold = QStringLiteral("10");

// The options the early build stages hold off.
constexpr int kDisplayAtIgnitionOff = 0;
constexpr int kUndervoltageWarning = 1;
// applyBuildStage() leaves this option alone, so it keeps the image's value on early build stages
// too.
constexpr int kSleepAfter24h = 2;

// An empty list yields no selection instead of position 0, so that save() refuses and does not
// look up an entry that is not there.
std::optional<int> firstEntry(const ConfigListState &list)
{
    if (list.entries.isEmpty())
        return std::nullopt;
    return 0;
}

} // namespace

ConfigEditor::ConfigEditor(Session &session, QString catalogueKey, QLocale numberFormat)
    : m_session(session)
    , m_catalogueKey(std::move(catalogueKey))
    , m_numberFormat(std::move(numberFormat))
{
}

// Starts from a fresh state on each call, so earlier choices and messages are gone. A failed load
// adds a message and the remaining steps still run, which leaves the editor with whatever could be
// read.
const ConfigState &ConfigEditor::open()
{
    m_state = ConfigState{};
    m_vehicles.clear();
    m_catalogue = VehicleCatalogue{};

    const VehicleListLoad list = LoadVehicleList(m_session.programDirectory);
    if (list.ok)
        m_vehicles = list.vehicles;
    else
        m_state.messages << list.errorText;
    for (const VehicleEntry &vehicle : std::as_const(m_vehicles))
        m_state.vehicleNames << vehicle.name;
    // This may find no vehicle; loadVehicle() then returns at once and the display and switch
    // lists get no entries.
    m_state.vehicle = vehiclecatalogue::vehiclePosition(m_session.fields.ECUTYP, int(m_vehicles.size()));

    const SerialFilePath eep = m_session.serialFile(serialname::SerialFile::Image);
    // A missing path is turned into a failed read that carries its error text, so both failures
    // take the same way below.
    const ImageRead image = eep.path.isEmpty() ? ImageRead{false, {}, eep.errorText} : ReadConfigImage(eep.path, m_numberFormat);
    if (!image.ok)
        m_state.messages << image.errorText;
    // An image that cannot be read presets as a missing one does.
    const StoredConfig stored = image.ok ? image.config : configimage::decodeConfigImage({}, m_numberFormat);
    m_state.options[kDisplayAtIgnitionOff].checked = stored.displayAtIgnitionOff;
    m_state.options[kUndervoltageWarning].checked = stored.undervoltageWarning;
    m_state.options[kSleepAfter24h].checked = stored.sleepAfter24h;
    m_state.threshold = stored.threshold;
    m_state.lists[kSpeedList].entries = speedChoices();
    m_state.lists[kPagingList].entries = pagingChoices();

    // Needs m_state.vehicle and the decoded image, so it comes after both.
    loadVehicle(stored);
    m_state.lists[kSpeedList].selected = configimage::speedPosition(stored.speed);
    m_state.lists[kPagingList].selected = configimage::pagingPosition(stored.pageSeconds);
    // Comes last because it replaces presets taken from the image; run earlier, its fixed values
    // would be overwritten by them.
    applyBuildStage();
    return m_state;
}

void ConfigEditor::loadVehicle(const StoredConfig &stored)
{
    if (!m_state.vehicle)
        return;
    const VehicleLoad load = LoadVehicle(m_session.programDirectory, m_vehicles, *m_state.vehicle, m_catalogueKey);
    // On failure the display and switch lists stay without entries, and save() will ask for the
    // first display line.
    if (!load.ok) {
        m_state.messages << load.errorText;
        return;
    }
    m_catalogue = load.catalogue;

    QStringList measuredNames;
    for (const MeasuredValueEntry &entry : std::as_const(m_catalogue.measuredValues))
        measuredNames << entry.name;
    // A position found among these codes is used as a position among the names, so both lists must
    // keep the order of the catalogue's measured values.
    const QStringList measuredCodes = vehiclecatalogue::code1List(m_catalogue.measuredValues);
    for (int line = 1; line <= kDisplayLines; ++line) {
        ConfigListState &list = m_state.lists[line - 1];
        list.entries = measuredNames;
        list.selected = FindStoredEntry(measuredCodes, stored.rows.value(configimage::displayLineSlot(line)));
    }
    ConfigListState &switches = m_state.lists[kSwitchList];
    // The names are appended, not assigned, which relies on open() having emptied the state
    // before.
    for (const SwitchEntry &entry : std::as_const(m_catalogue.switchEntries))
        switches.entries << entry.name;
    switches.selected = FindStoredEntry(vehiclecatalogue::code1List(m_catalogue.switchEntries),
                                        stored.rows.value(configimage::kSwitchRow));
}

// Three cases: an unreadable stage clears four selections, a stage from 181 on changes nothing,
// and a lower one sets fixed presets and locks them. A stage of 180 is restricted, 181 is not.
void ConfigEditor::applyBuildStage()
{
    const std::optional<double> stage = textfields::leadingNumber(m_session.fields.btversion);
    if (!stage) {
        // Without a stage neither the stored nor the fixed presets of these
        // lists can be trusted: the user chooses them before saving.
        for (const int list : {0, kSwitchList, kSpeedList, kPagingList})
            m_state.lists[list].selected.reset();
        return;
    }
    if (*stage >= kFirstFreeBuildStage)
        return;

    m_state.restricted = true;
    for (ConfigListState &list : m_state.lists)
        list.enabled = false;
    // Display lines 2 to 6 keep what the image preset.
    m_state.lists[0].selected = firstEntry(m_state.lists[0]);
    m_state.lists[kSwitchList].selected = firstEntry(m_state.lists[kSwitchList]);
    // The position can be set directly because open() has already filled this list from
    // speedChoices().
    m_state.lists[kSpeedList].selected = kRestrictedSpeedPosition;
    m_state.lists[kPagingList].selected = 0;
    m_state.options[kDisplayAtIgnitionOff] = {false, false};
    m_state.options[kUndervoltageWarning] = {false, false};
    m_state.threshold = kRestrictedThreshold;
    m_state.thresholdEnabled = false;
}

// The control's name tells the caller where the refusal belongs; it is empty when no single
// control is concerned.
ConfigEditResult ConfigEditor::refuse(const QString &control, const QString &text) const
{
    return ConfigEditResult{false, control, text};
}

// An empty position is accepted and clears the selection; save() then refuses until something is
// chosen. The lock is tested before the position, so a locked list is reported as locked whatever
// position was asked for.
ConfigEditResult ConfigEditor::select(int list, std::optional<int> position)
{
    if (list < 0 || list >= kListCount)
        return refuse(QString(), QStringLiteral("Die Liste Nummer %1 gibt es nicht.").arg(list));
    ConfigListState &target = m_state.lists[list];
    const QString name = listName(list);
    if (!target.enabled)
        return refuse(name, QStringLiteral("%1 lässt sich bei Geräten der Baustufe %2 nicht ändern.")
                                .arg(name, m_session.fields.btversion));
    if (position && (*position < 0 || *position >= target.entries.size()))
        return refuse(name, QStringLiteral("%1 hat keinen Eintrag an Position %2.").arg(name).arg(*position));
    target.selected = position;
    return ConfigEditResult{true, {}, {}};
}

ConfigEditResult ConfigEditor::selectByName(int list, const QString &name)
{
    if (list < 0 || list >= kListCount)
        return refuse(QString(), QStringLiteral("Die Liste Nummer %1 gibt es nicht.").arg(list));
    // Needs an exact match, and of equal names the first is taken. The change itself goes through
    // select(), so a locked list refuses here too.
    const qsizetype position = m_state.lists[list].entries.indexOf(name);
    if (position < 0)
        return refuse(listName(list), QStringLiteral("%1 hat keinen Eintrag \"%2\".").arg(listName(list), name));
    return select(list, int(position));
}

ConfigEditResult ConfigEditor::setOption(int option, bool checked)
{
    if (option < 0 || option >= kOptionCount)
        return refuse(QString(), QStringLiteral("Die Option Nummer %1 gibt es nicht.").arg(option));
    ConfigOptionState &target = m_state.options[option];
    if (!target.enabled)
        return refuse(optionName(option), QStringLiteral("\"%1\" lässt sich bei Geräten der Baustufe %2 nicht ändern.")
                                              .arg(optionName(option), m_session.fields.btversion));
    target.checked = checked;
    return ConfigEditResult{true, {}, {}};
}

// Takes the text as typed, even if it is no voltage; refusalBeforeEncoding() checks it when
// saving.
ConfigEditResult ConfigEditor::setThreshold(const QString &text)
{
    if (!m_state.thresholdEnabled)
        return refuse(thresholdName(), QStringLiteral("%1 lässt sich bei Geräten der Baustufe %2 nicht ändern.")
                                           .arg(thresholdName(), m_session.fields.btversion));
    m_state.threshold = text;
    return ConfigEditResult{true, {}, {}};
}

// Reports the first problem it finds, in the order display lines, switch, voltage, speed, paging.
// When it returns nothing, each list has a selection, which choices() depends on.
std::optional<ConfigEditResult> ConfigEditor::refusalBeforeEncoding() const
{
    for (int line = 1; line <= kDisplayLines; ++line) {
        if (!m_state.lists[line - 1].selected)
            return refuse(listName(line - 1), QStringLiteral("%1: Bitte einen Messwert wählen.").arg(listName(line - 1)));
    }
    if (!m_state.lists[kSwitchList].selected)
        return refuse(listName(kSwitchList), QStringLiteral("%1: Bitte einen Eintrag wählen.").arg(listName(kSwitchList)));
    // warnVoltageByte() decides what is accepted, while the limits in the message are written out
    // here. A change to the accepted range needs a change of this text as well.
    if (!configimage::warnVoltageByte(m_state.threshold, m_numberFormat))
        return refuse(thresholdName(), QStringLiteral("%1: \"%2\" ist keine Spannung von %3 bis %4 V.")
                                           .arg(thresholdName(), m_state.threshold, m_numberFormat.toString(0.9, 'f', 1),
                                                m_numberFormat.toString(16.9, 'f', 1)));
    if (!m_state.lists[kSpeedList].selected)
        return refuse(listName(kSpeedList), QStringLiteral("%1: Bitte eine Geschwindigkeit wählen.").arg(listName(kSpeedList)));
    if (!m_state.lists[kPagingList].selected)
        return refuse(listName(kPagingList), QStringLiteral("%1: Bitte eine Auswahl treffen.").arg(listName(kPagingList)));
    return std::nullopt;
}

// Must run after refusalBeforeEncoding() has found nothing, because the selections are
// dereferenced without a test. Positions become catalogue entries here, except for speed and
// paging, which are passed on as positions.
ConfigChoices ConfigEditor::choices() const
{
    ConfigChoices choices;
    for (int line = 1; line <= kDisplayLines; ++line)
        choices.displayLines[line - 1] = m_catalogue.measuredValues.value(*m_state.lists[line - 1].selected);
    choices.switchEntry = m_catalogue.switchEntries.value(*m_state.lists[kSwitchList].selected);
    // These two come straight from the vehicle's catalogue; the user has no control for them.
    choices.klemme15 = m_catalogue.klemme15;
    choices.feldregeneration = m_catalogue.feldregeneration;
    choices.displayAtIgnitionOff = m_state.options[kDisplayAtIgnitionOff].checked;
    choices.undervoltageWarning = m_state.options[kUndervoltageWarning].checked;
    choices.sleepAfter24h = m_state.options[kSleepAfter24h].checked;
    choices.threshold = m_state.threshold;
    choices.speedPosition = m_state.lists[kSpeedList].selected;
    choices.pagingPosition = m_state.lists[kPagingList].selected;
    return choices;
}

// The order protects the files: the choices are checked and encoded once in memory before anything
// on disk is touched, then the upload file is written, then the stored copy.
ConfigEditResult ConfigEditor::save()
{
    if (const std::optional<ConfigEditResult> refusal = refusalBeforeEncoding())
        return *refusal;
    const ConfigChoices chosen = choices();
    // What is left to refuse comes from the vehicle file, not from the user.
    const ImageResult encoded = configimage::encodeConfigImage(chosen, m_numberFormat);
    if (!encoded.ok) {
        QString control;
        switch (encoded.choice) {
        case ConfigChoice::DisplayLine:
            control = listName(encoded.displayLine - 1);
            break;
        case ConfigChoice::Switch:
            control = listName(kSwitchList);
            break;
        case ConfigChoice::Klemme15:
            control = QStringLiteral("KLEMME15");
            break;
        case ConfigChoice::Feldregeneration:
            control = QStringLiteral("FELDREGENERATION");
            break;
        case ConfigChoice::Threshold:
            control = thresholdName();
            break;
        case ConfigChoice::Speed:
            control = listName(kSpeedList);
            break;
        case ConfigChoice::Paging:
            control = listName(kPagingList);
            break;
        case ConfigChoice::None:
            break;
        }
        return refuse(control, encoded.errorText + QStringLiteral(" Die Fahrzeugdatei ist fehlerhaft."));
    }

    const SerialFilePath eep = m_session.serialFile(serialname::SerialFile::Image);
    if (eep.path.isEmpty())
        return refuse(QString(), eep.errorText);
    const QString tmp = m_session.serialFile(serialname::SerialFile::Upload).path;
    // A link is not ours to delete or to write through.
    if (localfile::isSymbolicLink(tmp))
        return refuse(QString(), localfile::linkRefusedText(tmp));
    // The old upload file goes before the new one is written, so a failed write cannot leave
    // earlier choices under that name.
    if (QFile::exists(tmp) && !QFile::remove(tmp))
        return refuse(QString(), QStringLiteral("Die alte Datei %1 lässt sich nicht löschen; bitte Schreibrechte prüfen.")
                                     .arg(QDir::toNativeSeparators(tmp)));
    // Written before the stored copy, so a failure here leaves the stored copy as it was.
    const ImageResult tmpWritten = WriteConfigImage(tmp, chosen, m_numberFormat);
    if (!tmpWritten.ok)
        return refuse(QString(), tmpWritten.errorText);
    const ImageResult eepWritten = WriteConfigImage(eep.path, chosen, m_numberFormat);
    if (!eepWritten.ok) {
        // An image the stored copy does not match is not offered for upload.
        QFile::remove(tmp);
        return refuse(QString(), eepWritten.errorText);
    }
    // Set after both writes have succeeded, so the session is not pointed at a file from a failed
    // save. The absolute path keeps its meaning if the working directory changes.
    m_session.fields.eepromdirect = QFileInfo(tmp).absoluteFilePath();
    return ConfigEditResult{true, {}, {}};
}

// Whatever is not one of the three named lists is taken for a display line, so list 0 gives
// "Anzeigezeile 1". select() and selectByName() check the range before they ask for a name.
QString ConfigEditor::listName(int list)
{
    switch (list) {
    case kSwitchList:
        return QStringLiteral("Schalter-Auswahl");
    case kSpeedList:
        return QStringLiteral("Anzeige-Geschwindigkeit");
    case kPagingList:
        return QStringLiteral("Automatisch umschalten");
    default:
        return QStringLiteral("Anzeigezeile %1").arg(list + 1);
    }
}

QString ConfigEditor::optionName(int option)
{
    switch (option) {
    case kDisplayAtIgnitionOff:
        return QStringLiteral("Anzeige \"bei Zündung aus\" aktiv");
    case kUndervoltageWarning:
        return QStringLiteral("Warnung Unterspannung aktiv");
    default:
        return QStringLiteral("Sleepmodus nach 24h aktivieren (Strom sparen)");
    }
}

QString ConfigEditor::thresholdName()
{
    return QStringLiteral("Batteriespannung");
}

// The order matters: the position is what open() presets and save() encodes, and position 3 is the
// fixed preset of restricted devices.
QStringList ConfigEditor::speedChoices()
{
    return {QStringLiteral("SEHR SCHNELL"), QStringLiteral("SCHNELL"), QStringLiteral("MITTEL"), QStringLiteral("LANGSAM")};
}

// The position equals the number of seconds: 0 is no paging, 1 is each second, and 5 reads "Nach 5
// Sekunden umschalten". The loop includes kLastPagingPosition, so the list has one entry more than
// that number.
QStringList ConfigEditor::pagingChoices()
{
    QStringList choices{QStringLiteral("Keine Autoumschaltung"), QStringLiteral("Jede Sekunde umschalten")};
    for (int seconds = 2; seconds <= kLastPagingPosition; ++seconds)
        choices << QStringLiteral("Nach %1 Sekunden umschalten").arg(seconds);
    return choices;
}
