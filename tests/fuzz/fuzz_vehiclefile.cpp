// A vehicle file as the configuration window reads it: scrambled with the
// catalogue key, two trailing bytes, lines of "-" separated fields. The
// input is the file unscrambled (the plain text and the two trailing
// bytes), so the fuzzer works on the text the parser sees; the harness
// scrambles it into a real file and reads that back through txt_ReadAll and
// CodeDecode. The entries' codes and parameters are then encoded into an
// image as a save would, and found again as the window presets them.

#include "fuzzsupport.h"
#include "support/testfiles.h"

#include "config/configimage.h"
#include "config/textscrambler.h"
#include "config/vehiclecatalogue.h"

#include <QDir>

namespace {

// The sample catalogue's key (tests/data/catalogue).
const QString kCatalogueKey = QStringLiteral("Kx7Qm2Lp9Wz4");

QString vehicleFile()
{
    return QDir(fuzzsupport::scratchDirectory().path()).filePath(QStringLiteral("vehicle.txt"));
}

ConfigChoices choicesFrom(const VehicleCatalogue &catalogue)
{
    ConfigChoices choices;
    for (int line = 0; line < int(choices.displayLines.size()); ++line) {
        if (!catalogue.measuredValues.isEmpty())
            choices.displayLines[line] = catalogue.measuredValues.at(line % catalogue.measuredValues.size());
    }
    if (!catalogue.switchEntries.isEmpty())
        choices.switchEntry = catalogue.switchEntries.first();
    choices.klemme15 = catalogue.klemme15;
    choices.feldregeneration = catalogue.feldregeneration;
    choices.threshold = QStringLiteral("11,5");
    choices.speedPosition = 2;
    choices.pagingPosition = 0;
    return choices;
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
    const QByteArray unscrambled = fuzzsupport::bytesOf(data, size);
    const QString scrambled = CodeDecode(QString::fromLatin1(unscrambled), kCatalogueKey);
    fuzzsupport::check(CodeDecode(scrambled, kCatalogueKey) == QString::fromLatin1(unscrambled),
                       "scrambling is its own inverse");
    fuzzsupport::check(writeFile(vehicleFile(), scrambled.toLatin1()), "vehicle file written");

    const QString plainText = CodeDecode(txt_ReadAll(vehicleFile()), kCatalogueKey);
    const QByteArray expected = unscrambled.size() >= 2 ? unscrambled.first(unscrambled.size() - 2) : QByteArray();
    fuzzsupport::check(plainText == QString::fromLatin1(expected), "the reader drops the two trailing bytes");

    const VehicleCatalogue catalogue = vehiclecatalogue::parseVehicleFile(plainText);
    fuzzsupport::check(catalogue.vehicles.isEmpty(), "a vehicle file lists no vehicles");
    for (const MeasuredValueEntry &entry : catalogue.measuredValues) {
        hextobytearray(entry.code1);
        hextobytearray(entry.code2);
    }
    for (const SwitchEntry &entry : catalogue.switchEntries) {
        hextobytearray(entry.code1);
        hextobytearray(entry.code2);
    }

    const QLocale german(QLocale::German, QLocale::Germany);
    const ConfigChoices choices = choicesFrom(catalogue);
    const ImageResult image = configimage::encodeConfigImage(choices, german);
    if (!image.ok)
        return 0;
    fuzzsupport::check(image.image.size() == 1022, "the window's image has 1022 bytes");
    const StoredConfig stored = configimage::decodeConfigImage(image.image, german);
    const QStringList codes = vehiclecatalogue::code1List(catalogue.measuredValues);
    for (int line = 1; line <= 6; ++line) {
        const QString row = stored.rows.at(configimage::displayLineSlot(line));
        fuzzsupport::check(row == configimage::codeText(hextobytearray(choices.displayLines[line - 1]->code1).bytes),
                           "a display line's code is stored as written");
        FindStoredEntry(codes, row);
    }
    FindStoredEntry(vehiclecatalogue::code1List(catalogue.switchEntries), stored.rows.at(configimage::kSwitchRow));
    return 0;
}
