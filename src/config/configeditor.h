#pragma once

#include "config/configimage.h"
#include "config/vehiclecatalogue.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct Session;

// One of the nine lists as the user sees it: display lines 1 to 6, the
// switch, the speed and the paging.
struct ConfigListState {
    QStringList entries;
    std::optional<int> selected;
    bool enabled = true;
};

struct ConfigOptionState {
    bool checked = false;
    bool enabled = true;
};

// Everything the configuration window shows, as the editor holds it.
struct ConfigState {
    QStringList vehicleNames;
    std::optional<int> vehicle;                    // the device type's vehicle, if the list has it
    std::array<ConfigListState, 9> lists;          // see ConfigEditor::kSwitchList ...
    std::array<ConfigOptionState, 3> options;      // see ConfigEditor::optionName
    QString threshold;                             // volts, in the user's number format
    bool thresholdEnabled = true;
    bool restricted = false;                       // early build stage: most choices fixed
    QStringList messages;                          // what went wrong while opening, for the user
};

struct ConfigEditResult {
    bool ok = false;
    QString control;     // the control refused ("Anzeigezeile 3", "Batteriespannung" ...); empty for a file error
    QString errorText;   // for a message box; names the control
};

// The display configuration of the connected device, from opening to the
// written image: the configuration window and the command line both edit
// through it, so they preset, restrict and refuse alike. It reads the
// serial number, device type code and build stage from the session's
// fields when it opens and names the written ".tmp" in `eepromdirect`; it
// never talks to the device, the upload is the caller's. The session
// outlives the editor. Volts are shown and read in `numberFormat`.
class ConfigEditor {
public:
    // List numbers of ConfigState::lists; display line n is list n - 1.
    static constexpr int kDisplayLines = 6;
    static constexpr int kSwitchList = 6;
    static constexpr int kSpeedList = 7;
    static constexpr int kPagingList = 8;
    static constexpr int kListCount = 9;
    // Option numbers: 0 display at ignition off, 1 undervoltage warning, 2 sleep after 24 h.
    static constexpr int kOptionCount = 3;

    ConfigEditor(Session &session, QString catalogueKey, QLocale numberFormat);

    // Reads the vehicle list, the stored image and the device type's vehicle
    // (writing "lastsel.inc") and presets every control; a second call
    // starts afresh. Missing pieces leave controls empty or without a
    // selection and, where the user should hear of it, add a message.
    const ConfigState &open();
    const ConfigState &state() const { return m_state; }

    // The user's choices. A list without a selection (nothing) is allowed
    // here and refused by `save`; a disabled control, a position the list
    // lacks or a name it does not hold are refused. By name, the first entry
    // of that name is taken.
    ConfigEditResult select(int list, std::optional<int> position);
    ConfigEditResult selectByName(int list, const QString &name);
    ConfigEditResult setOption(int option, bool checked);
    // Any text; whether it is a voltage is checked by `save`.
    ConfigEditResult setThreshold(const QString &text);

    // Writes "<serial>.tmp" (after deleting an old one) and then "<serial>.eep"
    // with the current choices and sets `eepromdirect` to the .tmp's full
    // path. Choices that cannot be encoded, and a serial number text that
    // names no file, are refused before any file is touched.
    ConfigEditResult save();

    // The names the user knows the controls by, as refusals use them; the
    // window gives its controls these accessible names.
    static QString listName(int list);
    static QString optionName(int option);
    static QString thresholdName();

    static QStringList speedChoices();
    static QStringList pagingChoices();

private:
    ConfigEditResult refuse(const QString &control, const QString &text) const;
    std::optional<ConfigEditResult> refusalBeforeEncoding() const;
    ConfigChoices choices() const;
    void loadVehicle(const StoredConfig &stored);
    void applyBuildStage();

    Session &m_session;
    const QString m_catalogueKey;
    const QLocale m_numberFormat;
    ConfigState m_state;
    QList<VehicleEntry> m_vehicles;
    VehicleCatalogue m_catalogue;
};
