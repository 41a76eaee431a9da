// The vehicle list "vehicles.inc": quoted or unquoted fields, two per
// vehicle. Each vehicle's file name is then turned into a path in the
// program directory, which it must never leave, and the device type code
// picks a vehicle by its position.

#include "fuzzsupport.h"

#include "config/vehiclecatalogue.h"

#include <QDir>

namespace {

const QString kProgramDirectory = QStringLiteral("/zelkorva/program");

bool insideProgramDirectory(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    return cleaned == kProgramDirectory || cleaned.startsWith(kProgramDirectory + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    const VehicleListLoad list = vehiclecatalogue::parseVehicleList(fuzzsupport::bytesOf(data, size));
    fuzzsupport::check(list.ok == list.errorText.isEmpty(), "a list is loaded or says why not");
    fuzzsupport::check(list.ok != list.vehicles.isEmpty(), "a loaded list has a vehicle");
    for (const VehicleEntry &vehicle : list.vehicles) {
        fuzzsupport::check(!vehicle.fileName.trimmed().isEmpty(), "every vehicle names its file");
        if (const std::optional<QString> path = vehiclecatalogue::vehicleFilePath(kProgramDirectory, vehicle.fileName))
            fuzzsupport::check(insideProgramDirectory(*path), "a vehicle file lies in the program directory");
    }
    const int count = int(list.vehicles.size());
    for (int code = 0; code <= 255; code += 51) {
        if (const std::optional<int> position = vehiclecatalogue::vehiclePosition(QString::number(code), count))
            fuzzsupport::check(*position == code && code < count, "the device type code is the position");
    }
    return 0;
}
