/*
 * Loads the list of vehicles from the program directory and, for a chosen position, the entries of
 * that vehicle's scrambled file. The list is split into one flat row of fields, which are then
 * paired into name and file name; a vehicle file is unscrambled, then split into lines and
 * dash-separated fields. No state stays in memory between calls, so callers load the list first
 * and hand it to LoadVehicle. Results come back as structs whose `ok` is set only after the last
 * check; until then a refusal leaves its reason in `errorText`.
 */
#include "config/vehiclecatalogue.h"

#include "config/textscrambler.h"
#include "core/textfields.h"
#include "platform/localfile.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {

const QString kVehicleListFile = QStringLiteral("vehicles.inc");
const QString kLastSelectionFile = QStringLiteral("lastsel.inc");

// Every vehicle file line is read up to field 6; later fields are ignored.
constexpr qsizetype kFieldsPerLine = 7;

// CR and LF must not count as blanks: splitListFields skips blanks before it looks for a line end,
// and would lose lines otherwise.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The line number serves the messages of parseVehicleList, which name the line of the vehicle they
// refuse.
struct ListField {
    QString text;
    int line = 0;
};

struct ListFields {
    QList<ListField> fields;
    QString errorText;
};

// The list's fields in file order, each with the line it stands on. A
// quoted field keeps its characters and ends on its line; an unquoted one
// runs to the next comma or line end and loses surrounding blanks. Blank
// lines hold no field.
ListFields splitListFields(const QString &text)
{
    ListFields result;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    int line = 1;
    bool afterComma = false;
    const auto fail = [&result](const QString &why) {
        result.fields.clear();
        result.errorText = QStringLiteral("Die Fahrzeugliste %1 ist fehlerhaft: %2").arg(kVehicleListFile, why);
        return result;
    };
    // Needs `pos` on a CR or LF. CR LF counts as one line end, and so does either character alone,
    // which keeps the line numbers in messages right.
    const auto skipLineEnd = [&] {
        if (text.at(pos) == QLatin1Char('\r') && pos + 1 < size && text.at(pos + 1) == QLatin1Char('\n'))
            ++pos;
        ++pos;
        ++line;
    };
    while (true) {
        while (pos < size && isBlank(text.at(pos)))
            ++pos;
        if (pos == size || isLineEnd(text.at(pos))) {
            // A comma before the line end leaves an empty last field.
            if (afterComma)
                result.fields.append({QString(), line});
            afterComma = false;
            // Tested only after the empty field is appended, so a list that ends in a comma still
            // gets its last field.
            if (pos == size)
                return result;
            skipLineEnd();
            continue;
        }
        ListField field{QString(), line};
        if (text.at(pos) == QLatin1Char('"')) {
            qsizetype close = pos + 1;
            // Stopping at a line end too reports a forgotten quote on its own line, instead of
            // swallowing the lines below it. Quotes cannot be escaped: the next one closes the
            // field.
            while (close < size && text.at(close) != QLatin1Char('"') && !isLineEnd(text.at(close)))
                ++close;
            if (close == size || text.at(close) != QLatin1Char('"'))
                return fail(QStringLiteral("In Zeile %1 fehlt ein schließendes Anführungszeichen.").arg(line));
            field.text = text.mid(pos + 1, close - pos - 1);
            pos = close + 1;
            while (pos < size && isBlank(text.at(pos)))
                ++pos;
            if (pos < size && text.at(pos) != QLatin1Char(',') && !isLineEnd(text.at(pos)))
                return fail(QStringLiteral("In Zeile %1 steht Text nach dem schließenden Anführungszeichen.").arg(line));
        } else {
            const qsizetype start = pos;
            // A comma right at the start gives an empty field, so `a,,b` yields "a", "" and "b".
            // Quotes after the first character are ordinary text here.
            while (pos < size && text.at(pos) != QLatin1Char(',') && !isLineEnd(text.at(pos)))
                ++pos;
            field.text = text.mid(start, pos - start).trimmed();
        }
        result.fields.append(field);
        // `pos` now stands on a comma, a line end or the end of the text. Only the comma is
        // consumed; the line end is left to the top of the loop, which counts the line.
        afterComma = pos < size && text.at(pos) == QLatin1Char(',');
        if (afterComma)
            ++pos;
    }
}

QString writeLastSelection(const QString &programDirectory, int position)
{
    return localfile::saveFile(QDir(programDirectory).filePath(kLastSelectionFile), QByteArray::number(position) + "\r\n")
        .errorText;
}

} // namespace

VehicleListLoad LoadVehicleList(const QString &programDirectory)
{
    const QString path = QDir(programDirectory).filePath(kVehicleListFile);
    const localfile::ReadResult read = localfile::readWholeFile(path, localfile::kTextFileLimit);
    if (!read.bytes) {
        VehicleListLoad refused;
        switch (read.failure) {
        case localfile::ReadFailure::Missing:
            refused.errorText = QStringLiteral("Die Fahrzeugliste %1 fehlt; ohne sie lässt sich kein Fahrzeug laden.")
                                    .arg(QDir::toNativeSeparators(path));
            break;
        case localfile::ReadFailure::Unreadable:
            refused.errorText = QStringLiteral("Die Fahrzeugliste %1 lässt sich nicht lesen (%2).")
                                    .arg(QDir::toNativeSeparators(path), read.errorText);
            break;
        default:
            refused.errorText = read.errorText;
            break;
        }
        return refused;
    }
    return vehiclecatalogue::parseVehicleList(*read.bytes);
}

VehicleLoad LoadVehicle(const QString &programDirectory, const QList<VehicleEntry> &vehicles, int position,
                        const QString &catalogueKey)
{
    VehicleLoad result;
    // Set before the checks, so that a refused load carries the list as well.
    result.catalogue.vehicles = vehicles;
    if (position < 0 || position >= vehicles.size()) {
        result.errorText = QStringLiteral("Die Fahrzeugliste hat kein Fahrzeug mit der Nummer %1.").arg(position);
        return result;
    }
    if (catalogueKey.isEmpty()) {
        result.errorText = QStringLiteral("Die Einstellung CatalogueKey ist leer; ohne Schlüssel lassen sich die Fahrzeugdateien nicht lesen.");
        return result;
    }
    // The choice is stored before the vehicle file is read: if that file is then refused,
    // "lastsel.inc" already names the new position.
    result.errorText = writeLastSelection(programDirectory, position);
    if (!result.errorText.isEmpty())
        return result;

    const std::optional<QString> path = vehiclecatalogue::vehicleFilePath(programDirectory, vehicles.at(position).fileName);
    QString refusal;
    // The empty text alone does not mean failure, as a missing file gives it too; only `refusal`
    // separates an error from a vehicle without entries.
    const QString plain = path ? CodeDecode(txt_ReadAll(*path, &refusal), catalogueKey) : QString();
    if (!refusal.isEmpty()) {
        result.errorText = refusal;
        return result;
    }
    VehicleCatalogue entries = vehiclecatalogue::parseVehicleFile(plain);
    // Taken over member by member, because `entries.vehicles` is empty and assigning the whole
    // struct would wipe the list set above.
    result.catalogue.klemme15 = entries.klemme15;
    result.catalogue.feldregeneration = entries.feldregeneration;
    result.catalogue.measuredValues = std::move(entries.measuredValues);
    result.catalogue.switchEntries = std::move(entries.switchEntries);
    result.ok = true;
    return result;
}

// Runs through to the end instead of stopping at the first match, so the later of two duplicates
// wins: "A" in {"A", "B", "A"} gives 2.
std::optional<int> FindStoredEntry(const QStringList &codes, const QString &stored)
{
    std::optional<int> found;
    for (int j = 0; j < codes.size(); ++j) {
        if (codes.at(j) == stored)
            found = j;
    }
    return found;
}

namespace vehiclecatalogue {

// Pairs the fields by order alone, so a name and its file name may stand on different lines.
VehicleListLoad parseVehicleList(const QByteArray &content)
{
    VehicleListLoad result;
    const ListFields split = splitListFields(textfields::fromBytes(content));
    if (!split.errorText.isEmpty()) {
        result.errorText = split.errorText;
        return result;
    }
    const QList<ListField> &fields = split.fields;
    if (fields.isEmpty()) {
        result.errorText = QStringLiteral("Die Fahrzeugliste %1 enthält kein Fahrzeug.").arg(kVehicleListFile);
        return result;
    }
    // Of five fields, 0 to 3 form two vehicles and field 4 is named in the message. A field left
    // out further up shifts the pairs after it, so the gap may lie above the line named.
    if (fields.size() % 2 != 0) {
        result.errorText = QStringLiteral("Die Fahrzeugliste %1 ist unvollständig: Zum Fahrzeug \"%2\" in Zeile %3 fehlt der Dateiname.")
                               .arg(kVehicleListFile, fields.last().text)
                               .arg(fields.last().line);
        return result;
    }
    // Gathered apart from `result`, so that a refusal halfway through returns no partial list.
    QList<VehicleEntry> vehicles;
    for (qsizetype i = 0; i < fields.size(); i += 2) {
        const ListField &name = fields.at(i);
        // Quoted fields keep their blanks, so a file name of blanks alone shows as empty only once
        // trimmed. The name itself is stored untrimmed.
        if (fields.at(i + 1).text.trimmed().isEmpty()) {
            result.errorText = QStringLiteral("In der Fahrzeugliste %1 fehlt zum Fahrzeug \"%2\" in Zeile %3 der Dateiname.")
                                   .arg(kVehicleListFile, name.text)
                                   .arg(name.line);
            return result;
        }
        vehicles.append({name.text, fields.at(i + 1).text});
    }
    result.ok = true;
    result.vehicles = std::move(vehicles);
    return result;
}

VehicleCatalogue parseVehicleFile(const QString &plainText)
{
    VehicleCatalogue catalogue;
    if (plainText.isEmpty())
        return catalogue;
    const QString keywordKlemme15 = QStringLiteral("KLEMME15");
    const QString keywordFeldregeneration = QStringLiteral("FELDREGENERATION");
    const QString keywordDisplay = QStringLiteral("DISPLAY");
    const QString keywordSwitch = QStringLiteral("SCHALTER");
    for (const QString &line : plainText.split(QStringLiteral("\r\n"))) {
        // `a-b-c-d-e-f-DISPLAY` gives name "a", code1 "b" and so on up to paramA "f". A dash
        // inside a value would shift all fields after it. Splitting yields at least one part, so
        // field 0 exists even for an empty line.
        const QStringList f = line.split(QLatin1Char('-'));
        // value() gives an empty text where the line is too short. If the keyword occurs on
        // several lines, the last one counts.
        if (f.at(0) == keywordKlemme15)
            catalogue.klemme15 = {f.value(1), f.value(2)};
        if (f.at(0) == keywordFeldregeneration)
            catalogue.feldregeneration = {f.value(1), f.value(2)};
        // Shorter lines have no field 6 to name their kind.
        if (f.size() < kFieldsPerLine)
            continue;
        if (f.at(6) == keywordDisplay)
            catalogue.measuredValues.append({f.at(0), f.at(1), f.at(2), f.at(3), f.at(4), f.at(5)});
        if (f.at(6) == keywordSwitch)
            catalogue.switchEntries.append({f.at(0), f.at(1), f.at(2)});
    }
    return catalogue;
}

std::optional<QString> vehicleFilePath(const QString &programDirectory, const QString &fileName)
{
    // The maker writes Windows names; "\" separates folders wherever the tool runs.
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The colon test also catches a name such as `C:a.dat`, which is not absolute on Windows yet
    // leaves the program directory. The slash test relies on the replacement above to catch a
    // leading backslash.
    if (name.trimmed().isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
        || QDir::isAbsolutePath(name))
        return std::nullopt;
    for (const QString &segment : name.split(QLatin1Char('/'))) {
        // Windows drops trailing dots and blanks, so ". ." and "..." climb as ".." does.
        const QString bare = segment.trimmed();
        // The count lets "." and the empty segment of `a//b` pass, as neither climbs; the second
        // test lets `a..b` pass, as it holds other characters.
        if (bare.count(QLatin1Char('.')) >= 2
            && std::all_of(bare.begin(), bare.end(), [](QChar c) { return c == QLatin1Char('.') || isBlank(c); }))
            return std::nullopt;
    }
    return QDir(programDirectory).filePath(name);
}

std::optional<int> vehiclePosition(const QString &deviceTypeCode, int vehicleCount)
{
    const std::optional<double> number = textfields::leadingNumber(deviceTypeCode);
    // The range is checked while the number is still a double, so a value too large for int never
    // reaches the conversion. With three vehicles, 2 is accepted, while 3, 2.5 and -1 give
    // nothing.
    if (!number || *number != std::floor(*number) || *number < 0 || *number >= vehicleCount)
        return std::nullopt;
    return int(*number);
}

// Empty codes are kept, so text j belongs to entry j and a position that FindStoredEntry finds in
// this list indexes the entries directly.
QStringList code1List(const QList<MeasuredValueEntry> &entries)
{
    QStringList codes;
    for (const MeasuredValueEntry &entry : entries)
        codes.append(entry.code1);
    return codes;
}

QStringList code1List(const QList<SwitchEntry> &entries)
{
    QStringList codes;
    for (const SwitchEntry &entry : entries)
        codes.append(entry.code1);
    return codes;
}

} // namespace vehiclecatalogue
