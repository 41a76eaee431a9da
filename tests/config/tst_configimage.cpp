// The configuration image: code texts, the threshold in the user's number
// format, the byte layout written and read, the two files and the refusals.
#include "config/configimage.h"
#include "support/imagelayout.h"
#include "support/smalldisk.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

// Registers ConfigChoices with Qt's meta type system, because refusals_data() passes whole
// ConfigChoices values through a test column and refusals() fetches them back with QFETCH. Neither
// compiles for an unregistered type.
Q_DECLARE_METATYPE(ConfigChoices)

namespace {

using namespace imagelayout;

// The two number formats differ in the decimal sign: 11,5 in German and 11.5 in English. Tests
// that take validChoices() unchanged have to pass kGerman, since its threshold is written with a
// comma and the English format refuses that.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Turns a code text into bytes without calling hextobytearray(), so that the expected image does
// not depend on the function under test. It drops every x and reads the remaining digits in pairs,
// which only works when each piece has exactly two digits: "1x2" would become the single byte
// 0x12.
QByteArray code(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1().replace('x', ""));
}

// Builds an eight-piece code in which only the first two bytes vary, so a code that lands in the
// wrong place shows up at its first byte. codeFor(0xC1, 0x0A) gives "C1x0Ax03x04x05x06x07x08".
QString codeFor(int first, int second)
{
    // The upper case and the padding to two digits match what decoding produces. roundTrip()
    // compares these texts directly with the rows read back, so "c1" or "A" here would fail there.
    const auto hex = [](int value) { return QString::number(value, 16).toUpper().rightJustified(2, u'0'); };
    return QStringLiteral("%1x%2x03x04x05x06x07x08").arg(hex(first), hex(second));
}

// Six different measured values, a switch, both fixed entries, options
// 0 and 2 on, 11,5 V, speed "MITTEL", paging every 7 seconds.
ConfigChoices validChoices()
{
    ConfigChoices choices;
    for (int line = 1; line <= 6; ++line) {
        // Every value depends on the line number, which makes a mix-up between lines or between
        // the two codes visible. The last two values lie in separate ranges, 101 to 106 and 201 to
        // 206, so that exchanged parameters are noticed as well. The line text has seven
        // characters and leaves one byte of its eight-byte field unused.
        choices.displayLines[line - 1] = MeasuredValueEntry{
            QStringLiteral("Wert %1").arg(line), codeFor(0x10 + line, 0x01), codeFor(0x20 + line, 0x02),
            QStringLiteral("Zeile %1").arg(line), QString::number(100 + line), QString::number(200 + line)};
    }
    choices.switchEntry = SwitchEntry{QStringLiteral("Klima"), codeFor(0xC1, 0x0A), codeFor(0xC2, 0x0B)};
    choices.klemme15 = {codeFor(0x15, 0x01), codeFor(0x15, 0x02)};
    choices.feldregeneration = {codeFor(0xFE, 0x01), codeFor(0xFE, 0x02)};
    // Only the first and third options are switched on. The undervoltage warning keeps its
    // default, and imageLayout() expects the flag byte 0x05, so that default has to be off.
    choices.displayAtIgnitionOff = true;
    choices.sleepAfter24h = true;
    choices.threshold = QStringLiteral("11,5");
    // Positions are list indexes counted from 0, not the stored bytes. Speed position 2 is stored
    // as 3, while paging position 7 is stored as 7.
    choices.speedPosition = 2;
    choices.pagingPosition = 7;
    return choices;
}

// An image as the device might report it: no byte 0xFF, none alike nearby.
QByteArray deviceImage()
{
    QByteArray image(kEepSize, '\0');
    for (int i = 0; i < kEepSize; ++i)
        image[i] = char((i * 7 + 3) % 251);
    return image;
}

} // namespace

// Each test slot with a partner ending in _data runs once per row of that partner's table. Most
// slots start from validChoices(), change one thing and look at the image or at the refusal, so
// validChoices() itself must stay acceptable to the encoder; otherwise unrelated tests fail
// together.
class ConfigImageTest : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole run, and files written by one slot or data row are still there
    // for the next. Tests that need a file to be absent therefore remove it first.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void hextobytearray_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // The text is split at each lowercase x, every piece is one hexadecimal byte, and missing
        // pieces up to eight are filled with zero. "0x1" is thus two pieces, 00 and 01, and not
        // the number 1 in C notation.
        QTest::newRow("catalogue form") << "01x02x03x0Ax0Bx0Cx0Dx0E" << QByteArray::fromHex("0102030a0b0c0d0e");
        QTest::newRow("short pieces, few of them") << "0x1" << QByteArray::fromHex("0001000000000000");
        QTest::newRow("empty text") << "" << QByteArray(8, '\0');
        QTest::newRow("lowercase digits") << "0ax0bxff" << QByteArray::fromHex("0a0bff0000000000");
        // Blanks are dropped inside a piece too: " 1 x2 f x 3" gives the pieces 1, 2f and 3.
        QTest::newRow("blanks ignored") << " 1 x2 f x 3" << QByteArray::fromHex("012f030000000000");
        // An empty piece counts as 00 and keeps its place. "xx05x" has four pieces, so 05 is the
        // third byte and the empty piece after the last x adds another zero.
        QTest::newRow("empty pieces") << "xx05x" << QByteArray::fromHex("0000050000000000");
        // The value of a piece decides, not its length: 00FF is accepted as FF, whereas 100 is
        // refused in the table below.
        QTest::newRow("leading zeros") << "00FFx0001" << QByteArray::fromHex("ff01000000000000");
        QTest::newRow("eight pieces") << "1x2x3x4x5x6x7x8" << QByteArray::fromHex("0102030405060708");
    }
    void hextobytearray()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // The leading :: is needed because this slot has the same name as the free function and
        // hides it inside the class.
        const CodeBytes result = ::hextobytearray(text);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.bytes, bytes);
    }

    void hextobytearrayRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("nine pieces") << "1x2x3x4x5x6x7x8x9" << "Der Code \"1x2x3x4x5x6x7x8x9\" hat mehr als acht Teile.";
        // The final x opens a ninth, empty piece. Empty pieces are allowed, but they count towards
        // the limit of eight.
        QTest::newRow("eight pieces and an x") << "1x2x3x4x5x6x7x8x" << "Der Code \"1x2x3x4x5x6x7x8x\" hat mehr als acht Teile.";
        QTest::newRow("above FF") << "01x100" << "Im Code \"01x100\" ist \"100\" kein Byte (00 bis FF).";
        QTest::newRow("no hex digit") << "0G" << "Im Code \"0G\" ist \"0G\" kein Byte (00 bis FF).";
        // Because only the lowercase x separates, the whole text is taken as one piece, and the
        // message quotes it in full.
        QTest::newRow("uppercase X separates nothing") << "01X02" << "Im Code \"01X02\" ist \"01X02\" kein Byte (00 bis FF).";
        QTest::newRow("sign") << "-1" << "Im Code \"-1\" ist \"-1\" kein Byte (00 bis FF).";
    }
    void hextobytearrayRefuses()
    {
        QFETCH(QString, text);
        QFETCH(QString, errorText);
        const CodeBytes result = ::hextobytearray(text);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorText, errorText);
    }

    void codeText()
    {
        const QByteArray bytes = QByteArray::fromHex("0102030a0b0c0dfe");
        // codeText() writes two uppercase digits per byte, the form the catalogue uses. Reading
        // that text again has to return the same eight bytes, so the two functions are inverses
        // for complete codes.
        QCOMPARE(configimage::codeText(bytes), QStringLiteral("01x02x03x0Ax0Bx0Cx0DxFE"));
        QCOMPARE(::hextobytearray(configimage::codeText(bytes)).bytes, bytes);
    }

    void warnVoltageText_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        // One step is 0.063 V, counted from 0.9 V, and the text is rounded to one decimal. 168
        // gives 0.9 + 10.584 = 11.484 V and 169 gives 11.547 V, and both read 11,5. The text
        // therefore does not always lead back to the byte it came from.
        QTest::newRow("168 German") << 168 << kGerman << "11,5";
        QTest::newRow("168 English") << 168 << kEnglish << "11.5";
        QTest::newRow("169 shows as 168 does") << 169 << kGerman << "11,5";
        // 144 is 9.972 V, which rounds to 10.0. The decimal zero is not shown, and the same holds
        // for 255, which is 16.965 V and appears as 17.
        QTest::newRow("144 without decimals") << 144 << kGerman << "10";
        QTest::newRow("255") << 255 << kGerman << "17";
        QTest::newRow("0") << 0 << kGerman << "0,9";
        // 50 is 4,05 V, 150 is 10,35 V and 250 is 16,65 V: halves go to even.
        QTest::newRow("tie down") << 50 << kGerman << "4";
        QTest::newRow("tie up") << 150 << kGerman << "10,4";
        QTest::newRow("tie down again") << 250 << kGerman << "16,6";
    }
    void warnVoltageText()
    {
        QFETCH(int, value);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(configimage::warnVoltageText(quint8(value), locale), text);
    }

    void warnVoltageByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("value");
        // The reverse calculation divides the voltage above 0.9 V by 0.063 and rounds to a whole
        // step: (11.5 - 0.9) / 0.063 = 168.25, so 168.
        QTest::newRow("11,5 German") << "11,5" << kGerman << 168;
        QTest::newRow("11.5 English") << "11.5" << kEnglish << 168;
        QTest::newRow("10") << "10" << kGerman << 144;
        QTest::newRow("12") << "12" << kGerman << 176;
        QTest::newRow("blanks around") << " 11,5 " << kGerman << 168;
        QTest::newRow("lowest") << "0,9" << kGerman << 0;
        QTest::newRow("16,9") << "16,9" << kGerman << 254;
        // (16.99 - 0.9) / 0.063 is about 255.4 and still rounds to 255, the largest value a byte
        // can hold.
        QTest::newRow("16,99") << "16,99" << kGerman << 255;
        // Ties at (k + 0,5) steps: 0,9315 V, 0,9945 V, 1,0575 V, 0,8685 V.
        QTest::newRow("tie 0.5 to 0") << "0,9315" << kGerman << 0;
        QTest::newRow("tie 1.5 to 2") << "0,9945" << kGerman << 2;
        QTest::newRow("tie 2.5 to 2") << "1,0575" << kGerman << 2;
        // Half a step below zero is accepted because the range is checked on the rounded value,
        // and -0.5 rounds to the even 0. The tie at 255.5 further down is refused for the same
        // reason: it rounds to 256.
        QTest::newRow("tie -0.5 to 0") << "0,8685" << kGerman << 0;
        QTest::newRow("point in German") << "11.5" << kGerman << -1;
        QTest::newRow("comma in English") << "11,5" << kEnglish << -1;
        // If the point were taken for a decimal sign, "1.000" would be 1 V and give (1 - 0.9) /
        // 0.063 = 1.59, so 2. The expected refusal rules that reading out.
        QTest::newRow("group separator") << "1.000" << kGerman << -1;
        QTest::newRow("no number") << "abc" << kGerman << -1;
        QTest::newRow("empty") << "" << kGerman << -1;
        QTest::newRow("trailing text") << "11,5V" << kGerman << -1;
        // (0.8 - 0.9) / 0.063 is about -1.59 and rounds to -2, outside the byte.
        QTest::newRow("below 0") << "0,8" << kGerman << -1;
        // (17 - 0.9) / 0.063 is about 255.56 and rounds to 256.
        QTest::newRow("17 is 256") << "17" << kGerman << -1;
        QTest::newRow("tie 255.5 to 256") << "16,9965" << kGerman << -1;
        QTest::newRow("negative") << "-5" << kGerman << -1;
        // A number this large fits no integer type, and converting it would be undefined in C++.
        // The range has to be decided while the value is still a floating point number.
        QTest::newRow("huge") << "1e300" << kEnglish << -1;
    }
    void warnVoltageByte()
    {
        QFETCH(QString, text);
        QFETCH(QLocale, locale);
        QFETCH(int, value);
        const std::optional<quint8> byte = configimage::warnVoltageByte(text, locale);
        // -1 stands for a refusal in the table. It cannot be confused with a result, because a
        // quint8 is never negative.
        QCOMPARE(byte ? int(*byte) : -1, value);
    }

    void storedSpeedAndPaging_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("speedPosition");
        QTest::addColumn<int>("pagingPosition");
        // Speeds are stored as position plus one, so 1 to 4 mean positions 0 to 3, and 0 has no
        // position. For paging, 1 to 30 are their own positions, and both 0 and 255 mean position
        // 0. An erased byte selects the first entry in both lists.
        QTest::newRow("erased") << 255 << 0 << 0;
        QTest::newRow("0") << 0 << -1 << 0;
        QTest::newRow("1") << 1 << 0 << 1;
        QTest::newRow("4") << 4 << 3 << 4;
        QTest::newRow("5") << 5 << -1 << 5;
        QTest::newRow("30") << 30 << -1 << 30;
        QTest::newRow("31") << 31 << -1 << -1;
        QTest::newRow("254") << 254 << -1 << -1;
    }
    void storedSpeedAndPaging()
    {
        QFETCH(int, stored);
        QFETCH(int, speedPosition);
        QFETCH(int, pagingPosition);
        QCOMPARE(configimage::speedPosition(quint8(stored)).value_or(-1), speedPosition);
        QCOMPARE(configimage::pagingPosition(quint8(stored)).value_or(-1), pagingPosition);
    }

    // Every byte of the image, built here from the layout.
    void imageLayout()
    {
        const ConfigChoices choices = validChoices();
        ImageBytes built;
        for (int line = 1; line <= 6; ++line) {
            // Display lines do not simply follow one another in the code table: they share its
            // eight slots with the two fixed entries, so each line's slot has to be looked up.
            const int slot = lineSlot(line);
            built.put(codeA(slot), code(codeFor(0x10 + line, 0x01)))
                .put(codeB(slot), code(codeFor(0x20 + line, 0x02)))
                .set(paramA(slot), 200 + line)
                .set(paramB(slot), 100 + line)
                .put(lineText(line), QStringLiteral("Zeile %1").arg(line).toLatin1());
        }
        // The flag byte 0x05 is bit 0 plus bit 2, for the two options switched on in
        // validChoices(). The threshold 11,5 becomes 168, speed position 2 becomes 3 and paging
        // position 7 stays 7.
        built.put(codeA(kKlemme15Slot), code(codeFor(0x15, 0x01)))
            .put(codeB(kKlemme15Slot), code(codeFor(0x15, 0x02)))
            .put(codeA(kFeldregenerationSlot), code(codeFor(0xFE, 0x01)))
            .put(codeB(kFeldregenerationSlot), code(codeFor(0xFE, 0x02)))
            .put(kSwitchCodeA, code(codeFor(0xC1, 0x0A)))
            .put(kSwitchCodeB, code(codeFor(0xC2, 0x0B)))
            .set(kOptionFlags, 0x05)
            .set(kWarnVoltage, 168)
            .set(kSpeed, 3)
            .set(kPageSeconds, 7);
        const QByteArray &expected = built.bytes();

        const ImageResult result = configimage::encodeConfigImage(choices, kGerman);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.image.size(), kImageSize);
        // The bytes are compared one at a time so that a failure names the offset and both values,
        // which can be looked up in the layout. The size check above keeps at() within the image.
        for (int offset = 0; offset < kImageSize; ++offset) {
            if (result.image.at(offset) != expected.at(offset))
                QFAIL(qPrintable(QStringLiteral("offset %1: %2 instead of %3")
                                     .arg(offset)
                                     .arg(quint8(result.image.at(offset)))
                                     .arg(quint8(expected.at(offset)))));
        }
        QCOMPARE(int(result.choice), int(ConfigChoice::None));
        QCOMPARE(result.errorText, QString());
    }

    void optionFlags_data()
    {
        QTest::addColumn<bool>("ignitionOff");
        QTest::addColumn<bool>("undervoltage");
        QTest::addColumn<bool>("sleep");
        QTest::addColumn<int>("flags");
        QTest::newRow("none") << false << false << false << 0x00;
        QTest::newRow("ignition off is bit 0") << true << false << false << 0x01;
        QTest::newRow("undervoltage is bit 1") << false << true << false << 0x02;
        QTest::newRow("sleep is bit 2") << false << false << true << 0x04;
        QTest::newRow("all, bits 3 to 7 stay clear") << true << true << true << 0x07;
    }
    void optionFlags()
    {
        QFETCH(bool, ignitionOff);
        QFETCH(bool, undervoltage);
        QFETCH(bool, sleep);
        QFETCH(int, flags);
        ConfigChoices choices = validChoices();
        choices.displayAtIgnitionOff = ignitionOff;
        choices.undervoltageWarning = undervoltage;
        choices.sleepAfter24h = sleep;
        QCOMPARE(int(quint8(configimage::encodeConfigImage(choices, kGerman).image.at(kOptionFlags))), flags);

        // The same flag value is now tested in the reading direction. All other bytes are zero, so
        // only the option byte can switch an option on.
        QByteArray stored(kEepSize, '\0');
        stored[kOptionFlags] = char(flags);
        const StoredConfig config = configimage::decodeConfigImage(stored, kGerman);
        QCOMPARE(config.displayAtIgnitionOff, ignitionOff);
        QCOMPARE(config.undervoltageWarning, undervoltage);
        QCOMPARE(config.sleepAfter24h, sleep);
    }

    void erasedOptionByteTurnsAllOptionsOn()
    {
        QByteArray stored(kEepSize, '\0');
        // An erased byte has all bits set and gets no special treatment: bits 0 to 2 are simply
        // read as on.
        stored[kOptionFlags] = char(0xFF);
        const StoredConfig config = configimage::decodeConfigImage(stored, kGerman);
        QVERIFY(config.displayAtIgnitionOff && config.undervoltageWarning && config.sleepAfter24h);
        // 0xF8 has bits 3 to 7 set and bits 0 to 2 clear. All options must be off, which shows
        // that the upper bits are ignored.
        stored[kOptionFlags] = char(0xF8);
        const StoredConfig high = configimage::decodeConfigImage(stored, kGerman);
        QVERIFY(!high.displayAtIgnitionOff && !high.undervoltageWarning && !high.sleepAfter24h);
    }

    void lineTexts_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("short text leaves 0xFF") << 3 << "abc" << QByteArray("abc\xFF\xFF\xFF\xFF\xFF");
        QTest::newRow("empty text") << 2 << "" << QByteArray(8, char(0xFF));
        // Line 1 runs into line 2's field, whose own text then overwrites it.
        QTest::newRow("long text overwritten by the next line")
            << 1 << "ABCDEFGHIJ" << QByteArray("ABCDEFGHZeile 2");
        QTest::newRow("line 6 runs on") << 6 << "ABCDEFGHIJ" << QByteArray("ABCDEFGHIJ\xFF");
        // Characters are stored as one byte each, Ö as 0xD6 and ° as 0xB0, not as UTF-8 pairs. The
        // literal is split before the C because C is a hexadecimal digit and would otherwise
        // become part of the escape.
        QTest::newRow("single bytes") << 4 << QStringLiteral("Öl °C") << QByteArray("\xD6l \xB0" "C\xFF");
    }
    void lineTexts()
    {
        QFETCH(int, line);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        ConfigChoices choices = validChoices();
        choices.displayLines[line - 1]->lineText = text;
        const ImageResult result = configimage::encodeConfigImage(choices, kGerman);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.image.mid(lineText(line), bytes.size()), bytes);
    }

    void parameters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::newRow("integer") << "12" << 12;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("255") << "255" << 255;
        QTest::newRow("blanks") << " 7 " << 7;
        // Parameters may have decimals and are rounded to a whole number, a tie going to the even
        // neighbour: 12.5 gives 12 and 13.5 gives 14.
        QTest::newRow("half to even down") << "12.5" << 12;
        QTest::newRow("half to even up") << "13.5" << 14;
        QTest::newRow("rounded") << "254.6" << 255;
    }
    void parameters()
    {
        QFETCH(QString, field);
        QFETCH(int, value);
        ConfigChoices choices = validChoices();
        // Both parameters get the same text, so this test checks the conversion only. Which
        // parameter belongs at which offset is settled in imageLayout().
        choices.displayLines[1]->paramA = field;
        choices.displayLines[1]->paramB = field;
        // The catalogue's numbers use "." in every number format.
        for (const QLocale &locale : {kGerman, kEnglish}) {
            // The threshold, unlike the parameters, follows the user's number format. It has to be
            // written anew for each locale, or the English pass would be refused for its comma.
            choices.threshold = locale.toString(11.5);
            const ImageResult result = configimage::encodeConfigImage(choices, locale);
            QVERIFY2(result.ok, qPrintable(result.errorText));
            QCOMPARE(int(quint8(result.image.at(paramA(lineSlot(2))))), value);
            QCOMPARE(int(quint8(result.image.at(paramB(lineSlot(2))))), value);
        }
    }

    void emptyFixedEntriesGiveZeroBytes()
    {
        ConfigChoices choices = validChoices();
        // Empty codes are no refusal for the fixed entries. They are written as eight zero bytes,
        // so these fields do not stay at 0xFF the way unused line text does.
        choices.klemme15 = {};
        choices.feldregeneration = {QStringLiteral("0x1"), QString()};
        const ImageResult result = configimage::encodeConfigImage(choices, kGerman);
        QVERIFY(result.ok);
        QCOMPARE(result.image.mid(codeA(kKlemme15Slot), kCodeSize), QByteArray(8, '\0'));
        QCOMPARE(result.image.mid(codeB(kKlemme15Slot), kCodeSize), QByteArray(8, '\0'));
        QCOMPARE(result.image.mid(codeA(kFeldregenerationSlot), kCodeSize), QByteArray::fromHex("0001000000000000"));
        QCOMPARE(result.image.mid(codeB(kFeldregenerationSlot), kCodeSize), QByteArray(8, '\0'));
    }

    void readsHandMadeImage()
    {
        ImageBytes image(kEepSize);
        // The first byte of each code is its slot number, so every row read back shows which slot
        // it came from.
        for (int slot = 0; slot < 8; ++slot)
            image.put(codeA(slot), QByteArray::fromHex("0a0b0c0d0e0f10").prepend(char(slot)));
        // The second codes are filled with 0x77 and 0x55, values that occur in none of the
        // expected rows. If the reader took a row from the second codes instead of the first, the
        // comparison below would fail.
        image.put(kCodeB, QByteArray(8 * kCodeSize, '\x77'))
            .put(kSwitchCodeA, QByteArray::fromHex("c10203040506070f"))
            .put(kSwitchCodeB, QByteArray(8, '\x55'))
            .set(kOptionFlags, 0x06)
            .set(kWarnVoltage, 168)
            .set(kSpeed, 3)
            .set(kPageSeconds, 12);
        const QString path = m_dir.filePath(QStringLiteral("0F0B1705.eep"));
        QVERIFY(writeFile(path, image.bytes()));

        const ImageRead read = ReadConfigImage(path, kGerman);
        QVERIFY2(read.ok, qPrintable(read.errorText));
        const StoredConfig &config = read.config;
        // The rows are the first codes of the eight slots in slot order, followed by the first
        // code of the switch.
        QCOMPARE(config.rows.size(), 9);
        for (int slot = 0; slot < 8; ++slot)
            QCOMPARE(config.rows.at(slot), QStringLiteral("0%1x0Ax0Bx0Cx0Dx0Ex0Fx10").arg(slot));
        QCOMPARE(config.rows.at(configimage::kSwitchRow), QStringLiteral("C1x02x03x04x05x06x07x0F"));
        QVERIFY(!config.displayAtIgnitionOff);
        QVERIFY(config.undervoltageWarning);
        QVERIFY(config.sleepAfter24h);
        QCOMPARE(config.threshold, QStringLiteral("11,5"));
        // Speed and paging come back as the stored bytes. They become list positions only through
        // speedPosition() and pagingPosition(), which may find none.
        QCOMPARE(int(config.speed), 3);
        QCOMPARE(int(config.pageSeconds), 12);
    }

    void displayLineRows()
    {
        // configimage has its own mapping from display line to slot. It has to agree with the one
        // in imagelayout, because callers use it to find a line's row in StoredConfig::rows.
        for (int line = 1; line <= 6; ++line)
            QCOMPARE(configimage::displayLineSlot(line), lineSlot(line));
    }

    void missingAndShortImagesReadAsZeros_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("optionsOn");
        QTest::newRow("missing") << false << QByteArray() << false;
        QTest::newRow("empty") << true << QByteArray() << false;
        // The content is kOptionFlags zero bytes and then the option byte itself, so the file ends
        // directly behind it. The options are read from the file, and whatever lies beyond its end
        // counts as zero.
        QTest::newRow("ends after the option byte") << true << QByteArray(kOptionFlags, '\0') + '\x07' << true;
    }
    void missingAndShortImagesReadAsZeros()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(bool, optionsOn);
        const QString path = m_dir.filePath(QStringLiteral("short.eep"));
        // The path is shared by all rows, so a file left by an earlier row would otherwise stand
        // in for the missing one.
        QFile::remove(path);
        if (exists)
            QVERIFY(writeFile(path, content));
        const ImageRead read = ReadConfigImage(path, kGerman);
        QVERIFY(read.ok);
        QCOMPARE(read.config.rows, QStringList(9, QStringLiteral("00x00x00x00x00x00x00x00")));
        QCOMPARE(read.config.displayAtIgnitionOff, optionsOn);
        QCOMPARE(read.config.sleepAfter24h, optionsOn);
        // Bytes that are not there read as 0 and not as the erased value 0xFF. That gives a
        // threshold of 0,9 V, paging position 0 and no speed position, so a speed has to be chosen
        // before such a configuration can be saved.
        QCOMPARE(read.config.threshold, QStringLiteral("0,9"));
        QCOMPARE(int(read.config.speed), 0);
        QVERIFY(!configimage::speedPosition(read.config.speed));
        QCOMPARE(configimage::pagingPosition(read.config.pageSeconds).value_or(-1), 0);
    }

    void tmpFileHas1022Bytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("new.tmp"));
        QFile::remove(path);
        const ImageResult result = WriteConfigImage(path, validChoices(), kGerman);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        const QByteArray written = readFile(path);
        QCOMPARE(written.size(), kImageSize);
        // A new .tmp file holds the encoded image and nothing else; the extra bytes at the end
        // exist only in an .eep.
        QCOMPARE(written, configimage::encodeConfigImage(validChoices(), kGerman).image);
    }

    void eepKeepsItsLastFourBytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("device.eep"));
        // The old content has no 0xFF, so the checks below can tell kept bytes from newly written
        // ones: the tail must equal the old file, the rest the encoder's output.
        const QByteArray old = deviceImage();
        QVERIFY(writeFile(path, old));
        const ImageResult result = WriteConfigImage(path, validChoices(), kGerman);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        const QByteArray written = readFile(path);
        QCOMPARE(written.size(), kEepSize);
        QCOMPARE(written.first(kImageSize), configimage::encodeConfigImage(validChoices(), kGerman).image);
        QCOMPARE(written.mid(kImageSize), old.mid(kImageSize));
        // Nothing of the device's image is carried over, its identity bytes included.
        QCOMPARE(written.mid(kDeviceIdentity, kDeviceIdentitySize), QByteArray(7, char(0xFF)));
    }

    void imageFileThatIsALinkIsNotWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow(".eep") << "0F0B1705.eep";
        QTest::newRow(".tmp") << "0F0B1705.tmp";
    }
    void imageFileThatIsALinkIsNotWritten()
    {
        QFETCH(QString, name);
        QTemporaryDir program;
        QTemporaryDir outside;
        // The link's target lies in a second folder outside the program's. Writing through the
        // link would change a file there, and the last check makes sure its content stays as it
        // was.
        const QString target = outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, deviceImage()));
        const QString link = program.filePath(name);
        QVERIFY(QFile::link(target, link));
        const ImageResult result = WriteConfigImage(link, validChoices(), kGerman);
        QVERIFY(!result.ok);
        QVERIFY2(result.errorText.contains(QDir::toNativeSeparators(link)) && result.errorText.contains(QStringLiteral("Verweis")),
                 qPrintable(result.errorText));
        QCOMPARE(readFile(target), deviceImage());
    }

    void imageOnAFullDiskKeepsTheOldFile()
    {
        SmallDisk disk;
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of its own: ") + disk.errorText()));
        const QString path = disk.filePath(QStringLiteral("0F0B1705.eep"));
        // The old image has to be in place before the disk is filled, since afterwards there would
        // be no room for it.
        QVERIFY(writeFile(path, deviceImage()));
        QVERIFY(disk.fill());
        const ImageResult result = WriteConfigImage(path, validChoices(), kGerman);
        QVERIFY(!result.ok);
        QVERIFY2(result.errorText.startsWith(QStringLiteral("Die Datei %1 konnte nicht geschrieben werden").arg(QDir::toNativeSeparators(path)))
                     && result.errorText.contains(QStringLiteral("die alte Datei bleibt erhalten")),
                 qPrintable(result.errorText));
        // A writer that truncated the existing file before writing would leave it empty or cut
        // short here. The old image has to survive a failed write in full.
        QCOMPARE(readFile(path), deviceImage());
    }

    // An image file is read only when it could be uploaded: a regular file
    // of at most 32,767 blocks of 128 bytes less one byte.
    void imageFileIsReadWithinTheBlockLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");   // empty: read
        QTest::newRow("largest") << "largest" << QString();
        // 32767 * 128 = 4194176 bytes is one too many, so 4194175 is the largest size accepted and
        // the number quoted in the message.
        QTest::newRow("one byte more") << "too large" << "ist zu groß (mehr als 4194175 Byte)";
        QTest::newRow("/dev/zero") << "zero" << "ist keine gewöhnliche Datei";
        QTest::newRow("a directory") << "directory" << "ist keine gewöhnliche Datei";
    }
    void imageFileIsReadWithinTheBlockLimit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("0F0B1705.eep"));
        if (kind == QLatin1String("zero")) {
            // /dev/zero never ends and reports no useful size, so a limit on the file size alone
            // would not stop the read. It has to be refused because it is not a regular file, even
            // when reached through a link.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize() sets the length without any content being written, and the bytes read as
            // zeros. "largest" becomes 4194175 bytes and "too large" 4194176.
            QVERIFY(file.resize(qint64(32767) * 128 - (kind == QLatin1String("largest") ? 1 : 0)));
        }
        const ImageRead read = ReadConfigImage(path, kGerman);
        const ImageResult written = WriteConfigImage(path, validChoices(), kGerman);
        if (refusal.isEmpty()) {
            QVERIFY2(read.ok, qPrintable(read.errorText));
            QVERIFY2(written.ok, qPrintable(written.errorText));
            // The file keeps its full length after writing, so everything behind the encoded image
            // is retained, not just four bytes.
            QCOMPARE(QFileInfo(path).size(), qint64(32767) * 128 - 1);
            return;
        }
        QVERIFY(!read.ok);
        QVERIFY2(read.errorText.contains(refusal) && read.errorText.contains(QDir::toNativeSeparators(path)), qPrintable(read.errorText));
        // Nothing is written in its place either (a link or a directory is
        // refused by the writer in its own words).
        QVERIFY(!written.ok);
        QVERIFY2(written.errorText.contains(QDir::toNativeSeparators(path)), qPrintable(written.errorText));
        if (kind == QLatin1String("too large"))
            QVERIFY2(written.errorText.contains(refusal), qPrintable(written.errorText));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("threshold");
        QTest::newRow("German") << kGerman << "11,5";
        QTest::newRow("English") << kEnglish << "11.5";
    }
    void roundTrip()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, threshold);
        ConfigChoices choices = validChoices();
        choices.threshold = threshold;
        choices.displayLines[2]->code1 = QStringLiteral("ax0bx c"); // written lowercase, read back upper
        const QString path = m_dir.filePath(QStringLiteral("round.eep"));
        QVERIFY(writeFile(path, deviceImage()));
        QVERIFY(WriteConfigImage(path, choices, locale).ok);

        const ImageRead read = ReadConfigImage(path, locale);
        QVERIFY(read.ok);
        const StoredConfig &config = read.config;
        for (int line = 1; line <= 6; ++line) {
            const QString expected = line == 3 ? QStringLiteral("0Ax0Bx0Cx00x00x00x00x00") : choices.displayLines[line - 1]->code1;
            QCOMPARE(config.rows.at(configimage::displayLineSlot(line)), expected);
        }
        // Slots 1 and 2 belong to the two fixed entries. They are written as plain numbers here,
        // so moving these entries in the layout means changing this test too.
        QCOMPARE(config.rows.at(1), choices.klemme15.code1);
        QCOMPARE(config.rows.at(2), choices.feldregeneration.code1);
        QCOMPARE(config.rows.at(configimage::kSwitchRow), choices.switchEntry->code1);
        QCOMPARE(config.displayAtIgnitionOff, true);
        QCOMPARE(config.undervoltageWarning, false);
        QCOMPARE(config.sleepAfter24h, true);
        QCOMPARE(config.threshold, threshold);
        QCOMPARE(configimage::speedPosition(config.speed).value_or(-1), *choices.speedPosition);
        QCOMPARE(configimage::pagingPosition(config.pageSeconds).value_or(-1), *choices.pagingPosition);
    }

    // Opening and saving without a change: what the stored bytes become.
    void reopenedAndSaved_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("written");
        // Byte 169 is shown as 11,5, and 11,5 is encoded as 168. The stored value moves once and
        // then stays, since 168 also shows as 11,5.
        QTest::newRow("threshold 169 moves to 168") << kWarnVoltage << 169 << 168;
        QTest::newRow("threshold 168 stays") << kWarnVoltage << 168 << 168;
        // 255 is read as position 0, and position 0 is written as 1. Paging is different: its
        // position 0 is written as 255, so a stored 0 becomes 255.
        QTest::newRow("erased speed is SEHR SCHNELL") << kSpeed << 255 << 1;
        QTest::newRow("speed 4 stays") << kSpeed << 4 << 4;
        QTest::newRow("erased paging stays erased") << kPageSeconds << 255 << 255;
        QTest::newRow("paging 0 becomes 255") << kPageSeconds << 0 << 255;
        QTest::newRow("paging 30 stays") << kPageSeconds << 30 << 30;
    }
    void reopenedAndSaved()
    {
        QFETCH(int, offset);
        QFETCH(int, stored);
        QFETCH(int, written);
        ImageBytes image(kEepSize, '\0');
        // The first three calls give valid values to the bytes a row does not test; the last one
        // overwrites the byte under test and has to stay last. In an all-zero image the speed
        // would have no position, and saving would be refused.
        image.set(kWarnVoltage, 168).set(kSpeed, 1).set(kPageSeconds, 255).set(offset, stored);
        const QString path = m_dir.filePath(QStringLiteral("reopened.eep"));
        QVERIFY(writeFile(path, image.bytes()));

        const StoredConfig config = ReadConfigImage(path, kGerman).config;
        // Only the three values read from the file are carried over. Everything else comes from
        // validChoices(), because a choice without a selection would stop the write before the
        // tested byte is reached.
        ConfigChoices choices = validChoices();
        choices.threshold = config.threshold;
        choices.speedPosition = configimage::speedPosition(config.speed);
        choices.pagingPosition = configimage::pagingPosition(config.pageSeconds);
        QVERIFY(WriteConfigImage(path, choices, kGerman).ok);
        QCOMPARE(int(quint8(readFile(path).at(offset))), written);
    }

    void refusals_data()
    {
        QTest::addColumn<ConfigChoices>("choices");
        QTest::addColumn<int>("choice");
        // The display line counts from 1, one more than the index into displayLines. It is 0 for
        // refusals that do not concern a display line.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("errorText");
        // The variable is reused, but each row stores its own copy. It is set back to
        // validChoices() before every change, so that a row contains one error only and the
        // expected message is not masked by another.
        ConfigChoices c = validChoices();
        c.displayLines[2].reset();
        QTest::newRow("display line without a selection") << c << int(ConfigChoice::DisplayLine) << 3
                                                          << "Anzeigezeile 3: kein Messwert gewählt.";
        c = validChoices();
        c.displayLines[1]->code1 = QStringLiteral("1x2x3x4x5x6x7x8x9");
        QTest::newRow("code with nine pieces") << c << int(ConfigChoice::DisplayLine) << 2
                                               << "Anzeigezeile 2: Der Code \"1x2x3x4x5x6x7x8x9\" hat mehr als acht Teile.";
        c = validChoices();
        c.displayLines[5]->code2 = QStringLiteral("01x1FF");
        QTest::newRow("piece above FF") << c << int(ConfigChoice::DisplayLine) << 6
                                        << "Anzeigezeile 6: Im Code \"01x1FF\" ist \"1FF\" kein Byte (00 bis FF).";
        // An empty parameter is refused, unlike an empty code, which counts as zeros. The comma is
        // refused although the test encodes with the German format, and 0x10 is not read as
        // hexadecimal.
        const std::pair<const char *, const char *> badParameters[] = {
            {"256", "above 255"}, {"-1", "negative"}, {"abc", "no number"}, {"", "empty"}, {"12,5", "comma"}, {"0x10", "hex"}};
        for (const auto &[value, tag] : badParameters) {
            c = validChoices();
            c.displayLines[3]->paramA = QString::fromLatin1(value);
            QTest::addRow("parameter A %s", tag)
                << c << int(ConfigChoice::DisplayLine) << 4
                << QStringLiteral("Anzeigezeile 4: Der Parameter \"%1\" ist keine Zahl von 0 bis 255.").arg(QString::fromLatin1(value));
        }
        c = validChoices();
        c.displayLines[0]->paramB = QStringLiteral("300");
        QTest::newRow("parameter B") << c << int(ConfigChoice::DisplayLine) << 1
                                     << "Anzeigezeile 1: Der Parameter \"300\" ist keine Zahl von 0 bis 255.";
        c = validChoices();
        c.switchEntry.reset();
        QTest::newRow("switch without a selection") << c << int(ConfigChoice::Switch) << 0 << "Schalter: kein Eintrag gewählt.";
        c = validChoices();
        c.switchEntry->code2 = QStringLiteral("zz");
        QTest::newRow("switch code") << c << int(ConfigChoice::Switch) << 0 << "Schalter: Im Code \"zz\" ist \"zz\" kein Byte (00 bis FF).";
        c = validChoices();
        c.klemme15.code1 = QStringLiteral("GG");
        QTest::newRow("KLEMME15 code") << c << int(ConfigChoice::Klemme15) << 0 << "KLEMME15: Im Code \"GG\" ist \"GG\" kein Byte (00 bis FF).";
        c = validChoices();
        c.feldregeneration.code2 = QStringLiteral("0x0x0x0x0x0x0x0x0");
        QTest::newRow("FELDREGENERATION code") << c << int(ConfigChoice::Feldregeneration) << 0
                                               << "FELDREGENERATION: Der Code \"0x0x0x0x0x0x0x0x0\" hat mehr als acht Teile.";
        c = validChoices();
        c.threshold = QStringLiteral("abc");
        QTest::newRow("threshold no number") << c << int(ConfigChoice::Threshold) << 0
                                             << "Warnung bei Spannung: \"abc\" ist keine Spannung von 0,9 bis 16,9 V.";
        c = validChoices();
        // 17 rounds to step 256 and is refused, while the message gives the range as 0,9 to 16,9 V
        // in one decimal.
        c.threshold = QStringLiteral("17");
        QTest::newRow("threshold above 255") << c << int(ConfigChoice::Threshold) << 0
                                             << "Warnung bei Spannung: \"17\" ist keine Spannung von 0,9 bis 16,9 V.";
        c = validChoices();
        c.speedPosition.reset();
        QTest::newRow("speed without a selection") << c << int(ConfigChoice::Speed) << 0 << "Anzeige-Geschwindigkeit: keine Auswahl.";
        c = validChoices();
        // The speed list has positions 0 to 3 and the paging list 0 to 30, so 4 here and 31 below
        // are the first values past the end. They get the same message as a missing selection.
        c.speedPosition = 4;
        QTest::newRow("speed past the list") << c << int(ConfigChoice::Speed) << 0 << "Anzeige-Geschwindigkeit: keine Auswahl.";
        c = validChoices();
        c.pagingPosition.reset();
        QTest::newRow("paging without a selection") << c << int(ConfigChoice::Paging) << 0 << "Automatisch umschalten: keine Auswahl.";
        c = validChoices();
        c.pagingPosition = 31;
        QTest::newRow("paging past the list") << c << int(ConfigChoice::Paging) << 0 << "Automatisch umschalten: keine Auswahl.";
        c = validChoices();
        c.displayLines[5]->lineText = QString(471, u'A');
        QTest::newRow("line text past the image") << c << int(ConfigChoice::DisplayLine) << 6
                                                  << QStringLiteral("Anzeigezeile 6: Der Anzeigetext \"%1\" passt nicht in das Abbild.").arg(QString(471, u'A'));
    }
    void refusals()
    {
        QFETCH(ConfigChoices, choices);
        QFETCH(int, choice);
        QFETCH(int, line);
        QFETCH(QString, errorText);
        const ImageResult encoded = configimage::encodeConfigImage(choices, kGerman);
        QVERIFY(!encoded.ok);
        // The choice and the line tell the caller which input to point to, in addition to the
        // message. WriteConfigImage() has to pass the same message on unchanged, which is checked
        // further down.
        QCOMPARE(int(encoded.choice), choice);
        QCOMPARE(encoded.displayLine, line);
        QCOMPARE(encoded.errorText, errorText);

        // Refused before any file is touched: no new ".tmp", the ".eep" as it was.
        const QString tmp = m_dir.filePath(QStringLiteral("refused.tmp"));
        const QString eep = m_dir.filePath(QStringLiteral("refused.eep"));
        QFile::remove(tmp);
        QVERIFY(writeFile(eep, deviceImage()));
        const ImageResult tmpWrite = WriteConfigImage(tmp, choices, kGerman);
        QVERIFY(!tmpWrite.ok);
        QCOMPARE(tmpWrite.errorText, errorText);
        QVERIFY(!QFile::exists(tmp));
        QVERIFY(!WriteConfigImage(eep, choices, kGerman).ok);
        QCOMPARE(readFile(eep), deviceImage());
    }

    // A line text that just fits the image is no refusal.
    void lineTextUpToTheImageEnd()
    {
        ConfigChoices choices = validChoices();
        choices.displayLines[5]->lineText = QString(470, u'A');
        const ImageResult result = configimage::encodeConfigImage(choices, kGerman);
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.image.size(), kImageSize);
        // The last character has to be in the very last byte. Accepting the text but cutting it
        // off would pass the size check and fail here.
        QCOMPARE(result.image.at(kImageSize - 1), 'A');
    }

    void unwritableFileIsReported()
    {
        // The folder in this path does not exist, and the writer is expected to report that
        // instead of creating it.
        const QString path = m_dir.filePath(QStringLiteral("no folder/0F0B1705.tmp"));
        const ImageResult result = WriteConfigImage(path, validChoices(), kGerman);
        QVERIFY(!result.ok);
        // The choices themselves are valid, so no input is named. None together with a failed
        // result means that the file was the problem.
        QCOMPARE(int(result.choice), int(ConfigChoice::None));
        QVERIFY2(result.errorText.startsWith(QStringLiteral("Die Datei %1 konnte nicht geschrieben werden").arg(QDir::toNativeSeparators(path))),
                 qPrintable(result.errorText));
    }
};

// The test needs no window system, so it runs with a QCoreApplication only. The .moc file is
// included afterwards because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ConfigImageTest)
#include "tst_configimage.moc"
