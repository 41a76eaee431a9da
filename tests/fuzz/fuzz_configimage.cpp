// The configuration image "<serial>.eep" as the configuration window reads
// it (normally 1026 bytes, any length here). What it presets must be what a
// save writes back: the code texts parse again, the threshold text reads
// back to a byte that shows the same text, and an image made from the
// presets presets the same again.

#include "fuzzsupport.h"

#include "config/configimage.h"

#include <cstdlib>

namespace {

const QLocale kFormats[] = {QLocale(QLocale::German, QLocale::Germany), QLocale::c()};

// A catalogue entry that carries the stored code, as the window would
// find one for a preset display line.
MeasuredValueEntry entryFor(const QString &code)
{
    return MeasuredValueEntry{QStringLiteral("Wert"), code, QString(), QStringLiteral("TEXT"), QStringLiteral("1"),
                              QStringLiteral("2")};
}

void checkRoundTrip(const StoredConfig &stored, const QLocale &format)
{
    const std::optional<int> speed = configimage::speedPosition(stored.speed);
    const std::optional<int> paging = configimage::pagingPosition(stored.pageSeconds);
    if (!speed || !paging)
        return;
    ConfigChoices choices;
    for (int line = 1; line <= 6; ++line)
        choices.displayLines[line - 1] = entryFor(stored.rows.at(configimage::displayLineSlot(line)));
    choices.switchEntry = SwitchEntry{QStringLiteral("Schalter"), stored.rows.at(configimage::kSwitchRow), QString()};
    choices.displayAtIgnitionOff = stored.displayAtIgnitionOff;
    choices.undervoltageWarning = stored.undervoltageWarning;
    choices.sleepAfter24h = stored.sleepAfter24h;
    choices.threshold = stored.threshold;
    choices.speedPosition = speed;
    choices.pagingPosition = paging;
    const ImageResult image = configimage::encodeConfigImage(choices, format);
    fuzzsupport::check(image.ok, "the presets of any image can be saved");
    fuzzsupport::check(image.image.size() == 1022, "the window's image has 1022 bytes");

    const StoredConfig again = configimage::decodeConfigImage(image.image, format);
    for (int line = 1; line <= 6; ++line) {
        const int slot = configimage::displayLineSlot(line);
        fuzzsupport::check(again.rows.at(slot) == stored.rows.at(slot), "a display line's code survives a save");
    }
    fuzzsupport::check(again.rows.at(configimage::kSwitchRow) == stored.rows.at(configimage::kSwitchRow),
                       "the switch's code survives a save");
    fuzzsupport::check(again.displayAtIgnitionOff == stored.displayAtIgnitionOff
                           && again.undervoltageWarning == stored.undervoltageWarning
                           && again.sleepAfter24h == stored.sleepAfter24h,
                       "the options survive a save");
    fuzzsupport::check(again.threshold == stored.threshold, "the threshold text survives a save");
    fuzzsupport::check(configimage::speedPosition(again.speed) == speed, "the speed survives a save");
    fuzzsupport::check(configimage::pagingPosition(again.pageSeconds) == paging, "the paging survives a save");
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
    const QByteArray bytes = fuzzsupport::bytesOf(data, size);
    for (const QLocale &format : kFormats) {
        const StoredConfig stored = configimage::decodeConfigImage(bytes, format);
        fuzzsupport::check(stored.rows.size() == 9, "nine code rows");
        for (const QString &row : stored.rows) {
            const CodeBytes code = hextobytearray(row);
            fuzzsupport::check(code.ok && configimage::codeText(code.bytes) == row, "a stored code text parses back");
        }
        const std::optional<quint8> threshold = configimage::warnVoltageByte(stored.threshold, format);
        const quint8 storedThreshold = bytes.size() > 136 ? quint8(bytes.at(136)) : 0;
        // An erased threshold (255) shows as 17 V, above the highest voltage
        // a save takes (16.99 V): the window then refuses the save until the
        // user sets a voltage.
        if (!threshold) {
            fuzzsupport::check(storedThreshold == 255, "only the erased threshold cannot be written back");
            continue;
        }
        fuzzsupport::check(std::abs(int(*threshold) - int(storedThreshold)) <= 1,
                           "the threshold text reads back to within one step");
        checkRoundTrip(stored, format);
    }
    return 0;
}
