// The pure rules: hex text, the frame envelope, the servers' number reading,
// the update information, the identity tooltip, COM names, window sizes and
// the common options.
#include "core/commandline.h"
#include "core/textfields.h"
#include "core/updateinformation.h"
#include "windows/twips.h"
#include "core/hextext.h"
#include "device/identityframe.h"
#include "device/identitytooltip.h"
#include "platform/comportnames.h"

#include <QtTest>

namespace {

// A frame as the device sends it: zero bytes except those given, with the
// checksum over bytes 0 to 1025 in byte 1027.
QByteArray frameWith(std::initializer_list<std::pair<int, quint8>> bytes)
{
    // The frame is 1028 bytes long, indexes 0 to 1027. The given bytes must be in place before the
    // sum is taken, and a value given for offset 1027 would be overwritten by the checksum.
    QByteArray frame(1028, '\0');
    for (const auto &[offset, value] : bytes)
        frame[offset] = static_cast<char>(value);
    // The quint8 sum keeps only the remainder modulo 256: bytes adding up to 565 leave 565 - 512 =
    // 53, or 0x35.
    quint8 sum = 0;
    for (int i = 0; i < 1026; ++i)
        sum = static_cast<quint8>(sum + static_cast<quint8>(frame[i]));
    frame[1027] = static_cast<char>(sum);
    return frame;
}

} // namespace

// Each slot checks one rule by itself, with no state shared between them. Where a slot has a
// partner ending in _data, Qt Test calls that one first and then runs the test once per row.
// QFETCH finds a column by its name and type, so both must agree with addColumn.
class TextRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on both sides of the step from one hex digit to two: 15 still needs its leading
    // zero, 16 does not. 10 and 255 show that letters come out in upper case.
    void hexByte_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00";
        QTest::newRow("below sixteen") << 10 << "0A";
        QTest::newRow("fifteen") << 15 << "0F";
        QTest::newRow("sixteen") << 16 << "10";
        QTest::newRow("top") << 255 << "FF";
    }
    void hexByte()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(HexByte2Char(static_cast<quint8>(value)), text);
    }

    // The bytes are given in lower-case hex and must come back in upper case, two digits per byte
    // without separators. The leading zeros of 0x0F, 0x0B and 0x05 must survive.
    void serialNumberText()
    {
        QCOMPARE(hextext::fromBytes(QByteArray::fromHex("0f0b1705")), QStringLiteral("0F0B1705"));
    }

    // The value is low + 256 * high, read as a signed 16-bit number. 0xA6 and 0x80 make 0x80A6 =
    // 32934, and with the sign bit set that counts as 32934 - 65536 = -32602.
    void makeWord_data()
    {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("value");
        QTest::newRow("166") << 0xA6 << 0x00 << 166;
        QTest::newRow("high byte counts 256") << 0x01 << 0x01 << 257;
        QTest::newRow("sign bit makes it negative") << 0xA6 << 0x80 << -32602;
        QTest::newRow("all ones") << 0xFF << 0xFF << -1;
        QTest::newRow("largest positive") << 0xFF << 0x7F << 32767;
    }
    void makeWord()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(int, value);
        // The result is widened to int because QCOMPARE wants the same type on both sides.
        QCOMPARE(int(MakeWord04(static_cast<quint8>(low), static_cast<quint8>(high))), value);
    }

    void checksumCoversBytesZeroTo1025()
    {
        // These bytes add up to 255 + 128 + 15 + 166 + 1 = 565, so frameWith stores 0x35 as the
        // checksum. They include both ends of the covered range, 0 and 1025.
        const QByteArray good = frameWith({{0, 0xFF}, {500, 0x80}, {1008, 0x0F}, {1024, 0xA6}, {1025, 0x01}});
        QVERIFY(identityframe::checksumHolds(good));
        // The version is stored with its low byte first: 0xA6 at 1024 and 0x01 at 1025 give
        // 0x01A6, which is 422.
        QCOMPARE(int(identityframe::firmwareVersion(good)), 0x01A6);

        QByteArray byte1026 = good;
        byte1026[1026] = char(0x5A);
        QVERIFY2(identityframe::checksumHolds(byte1026), "byte 1026 is outside the checksum");

        // Adding 1 to a byte always shifts the sum by 1 modulo 256, even where 0xFF wraps to 0 at
        // offset 0, so no change can cancel itself out. Offset 1027 changes the stored checksum
        // instead of the sum.
        for (int offset : {0, 1, 1023, 1024, 1025, 1027}) {
            QByteArray changed = good;
            changed[offset] = static_cast<char>(static_cast<quint8>(changed[offset]) + 1);
            QVERIFY2(!identityframe::checksumHolds(changed), qPrintable(QStringLiteral("offset %1").arg(offset)));
        }
        // Cut to 1027 bytes, the frame ends at index 1026 and has no checksum byte left, so it
        // must be refused.
        QVERIFY(!identityframe::checksumHolds(good.left(1027)));
    }

    void checksumWrapsModulo256()
    {
        QByteArray frame(1028, char(0xFF));
        // 1026 * 255 = 261630 = 1021 * 256 + 254
        frame[1027] = char(254);
        QVERIFY(identityframe::checksumHolds(frame));
    }

    // The number is read from the start of the field and ends at the first character that cannot
    // belong to it. Rows without a number carry 0.0 only to fill the column; the test does not
    // compare it.
    void leadingNumber_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("hasNumber");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "167" << true << 167.0;
        QTest::newRow("decimal point") << "1.06" << true << 1.06;
        QTest::newRow("trailing text") << "6.5abc" << true << 6.5;
        QTest::newRow("leading blanks") << "   42 " << true << 42.0;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("negative") << "-3" << true << -3.0;
        // Reading stops at the comma, so "6,5" gives 6 whatever decimal sign the system's language
        // uses.
        QTest::newRow("comma is no decimal point") << "6,5" << true << 6.0;
        QTest::newRow("text") << "abc" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blanks only") << "   " << false << 0.0;
        QTest::newRow("sign only") << "-" << false << 0.0;
        QTest::newRow("point only") << "." << false << 0.0;
        // Blanks before the number are skipped, but a line break is not, so the 7 behind it is
        // never reached.
        QTest::newRow("line break first") << "\n7" << false << 0.0;
    }
    void leadingNumber()
    {
        QFETCH(QString, field);
        QFETCH(bool, hasNumber);
        QFETCH(double, value);
        const std::optional<double> number = textfields::leadingNumber(field);
        QCOMPARE(number.has_value(), hasNumber);
        // An empty optional must not be dereferenced, so the value is compared only where a number
        // is expected.
        if (hasNumber)
            QCOMPARE(*number, value);
    }

    void fieldsSplitAtEveryComma()
    {
        // The expected list stands in parentheses because the macro would otherwise take the
        // commas inside the braces for its own argument separators.
        QCOMPARE(textfields::split(QStringLiteral("6,1.06,x")), (QStringList{"6", "1.06", "x"}));
        QCOMPARE(textfields::split(QStringLiteral("6")), QStringList{"6"});
        // A comma at the end opens one more, empty field. That is how "6," stays distinct from
        // "6".
        QCOMPARE(textfields::split(QStringLiteral("6,")), (QStringList{"6", ""}));
        // One character per byte: bytes above 127 survive.
        QCOMPARE(textfields::fromBytes(QByteArray("\xC8\xFF", 2)), QString(QChar(0xC8)) + QChar(0xFF));
    }

    // The update information body: field 1's number and text, field 2 when
    // a comma offers it. Each reader's rule (skip, or count as 0; field 2
    // required) is checked with its flow.
    void updateInformation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasNumber");
        QTest::addColumn<double>("newest");
        QTest::addColumn<QString>("newestText");
        QTest::addColumn<bool>("hasVersionText");
        QTest::addColumn<QString>("versionText");
        QTest::newRow("firmware") << QByteArray("166,V1.66") << true << 166.0 << "166" << true << "V1.66";
        QTest::newRow("program") << QByteArray("6,1.06") << true << 6.0 << "6" << true << "1.06";
        QTest::newRow("further fields ignored") << QByteArray("6,1.06,x,y") << true << 6.0 << "6" << true << "1.06";
        // This row and the next keep a missing field 2 apart from an empty one: "6" leaves
        // versionText without a value, "6," gives it an empty text.
        QTest::newRow("no comma: no field 2") << QByteArray("6") << true << 6.0 << "6" << false << "";
        QTest::newRow("empty field 2") << QByteArray("6,") << true << 6.0 << "6" << true << "";
        QTest::newRow("line end stays in the last field") << QByteArray("167,V1.67\r\n") << true << 167.0 << "167" << true
                                                          << "V1.67\r\n";
        // The number and its text follow different rules: reading the number stops before the line
        // end, while the text of field 1 keeps it.
        QTest::newRow("line end without comma") << QByteArray("166\r\n") << true << 166.0 << "166\r\n" << false << "";
        QTest::newRow("field 1 text kept as offered") << QByteArray(" 6.5abc,6.5") << true << 6.5 << " 6.5abc" << true << "6.5";
        QTest::newRow("field 1 without a number") << QByteArray("neu,V2") << false << 0.0 << "neu" << true << "V2";
        QTest::newRow("empty field 1") << QByteArray(",V2") << false << 0.0 << "" << true << "V2";
        QTest::newRow("empty body") << QByteArray() << false << 0.0 << "" << false << "";
        // A page sent in place of the information still splits at its comma and yields a field 2.
        // Only the missing number in "<html>166" tells it from a real offer.
        QTest::newRow("web page") << QByteArray("<html>166,V1.66</html>") << false << 0.0 << "<html>166" << true
                                  << "V1.66</html>";
        QTest::newRow("bytes above 127 verbatim") << QByteArray("7,V\xE4\xFF") << true << 7.0 << "7" << true
                                                  << QString::fromLatin1("V\xE4\xFF");
    }
    void updateInformation()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasNumber);
        QFETCH(double, newest);
        QFETCH(QString, newestText);
        QFETCH(bool, hasVersionText);
        QFETCH(QString, versionText);
        const updateinformation::UpdateInformation offered = updateinformation::parse(body);
        QCOMPARE(offered.newest.has_value(), hasNumber);
        // Both optional fields are compared for presence first and dereferenced only when a value
        // is expected; newestText is always there, if only as an empty text.
        if (hasNumber)
            QCOMPARE(*offered.newest, newest);
        QCOMPARE(offered.newestText, newestText);
        QCOMPARE(offered.versionText.has_value(), hasVersionText);
        if (hasVersionText)
            QCOMPARE(*offered.versionText, versionText);
    }

    // Day, month and year are the first three hex pairs of the serial: 0F, 0B and 17 give
    // 15.11.23, and the fourth pair is not shown. The stage is a decimal number shown as H and two
    // hex digits, so 180 = 0xB4 becomes HB4.
    void tooltip_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("stageText");
        QTest::newRow("example") << "0F0B1705" << "180" << "15.11.23" << "HB4";
        QTest::newRow("no leading zeros") << "01010A00" << "179" << "1.1.10" << "HB3";
        QTest::newRow("stage 181") << "0F0B1705" << "181" << "15.11.23" << "HB5";
        QTest::newRow("lower-case hex") << "0f0b1705" << "180" << "15.11.23" << "HB4";
        // Each pair counts by its leading hex digits, or as 0 without any: "dr" gives 13, "gd"
        // gives 0 and the lone "f" gives 15.
        QTest::newRow("start text of the field") << "drgdf" << "180" << "13.0.15" << "HB4";
        // A serial that ends early still gets a date: "0F" is 15, the single "0" is 0 and the
        // missing third pair counts as 0.
        QTest::newRow("short serial") << "0F0" << "0" << "15.0.0" << "H00";
        QTest::newRow("second char not hex") << "1G0B17" << "255" << "1.11.23" << "HFF";
    }
    void tooltip()
    {
        QFETCH(QString, serial);
        QFETCH(QString, stage);
        QFETCH(QString, date);
        QFETCH(QString, stageText);
        const QString expected = QStringLiteral("Herstellungsdatum des ZEL-KORVA Interfaces: ") + date
                                 + QStringLiteral("! Das Gerät wurde in der Ausbaustufe ") + stageText
                                 + QStringLiteral(" ausgeliefert!");
        QCOMPARE(identityTooltip(serial, stage), std::optional<QString>(expected));
    }

    // The stage must be a number that fits one byte. 256 is the first value too large, -1 lies
    // below the range, and an empty or non-numeric text gives no tooltip at all.
    void noTooltipWithoutBuildStage()
    {
        for (const char *stage : {"65535", "256", "-1", "", "abc"})
            QVERIFY2(!identityTooltip(QStringLiteral("0F0B1705"), QString::fromLatin1(stage)), stage);
    }

    // A given directory turns the number into a file name inside it, but the upper limit still
    // applies there, as 100 shows. An empty name means that there is no such port.
    void comNames_data()
    {
        QTest::addColumn<int>("com");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("name");
        QTest::newRow("directory") << 3 << "/tmp/ports" << "/tmp/ports/com3";
        QTest::newRow("out of range") << 100 << "/tmp/ports" << "";
        QTest::newRow("zero") << 0 << "" << "";
#ifndef _WIN32
        // The numbers fall into three blocks of 32, each counting its devices from 0: 33 is
        // ttyUSB0, 64 is ttyUSB31 and 65 is ttyACM0.
        QTest::newRow("first serial") << 1 << "" << "/dev/ttyS0";
        QTest::newRow("last serial") << 32 << "" << "/dev/ttyS31";
        QTest::newRow("first usb") << 33 << "" << "/dev/ttyUSB0";
        QTest::newRow("last usb") << 64 << "" << "/dev/ttyUSB31";
        QTest::newRow("first acm") << 65 << "" << "/dev/ttyACM0";
        QTest::newRow("last acm") << 96 << "" << "/dev/ttyACM31";
        QTest::newRow("none above") << 97 << "" << "";
#endif
    }
    void comNames()
    {
        QFETCH(int, com);
        QFETCH(QString, directory);
        QFETCH(QString, name);
        QCOMPARE(comDeviceName(com, directory), name);
    }

    // A twip is 1/1440 inch, so pixels = twips * dpi / 1440. 3800 at 96 dpi makes 253.33 and must
    // give 253.
    void twips()
    {
        QCOMPARE(twipsToPixels(3800, 96.0), 253);
        QCOMPARE(twipsToPixels(1440, 96.0), 96);
        QCOMPARE(twipsToPixels(1440, 144.0), 144);
        QCOMPARE(twipsToPixels(15, 96.0), 1);
    }

    void commonOptionsStandAnywhere()
    {
        // A value may follow as the next argument or after an equals sign. The program name and
        // the common options are taken out, so only the command is left in arguments.
        const CommonOptions before = parseCommonOptions({"cli", "--data-dir", "/d", "--settings=/s.ini", "scan"});
        QCOMPARE(before.dataDir, QStringLiteral("/d"));
        QCOMPARE(before.settingsFile, QStringLiteral("/s.ini"));
        QCOMPARE(before.arguments, QStringList{"scan"});
        QVERIFY(before.error.isEmpty());

        const CommonOptions after = parseCommonOptions({"zelkorva", "demo", "--data-dir=/d"});
        QCOMPARE(after.dataDir, QStringLiteral("/d"));
        QCOMPARE(after.arguments, QStringList{"demo"});
        // Without --settings, the settings file is looked for in the data directory.
        QCOMPARE(settingsFilePath(after), QStringLiteral("/d/zelkorva.ini"));

        // A value is required: an option standing last and one with nothing after its equals sign
        // both set error.
        QVERIFY(!parseCommonOptions({"zelkorva", "scan", "--settings"}).error.isEmpty());
        QVERIFY(!parseCommonOptions({"zelkorva", "--data-dir=", "scan"}).error.isEmpty());
        // The window knows no other option.
        QVERIFY(!parseCommonOptions({"zelkorva", "--port", "3"}).error.isEmpty());
    }
};

// The guiless main creates no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(TextRulesTest)
#include "tst_textrules.moc"
