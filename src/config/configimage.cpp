/*
 * Turns the chosen display settings into a 1022-byte memory image and reads the presets back from
 * such an image, on disk or in memory. Encoding starts from erased bytes, validates each choice as
 * it goes and stops at the first one that does not fit, so a caller gets a whole image or a
 * refusal. Writing encodes first, then opens the writer, reads the old file's tail and commits
 * both together. Decoding takes only the first codes, the option bits, the threshold, the speed
 * and the paging. Both directions share the offsets and the slot numbering below, so a change to
 * either must suit both.
 */
#include "config/configimage.h"

#include "core/hextext.h"
#include "platform/localfile.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {

// The window's image; the transfer pads the memory's last two bytes itself.
constexpr qsizetype kImageSize = 1022;

// Offsets into the image. The first codes fill 0 to 63 and the second codes 64 to 127, eight slots
// of eight bytes each; the two parameter tables at 137 and 145 hold one byte per slot.
constexpr int kCodeSize = 8;
constexpr int kCodeA = 0;
constexpr int kCodeB = 64;
constexpr int kOptionFlags = 128;
constexpr int kWarnVoltage = 136;
constexpr int kParamA = 137;
constexpr int kParamB = 145;
constexpr int kSpeed = 153;
constexpr int kPageSeconds = 154;
constexpr int kLineText = 512;
constexpr int kSwitchCodeA = 928;
constexpr int kSwitchCodeB = 936;

// The two slots that `displayLineSlot` steps over; the encoder fills them with fixed code pairs,
// not with a display line.
constexpr int kKlemme15Slot = 1;
constexpr int kFeldregenerationSlot = 2;

// Fills whatever the encoder does not set, and also stands for the first position in the speed and
// paging bytes.
constexpr quint8 kErased = 0xFF;
constexpr int kDisplayLines = 6;
constexpr int kLastSpeedPosition = 3;

constexpr quint8 kDisplayAtIgnitionOffBit = 0x01;
constexpr quint8 kUndervoltageWarningBit = 0x02;
constexpr quint8 kSleepAfter24hBit = 0x04;

// The threshold byte counts 0.063 V steps above 0.9 V.
constexpr int kVoltsOffsetMilli = 900;
// Byte 0 is therefore 0.900 V and byte 255 is 16.965 V.
constexpr int kVoltsStepMilli = 63;

// ASCII digits and letters only, so a sign or another script's digits make a code piece invalid.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Because `floor` rounds down, the
// fraction is never negative, and -0.5 becomes 0.
double roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction > 0.5)
        return below + 1;
    if (fraction < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

// The catalogue is the maker's file, the same on every system: its numbers
// use "." whatever the user's format.
std::optional<quint8> parameterByte(const QString &field)
{
    QLocale format = QLocale::c();
    format.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = format.toDouble(field.trimmed(), &ok);
    // An empty field is no number and ends here as well; it does not count as 0.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double rounded = roundHalfEven(value);
    // The range is tested after rounding: 255.4 is taken as 255, while 255.5 goes to 256 and is
    // refused.
    if (rounded < 0 || rounded > 255)
        return std::nullopt;
    return quint8(rounded);
}

// Ensures that `toLatin1` loses nothing and that the text's length in characters is also its
// length in bytes, which the encoder's bounds check relies on.
bool isSingleByteText(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

CodeBytes hextobytearray(const QString &Value)
{
    CodeBytes result;
    const QStringList pieces = Value.split(QLatin1Char('x'));
    if (pieces.size() > kCodeSize) {
        result.errorText = QStringLiteral("Der Code \"%1\" hat mehr als acht Teile.").arg(Value);
        return result;
    }
    // Starting from zeros lets empty and missing pieces simply be skipped: "1xxA" gives 01 00 0A
    // and five more zeros.
    QByteArray bytes(kCodeSize, '\0');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        piece.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
        if (piece.isEmpty())
            continue;
        bool ok = std::all_of(piece.begin(), piece.end(), isHexDigit);
        // Conversion runs only on pure hex digits and sets `ok` again, so a piece too long for a
        // uint is refused too. Leading zeros do no harm: "0FF" is 255, "100" is refused.
        const uint value = ok ? piece.toUInt(&ok, 16) : 0;
        if (!ok || value > 0xFF) {
            result.errorText = QStringLiteral("Im Code \"%1\" ist \"%2\" kein Byte (00 bis FF).").arg(Value, pieces.at(i));
            return result;
        }
        bytes[i] = char(value);
    }
    result.ok = true;
    result.bytes = bytes;
    return result;
}

ImageRead ReadConfigImage(const QString &path, const QLocale &locale)
{
    ImageRead result;
    const localfile::ReadResult read = localfile::readWholeFile(path, configimage::kImageFileLimit);
    // A missing file passes on and is decoded as empty bytes. The presets are then all zeros: a
    // threshold of 0.9 V, and a speed byte of 0, for which `speedPosition` has no position.
    if (!read.bytes && read.failure != localfile::ReadFailure::Missing) {
        result.errorText = read.failure == localfile::ReadFailure::Unreadable
                               ? QStringLiteral("Das Konfigurationsabbild %1 lässt sich nicht lesen (%2).")
                                     .arg(QDir::toNativeSeparators(path), read.errorText)
                               : read.errorText;
        return result;
    }
    result.ok = true;
    result.config = configimage::decodeConfigImage(read.bytes.value_or(QByteArray()), locale);
    return result;
}

ImageResult WriteConfigImage(const QString &path, const ConfigChoices &choices, const QLocale &locale)
{
    ImageResult result = configimage::encodeConfigImage(choices, locale);
    if (!result.ok)
        return result;
    // The encoder left this true; it must be false again so that the early returns below report a
    // failure. `choice` stays `None`, which marks the failure as a file error.
    result.ok = false;

    // The writer refuses a link in the file's place before the old file is read.
    localfile::SafeFileWriter writer(path);
    if (const localfile::WriteResult opened = writer.open(); !opened.ok) {
        result.errorText = opened.errorText;
        return result;
    }
    // The ".eep" ends in the firmware version the connect stored after the
    // image; it stays as it was.
    const localfile::ReadResult old = localfile::readWholeFile(path, configimage::kImageFileLimit);
    if (!old.bytes && old.failure != localfile::ReadFailure::Missing) {
        result.errorText = old.failure == localfile::ReadFailure::Unreadable
                               ? QStringLiteral("Das Konfigurationsabbild %1 lässt sich nicht lesen (%2); es bleibt unverändert.")
                                     .arg(QDir::toNativeSeparators(path), old.errorText)
                               : old.errorText;
        return result;
    }
    // `mid` yields nothing when the old file is missing or no longer than the image; from a
    // 1026-byte file it keeps the last four bytes.
    writer.write(result.image + old.bytes.value_or(QByteArray()).mid(kImageSize));
    const localfile::WriteResult written = writer.commit();
    result.ok = written.ok;
    result.errorText = written.errorText;
    return result;
}

namespace configimage {

int displayLineSlot(int line)
{
    return line == 1 ? 0 : line + 1;
}

// The lowercase separator is the one `hextobytearray` splits at, so the two must change together.
QString codeText(const QByteArray &eightBytes)
{
    QStringList pieces;
    for (const char byte : eightBytes)
        pieces.append(HexByte2Char(quint8(byte)));
    return pieces.join(QLatin1Char('x'));
}

// For 168 the sum is 11484 mV: 114 tenths with 84 left over, rounded up to 115, hence 11.5. Byte
// 50 gives 4050 mV, a tie that stays at 40 tenths, while byte 150 gives 10350 mV, a tie that moves
// from 103 to 104.
QString warnVoltageText(quint8 warnVoltage, const QLocale &locale)
{
    // In millivolts the value is exact, so the tie of the rounding is too.
    const int millivolts = kVoltsStepMilli * warnVoltage + kVoltsOffsetMilli;
    int tenths = millivolts / 100;
    const int rest = millivolts % 100;
    if (rest > 50 || (rest == 50 && tenths % 2 != 0))
        ++tenths;
    // Whole volts are printed as an integer, so 120 tenths show as 12 with no decimal.
    if (tenths % 10 == 0)
        return locale.toString(tenths / 10);
    return locale.toString(tenths / 10.0, 'f', 1);
}

// Inverts the threshold scale in integers. 11.5 V is 115,000,000 units; less the offset that
// leaves 106,000,000, which is 168 steps of 630,000 with 160,000 over, less than half a step, so
// the byte is 168.
std::optional<quint8> warnVoltageByte(const QString &volts, const QLocale &locale)
{
    // "11.5" in German is no threshold, not 115.
    QLocale format = locale;
    format.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = format.toDouble(volts.trimmed(), &ok);
    // The bound of 1000 keeps the scaled value well inside what `llround` and qint64 can hold; the
    // real range check follows on the steps.
    if (!ok || !std::isfinite(value) || std::abs(value) > 1000)
        return std::nullopt;
    // Counted in 0.1 µV the ties between two steps (0,9315 V, 0,9945 V ...)
    // are whole numbers, so halves go to even exactly.
    constexpr qint64 kUnitsPerMilli = 10'000;
    constexpr qint64 kStep = kVoltsStepMilli * kUnitsPerMilli;
    const qint64 above = std::llround(value * 1e7) - kVoltsOffsetMilli * kUnitsPerMilli;
    qint64 steps = above / kStep;
    qint64 rest = above % kStep;
    // Integer division truncates towards zero, so below 0.9 V the remainder is negative. This
    // turns it into a floor: 0.88 V becomes step -1 with 430,000 over, which then rounds up to 0.
    if (rest < 0) {
        rest += kStep;
        --steps;
    }
    // At 0.9315 V exactly half a step is left over step 0, which is even and stays; at 0.9945 V
    // the half lies over step 1, which goes to 2.
    if (2 * rest > kStep || (2 * rest == kStep && steps % 2 != 0))
        ++steps;
    // Checked after rounding, so the accepted volts run from 0.8685 up to just below 16.9965.
    if (steps < 0 || steps > 255)
        return std::nullopt;
    return quint8(steps);
}

// The byte is the position plus one, so 1 to 4 give 0 to 3; 0 and 5 to 254 match nothing.
std::optional<int> speedPosition(quint8 speed)
{
    if (speed == kErased)
        return 0;
    if (speed >= 1 && speed <= kLastSpeedPosition + 1)
        return speed - 1;
    return std::nullopt;
}

// Unlike the speed, the byte is the position itself. Both 0 and 255 read as the first position,
// though the encoder writes only 255 for it.
std::optional<int> pagingPosition(quint8 pageSeconds)
{
    if (pageSeconds == kErased)
        return 0;
    if (pageSeconds <= kLastPagingPosition)
        return pageSeconds;
    return std::nullopt;
}

// Works on a local image that is handed over only at the end; a refusal returns with `ok` false
// and an empty `image`.
ImageResult encodeConfigImage(const ConfigChoices &choices, const QLocale &locale)
{
    ImageResult result;
    const auto refuse = [&result](ConfigChoice choice, int line, const QString &text) {
        result.choice = choice;
        result.displayLine = line;
        result.errorText = text;
        return result;
    };
    QByteArray image(kImageSize, char(kErased));
    // Replaces as many bytes as it inserts, so the image keeps its size as long as the bytes end
    // within it. Callers must ensure that, since a replacement running past the end would make the
    // array grow.
    const auto put = [&image](int offset, const QByteArray &bytes) { image.replace(offset, bytes.size(), bytes); };
    const auto putByte = [&image](int offset, quint8 value) { image[offset] = char(value); };
    // Both codes of a slot or of the switch; the refusal's text, or nothing.
    const auto putCodes = [&put](const QString &code1, const QString &code2, int offsetA, int offsetB) -> QString {
        // Both codes are parsed before either is stored. An empty return text means success, so
        // each failure has to carry a text.
        const CodeBytes first = hextobytearray(code1);
        if (!first.ok)
            return first.errorText;
        const CodeBytes second = hextobytearray(code2);
        if (!second.ok)
            return second.errorText;
        put(offsetA, first.bytes);
        put(offsetB, second.bytes);
        return {};
    };

    for (int line = 1; line <= kDisplayLines; ++line) {
        const std::optional<MeasuredValueEntry> &entry = choices.displayLines.at(line - 1);
        const QString who = QStringLiteral("Anzeigezeile %1: ").arg(line);
        if (!entry)
            return refuse(ConfigChoice::DisplayLine, line, who + QStringLiteral("kein Messwert gewählt."));
        const int slot = displayLineSlot(line);
        const QString why = putCodes(entry->code1, entry->code2, kCodeA + kCodeSize * slot, kCodeB + kCodeSize * slot);
        if (!why.isEmpty())
            return refuse(ConfigChoice::DisplayLine, line, who + why);
        for (const auto &[field, offset] : {std::pair{&entry->paramA, kParamA}, std::pair{&entry->paramB, kParamB}}) {
            const std::optional<quint8> param = parameterByte(*field);
            if (!param)
                return refuse(ConfigChoice::DisplayLine, line,
                              who + QStringLiteral("Der Parameter \"%1\" ist keine Zahl von 0 bis 255.").arg(*field));
            putByte(offset + slot, *param);
        }
        // A text longer than its field runs on into the next line's, as the
        // device reads it; only the end of the image stops it.
        const int textOffset = kLineText + kCodeSize * (line - 1);
        if (!isSingleByteText(entry->lineText) || textOffset + entry->lineText.size() > kImageSize)
            return refuse(ConfigChoice::DisplayLine, line,
                          who + QStringLiteral("Der Anzeigetext \"%1\" passt nicht in das Abbild.").arg(entry->lineText));
    }

    if (!choices.switchEntry)
        return refuse(ConfigChoice::Switch, 0, QStringLiteral("Schalter: kein Eintrag gewählt."));
    QString why = putCodes(choices.switchEntry->code1, choices.switchEntry->code2, kSwitchCodeA, kSwitchCodeB);
    if (!why.isEmpty())
        return refuse(ConfigChoice::Switch, 0, QStringLiteral("Schalter: ") + why);
    // Slots 1 and 2 receive codes only; their parameter bytes stay erased.
    why = putCodes(choices.klemme15.code1, choices.klemme15.code2, kCodeA + kCodeSize * kKlemme15Slot,
                   kCodeB + kCodeSize * kKlemme15Slot);
    if (!why.isEmpty())
        return refuse(ConfigChoice::Klemme15, 0, QStringLiteral("KLEMME15: ") + why);
    why = putCodes(choices.feldregeneration.code1, choices.feldregeneration.code2,
                   kCodeA + kCodeSize * kFeldregenerationSlot, kCodeB + kCodeSize * kFeldregenerationSlot);
    if (!why.isEmpty())
        return refuse(ConfigChoice::Feldregeneration, 0, QStringLiteral("FELDREGENERATION: ") + why);

    // Starts at 0, not at the erased value, so the five unused bits are written as 0.
    quint8 flags = 0;
    if (choices.displayAtIgnitionOff)
        flags |= kDisplayAtIgnitionOffBit;
    if (choices.undervoltageWarning)
        flags |= kUndervoltageWarningBit;
    if (choices.sleepAfter24h)
        flags |= kSleepAfter24hBit;
    putByte(kOptionFlags, flags);

    const std::optional<quint8> warnVoltage = warnVoltageByte(choices.threshold, locale);
    if (!warnVoltage)
        return refuse(ConfigChoice::Threshold, 0,
                      QStringLiteral("Warnung bei Spannung: \"%1\" ist keine Spannung von %2 bis %3 V.")
                          .arg(choices.threshold, locale.toString(0.9, 'f', 1), locale.toString(16.9, 'f', 1)));
    putByte(kWarnVoltage, *warnVoltage);

    const std::optional<int> speed = choices.speedPosition;
    if (!speed || *speed < 0 || *speed > kLastSpeedPosition)
        return refuse(ConfigChoice::Speed, 0, QStringLiteral("Anzeige-Geschwindigkeit: keine Auswahl."));
    // Shifted by one to match `speedPosition`, which has no position for a stored 0.
    putByte(kSpeed, quint8(*speed + 1));
    const std::optional<int> paging = choices.pagingPosition;
    if (!paging || *paging < 0 || *paging > kLastPagingPosition)
        return refuse(ConfigChoice::Paging, 0, QStringLiteral("Automatisch umschalten: keine Auswahl."));
    // The first position is stored as 255 and the others as their own number, so 30 is written as
    // 30.
    putByte(kPageSeconds, *paging == 0 ? kErased : quint8(*paging));

    // Last, in line order: a long text is overwritten by the next line's.
    for (int line = 1; line <= kDisplayLines; ++line)
        put(kLineText + kCodeSize * (line - 1), choices.displayLines.at(line - 1)->lineText.toLatin1());

    result.ok = true;
    result.image = image;
    return result;
}

StoredConfig decodeConfigImage(const QByteArray &bytes, const QLocale &locale)
{
    QByteArray image = bytes;
    // Padding to full size makes every offset read below valid, whatever the file's length. Bytes
    // beyond the image are not looked at.
    if (image.size() < kImageSize)
        image.append(kImageSize - image.size(), '\0');
    const auto byteAt = [&image](int offset) { return quint8(image.at(offset)); };

    StoredConfig config;
    // Rows are numbered by slot, with slots 1 and 2 included, so `displayLineSlot` can serve as
    // the row index. The switch must be appended after them to land in row 8, which is
    // `kSwitchRow`.
    for (int slot = 0; slot < 8; ++slot)
        config.rows.append(codeText(image.mid(kCodeA + kCodeSize * slot, kCodeSize)));
    config.rows.append(codeText(image.mid(kSwitchCodeA, kCodeSize)));
    const quint8 flags = byteAt(kOptionFlags);
    config.displayAtIgnitionOff = flags & kDisplayAtIgnitionOffBit;
    config.undervoltageWarning = flags & kUndervoltageWarningBit;
    config.sleepAfter24h = flags & kSleepAfter24hBit;
    config.threshold = warnVoltageText(byteAt(kWarnVoltage), locale);
    // Speed and paging are passed on raw, even when no list position matches; `speedPosition` and
    // `pagingPosition` do the mapping.
    config.speed = byteAt(kSpeed);
    config.pageSeconds = byteAt(kPageSeconds);
    return config;
}

} // namespace configimage
