#pragma once

#include "config/vehiclecatalogue.h"
#include "device/blocktransfer.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The device's display configuration memory as a file: "<serial>.eep" as the
// connect stored it (the image and two bytes of firmware version, 1026 bytes)
// and "<serial>.tmp", the 1022 bytes the configuration window makes for the
// upload. Voltages are shown and read in the number format the caller
// passes, which is the user's.

struct CodeBytes {
    bool ok = false;
    QByteArray bytes;    // eight bytes when ok
    QString errorText;   // for a message box
};

// A code text ("01x02x03x0Ax0Bx0Cx0Dx0E") as its eight bytes. Pieces are
// split at lowercase "x", read as hex in either case with blanks ignored; an
// empty piece and missing pieces give 0x00. Refused: more than eight pieces,
// a piece that is no hex number or lies above FF.
CodeBytes hextobytearray(const QString &Value);

// Which of the window's choices could not be encoded.
enum class ConfigChoice {
    None,               // the choices were fine; a file error, if any
    DisplayLine,
    Switch,
    Klemme15,
    Feldregeneration,
    Threshold,
    Speed,
    Paging,
};

// The paging list's last position: every 30 seconds.
constexpr int kLastPagingPosition = 30;

// What the window saves. Display lines and the switch hold the catalogue
// entry chosen, or nothing when the list has no selection.
struct ConfigChoices {
    std::array<std::optional<MeasuredValueEntry>, 6> displayLines;
    std::optional<SwitchEntry> switchEntry;
    CodePair klemme15;
    CodePair feldregeneration;
    bool displayAtIgnitionOff = false;   // "Anzeige "bei Zündung aus" aktiv"
    bool undervoltageWarning = false;    // "Warnung Unterspannung aktiv"
    bool sleepAfter24h = false;          // "Sleepmodus nach 24h aktivieren (Strom sparen)"
    QString threshold;                   // volts, in the user's number format
    std::optional<int> speedPosition;    // 0 "SEHR SCHNELL" to 3 "LANGSAM"
    std::optional<int> pagingPosition;   // 0 "Keine Autoumschaltung" to 30
};

struct ImageResult {
    bool ok = false;
    QByteArray image;                          // the 1022 bytes made
    ConfigChoice choice = ConfigChoice::None;  // what was refused
    int displayLine = 0;                       // 1 to 6 when a display line was
    QString errorText;                         // for a message box
};

// What the window presets from a stored image.
struct StoredConfig {
    // Nine code texts: rows 0 to 7 the first code of slots 0 to 7, row 8
    // the switch's first code.
    QStringList rows;
    bool displayAtIgnitionOff = false;
    bool undervoltageWarning = false;
    bool sleepAfter24h = false;
    QString threshold;       // volts, for the text box
    quint8 speed = 0;
    quint8 pageSeconds = 0;
};

struct ImageRead {
    bool ok = false;
    StoredConfig config;
    QString errorText;   // for a message box
};

// Reads the ".eep" file at `path`. A missing or short file is no error: the
// bytes it lacks read as 0x00. Only a file that exists but cannot be read is
// refused.
ImageRead ReadConfigImage(const QString &path, const QLocale &locale);

// Writes the image of `choices` to `path`: 1022 bytes, followed by whatever
// the old file held from byte 1022 on (the ".eep" keeps its firmware version
// bytes). Choices that cannot be encoded are refused before the file is
// touched; the file is replaced whole, so a crash leaves the old one.
ImageResult WriteConfigImage(const QString &path, const ConfigChoices &choices, const QLocale &locale);

namespace configimage {

// An image file is uploaded as a transfer image, so none can be larger.
inline constexpr qint64 kImageFileLimit = TransferImage::kMaxFileBytes;

// The slot of display line 1 to 6: slot 0, then slots 3 to 7. It is also the
// row of `StoredConfig::rows` that presets the line.
int displayLineSlot(int line);
constexpr int kSwitchRow = 8;

// Eight bytes as a code text, as the window writes it: uppercase, "x" between.
QString codeText(const QByteArray &eightBytes);

// The stored threshold byte as volts, rounded to one decimal (halves to
// even), without trailing zero decimals: 168 gives "11,5" in German.
QString warnVoltageText(quint8 warnVoltage, const QLocale &locale);

// The threshold byte for a volts text in `locale`'s format, rounded halves
// to even; nothing when the text is no number or falls outside 0 to 255.
std::optional<quint8> warnVoltageByte(const QString &volts, const QLocale &locale);

// List positions for stored values; nothing for a value no position has.
// An erased byte (255) means the first position of either list.
std::optional<int> speedPosition(quint8 speed);
std::optional<int> pagingPosition(quint8 pageSeconds);

// The image bytes of `choices`, or the first choice that cannot be encoded.
ImageResult encodeConfigImage(const ConfigChoices &choices, const QLocale &locale);

// The presets from image bytes; bytes past the end read as 0x00.
StoredConfig decodeConfigImage(const QByteArray &bytes, const QLocale &locale);

} // namespace configimage
