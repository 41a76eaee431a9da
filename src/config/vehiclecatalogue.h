#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The vehicle catalogue in the program directory: the plain vehicle list
// "vehicles.inc" and one scrambled vehicle file per vehicle. A vehicle's
// position in the list is the device type code the device reports.

struct VehicleEntry {
    QString name;
    QString fileName;   // relative to the program directory
};

// The two codes of the KLEMME15 or FELDREGENERATION line; both empty when
// the vehicle file has no such line.
struct CodePair {
    QString code1;
    QString code2;
};

struct MeasuredValueEntry {
    QString name;
    QString code1;
    QString code2;
    QString lineText;
    QString paramB;
    QString paramA;
};

struct SwitchEntry {
    QString name;
    QString code1;
    QString code2;
};

// The vehicle list and the entries of the vehicle loaded from it. The
// window's lists show the entries in this order, so a list position is a
// catalogue position.
struct VehicleCatalogue {
    QList<VehicleEntry> vehicles;
    CodePair klemme15;
    CodePair feldregeneration;
    QList<MeasuredValueEntry> measuredValues;
    QList<SwitchEntry> switchEntries;
};

struct VehicleListLoad {
    bool ok = false;
    QList<VehicleEntry> vehicles;   // empty unless ok
    QString errorText;              // for a message box
};

struct VehicleLoad {
    bool ok = false;
    VehicleCatalogue catalogue;     // the list given and the vehicle's entries
    QString errorText;              // for a message box
};

// Reads "vehicles.inc" in `programDirectory` (a regular file of at most
// localfile::kTextFileLimit). A missing or malformed list, an odd number of
// fields or an entry without a file name is refused as a whole: a list with
// a hole in it would load the wrong vehicle for a device type.
VehicleListLoad LoadVehicleList(const QString &programDirectory);

// Loads vehicle `position` of `vehicles`: writes "lastsel.inc", then reads
// the vehicle file with `catalogueKey` (SecretStore::catalogueKey()). A vehicle file that is missing, or
// whose name leads outside the program directory, gives a vehicle without
// entries and no error, as does a wrong key. Refused: a position outside the
// list, an empty key, a last-selection file that cannot be written (or is a
// link), a vehicle file that cannot be read, is no regular file or is larger
// than localfile::kTextFileLimit.
VehicleLoad LoadVehicle(const QString &programDirectory, const QList<VehicleEntry> &vehicles, int position,
                        const QString &catalogueKey);

// The last position whose code text equals `stored` exactly, case included;
// nothing when none does.
std::optional<int> FindStoredEntry(const QStringList &codes, const QString &stored);

namespace vehiclecatalogue {

// The vehicle list file's content: quoted or unquoted fields, two per vehicle.
VehicleListLoad parseVehicleList(const QByteArray &content);

// The entries of an unscrambled vehicle file; `vehicles` stays empty.
VehicleCatalogue parseVehicleFile(const QString &plainText);

// The full path of a vehicle file, or nothing when its name is empty,
// absolute or climbs out of the program directory through "..".
std::optional<QString> vehicleFilePath(const QString &programDirectory, const QString &fileName);

// The vehicle position for a device type code text; nothing when the text is
// no whole number or no position of a list of `vehicleCount` vehicles.
std::optional<int> vehiclePosition(const QString &deviceTypeCode, int vehicleCount);

// The `code1` texts of the entries, in catalogue order.
QStringList code1List(const QList<MeasuredValueEntry> &entries);
QStringList code1List(const QList<SwitchEntry> &entries);

} // namespace vehiclecatalogue
