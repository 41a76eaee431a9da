// The configuration editor over a copy of the sample catalogue in a
// temporary program directory: presets from a stored image, the early build
// stages, the vehicle for the device type, saving and its refusals.
#include "config/configeditor.h"
#include "config/textscrambler.h"
#include "core/session.h"

#include "samplecatalogue.h"
#include "support/imagelayout.h"
#include "support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The key the sample vehicle files are scrambled with. writeStoredImage() and editor() both use
// it; under another key a vehicle file reads as one without entries.
const QString kTestKey = samplecatalogue::kKey;
// Also the base name of the image files: eep() and tmp() build their paths from it, and identify()
// puts the same text into the session.
const QString kSerial = QStringLiteral("0F0B1705");
// Fixes the decimal sign of the threshold independently of the machine's locale: "11,5" is a
// number here, "11.5" is refused.
const QLocale kGerman(QLocale::German, QLocale::Germany);

using namespace imagelayout;

// The list numbers, restated.
constexpr int kSwitchList = 6;
// Lists 0 to 5 are the display lines. Loops that run up to and including kSwitchList therefore
// cover just the lists whose entries come from the vehicle file.
constexpr int kSpeedList = 7;
constexpr int kPagingList = 8;

// What the connect left after the image: two pad bytes and the firmware version.
const QByteArray kEepTail("\x11\x22\xA6\x00", 4);

const QStringList kSturmvogelValues = {
    "Drehzahl", "Kühlmitteltemperatur", "Öltemperatur", "Saugrohrdruck", "Batteriespannung", "Geschwindigkeit",
    "Ansauglufttemperatur", "Zündwinkel", "Lambda Bank 1", "Drosselklappe", "Tankinhalt", "Motorlast",
};
// Position 0 is the entry the early build stages fall back to, and its code in the image is eight
// zero bytes.
const QStringList kSturmvogelSwitches = {"Keine Schaltfunktion", "Sitzheizung", "Sportmodus"};

// Builds byte strings that may hold zeros, which a plain string literal passed as a C string would
// end at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

// What a stored image holds, by catalogue positions of the third vehicle.
struct Stored {
    // All six differ, so two lines that were swapped or read from the wrong slot show in the
    // comparison. With the switch, speed and paging defaults below, selections() of an opened
    // editor gives 2, 8, 0, 11, 10, 7, 2, 2, 7.
    std::array<int, 6> lines{2, 8, 0, 11, 10, 7};
    int switchEntry = 2;
    bool displayAtIgnitionOff = true;
    bool undervoltageWarning = true;
    bool sleepAfter24h = false;
    QString threshold = QStringLiteral("11,5");
    // A position in the list, not the byte in the image: the byte is one higher, so position 3,
    // "LANGSAM", is stored as 4.
    int speedPosition = 2;
    // Here position and byte agree for 1 to 30 seconds; only position 0, no automatic paging, is
    // stored as 255.
    int pagingPosition = 7;
};

// Flattens the nine lists into one value in list order, lines first, then switch, speed and
// paging, so that a single comparison covers them and an unwanted change in a neighbouring list is
// noticed.
QList<std::optional<int>> selections(const ConfigState &state)
{
    QList<std::optional<int>> list;
    for (const ConfigListState &entry : state.lists)
        list << entry.selected;
    return list;
}

// The data tables hold plain ints, with -1 for "no selection"; this turns them into what the state
// holds.
std::optional<int> position(int value)
{
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

} // namespace

// Each test writes a stored image, puts the device's identity into the session, opens an editor
// and then looks at its state or at the files that save() leaves. The image is made with the
// program's own WriteConfigImage(), so presets are checked as a round trip; the byte comparisons
// against imagelayout offsets check the written form on its own. Files and session are shared by
// the helpers and rebuilt for every test and data row.
class ConfigEditorTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Session> m_session;

    QString file(const QString &name) const { return m_dir->filePath(name); }
    // The two files differ in length: the ".eep" is the image plus the four bytes of kEepTail, the
    // ".tmp" the image alone.
    QString eep() const { return file(kSerial + QStringLiteral(".eep")); }
    QString tmp() const { return file(kSerial + QStringLiteral(".tmp")); }

    // Takes the place of a connect and has to come before open(), which chooses image file,
    // vehicle and restrictions from these three fields. They are texts, so a test can also put in
    // "abc" or nothing.
    void identify(const QString &deviceType, const QString &buildStage)
    {
        m_session->fields.fwupdateser = kSerial;
        m_session->fields.ECUTYP = deviceType;
        m_session->fields.btversion = buildStage;
    }

    // A ".eep" as the connect leaves it, holding `stored` for the third vehicle.
    bool writeStoredImage(const Stored &stored)
    {
        // The codes are taken from the sample vehicle file itself, so that open() can find them
        // again in the same catalogue and turn them back into positions.
        const QString plain = CodeDecode(txt_ReadAll(file(QStringLiteral("sturmvogel.txt"))), kTestKey);
        const VehicleCatalogue vehicle = vehiclecatalogue::parseVehicleFile(plain);
        ConfigChoices choices;
        for (int line = 0; line < 6; ++line)
            choices.displayLines[line] = vehicle.measuredValues.value(stored.lines[line]);
        choices.switchEntry = vehicle.switchEntries.value(stored.switchEntry);
        // KLEMME15 and the field regeneration belong to the vehicle and are no choice of the user,
        // which is why Stored has no members for them.
        choices.klemme15 = vehicle.klemme15;
        choices.feldregeneration = vehicle.feldregeneration;
        choices.displayAtIgnitionOff = stored.displayAtIgnitionOff;
        choices.undervoltageWarning = stored.undervoltageWarning;
        choices.sleepAfter24h = stored.sleepAfter24h;
        choices.threshold = stored.threshold;
        choices.speedPosition = stored.speedPosition;
        choices.pagingPosition = stored.pagingPosition;
        // The file is laid out at full length first, with the tail in place, since
        // WriteConfigImage() fills in the image part of it.
        if (!writeFile(eep(), QByteArray(kImageSize, '\0') + kEepTail))
            return false;
        const ImageResult written = WriteConfigImage(eep(), choices, kGerman);
        // The size check makes sure that writing the image did not cut off or lengthen the tail;
        // the tests that save rely on it being there.
        return written.ok && readFile(eep()).size() == kEepSize;
    }

    // Puts in bytes that no list position leads to, such as speed 5 or paging 31, which
    // ConfigChoices is not used to express here. The offset must lie inside the file; otherwise
    // the file stays as it is and the result is false.
    bool patchStoredByte(int offset, int value)
    {
        QByteArray image = readFile(eep());
        if (image.size() <= offset)
            return false;
        image[offset] = char(value);
        return writeFile(eep(), image);
    }

    // The editor works on the test's session, so the path that save() notes in eepromdirect can be
    // read from m_session afterwards. A second call gives a fresh editor that knows only what is
    // in the files and the session.
    ConfigEditor editor(const QString &key = kTestKey) { return ConfigEditor(*m_session, key, kGerman); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so files written by one row,
    // lastsel.inc or a ".tmp" for example, are not there for the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(samplecatalogue::copyInto(m_dir->path()));
        m_session = std::make_unique<Session>(AppSettings{}, m_dir->path());
    }

    void cleanup()
    {
        // The session was given the directory's path, so it goes before the directory is deleted.
        m_session.reset();
        m_dir.reset();
    }

    void presetsFromTheStoredImage()
    {
        QVERIFY(writeStoredImage(Stored{}));
        identify(QStringLiteral("2"), QStringLiteral("200"));
        ConfigEditor config = editor();
        const ConfigState &state = config.open();

        QCOMPARE(state.messages, QStringList());
        QCOMPARE(state.vehicleNames,
                 (QStringList{"Bergfalke 2.0 TDI", "Lastesel Pritsche 3,5t", "Sturmvogel Kombi"}));
        // The device type "2" is a position counted from 0 and so means the third name.
        QCOMPARE(state.vehicle, std::optional<int>(2));
        for (int list = 0; list < 6; ++list)
            QCOMPARE(state.lists[list].entries, kSturmvogelValues);
        QCOMPARE(state.lists[kSwitchList].entries, kSturmvogelSwitches);
        QCOMPARE(state.lists[kSpeedList].entries, (QStringList{"SEHR SCHNELL", "SCHNELL", "MITTEL", "LANGSAM"}));
        const QStringList paging = state.lists[kPagingList].entries;
        // Position 0 for no paging plus one entry for each of 1 to 30 seconds, so the position is
        // also the number of seconds.
        QCOMPARE(paging.size(), 31);
        QCOMPARE(paging.mid(0, 3), (QStringList{"Keine Autoumschaltung", "Jede Sekunde umschalten", "Nach 2 Sekunden umschalten"}));
        QCOMPARE(paging.at(30), QStringLiteral("Nach 30 Sekunden umschalten"));

        QCOMPARE(selections(state), (QList<std::optional<int>>{2, 8, 0, 11, 10, 7, 2, 2, 7}));
        for (const ConfigListState &list : state.lists)
            QVERIFY(list.enabled);
        QCOMPARE(state.options[0].checked, true);
        QCOMPARE(state.options[1].checked, true);
        QCOMPARE(state.options[2].checked, false);
        for (const ConfigOptionState &option : state.options)
            QVERIFY(option.enabled);
        QCOMPARE(state.threshold, QStringLiteral("11,5"));
        QVERIFY(state.thresholdEnabled);
        QVERIFY(!state.restricted);
        // Opening already writes this file: the vehicle's position as decimal text with CR LF.
        // Tests that compare directory listings therefore take the first one after open().
        QCOMPARE(readFile(file(QStringLiteral("lastsel.inc"))), QByteArray("2\r\n"));
    }

    void deviceTypeSelectsTheVehicle_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<int>("vehicle");
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("2 is the third vehicle") << "2" << 2 << kSturmvogelSwitches;
        QTest::newRow("0 is the first") << "0" << 0 << QStringList{"Keine Schaltfunktion", "Klimaanlage", "Standheizung"};
        // With three vehicles the last position is 2, so "3" is the first value past the end.
        QTest::newRow("past the list") << "3" << -1 << QStringList{};
        QTest::newRow("no number") << "abc" << -1 << QStringList{};
        QTest::newRow("empty, before any connect") << "" << -1 << QStringList{};
    }
    void deviceTypeSelectsTheVehicle()
    {
        QFETCH(QString, deviceType);
        QFETCH(int, vehicle);
        QFETCH(QStringList, switches);
        // The image always holds the third vehicle's codes, whatever the device type of the row;
        // for that reason the rows compare the switch entries and not which of them is selected.
        QVERIFY(writeStoredImage(Stored{}));
        identify(deviceType, QStringLiteral("200"));
        ConfigEditor config = editor();
        const ConfigState &state = config.open();

        QCOMPARE(state.messages, QStringList());
        QCOMPARE(state.vehicleNames.size(), 3);
        QCOMPARE(state.vehicle, position(vehicle));
        QCOMPARE(state.lists[kSwitchList].entries, switches);
        // An unknown vehicle is no error at this point: open() reports no message, leaves the
        // seven vehicle lists empty and does not write lastsel.inc. Only save() refuses, as
        // refusalsWriteNoFile() shows.
        if (vehicle < 0) {
            for (int list = 0; list <= kSwitchList; ++list) {
                QCOMPARE(state.lists[list].entries, QStringList());
                QCOMPARE(state.lists[list].selected, std::nullopt);
            }
            QVERIFY(!QFile::exists(file(QStringLiteral("lastsel.inc"))));
        } else {
            QCOMPARE(readFile(file(QStringLiteral("lastsel.inc"))), QByteArray::number(vehicle) + "\r\n");
        }
        // Speed and paging do not depend on the vehicle.
        QCOMPARE(state.lists[kSpeedList].selected, std::optional<int>(2));
        QCOMPARE(state.lists[kPagingList].selected, std::optional<int>(7));
    }

    // The limit lies between 180 and 181: up to 180 most settings are held at fixed values, from
    // 181 on they are free. The comparison has to be by number, since as text "65535" and "0"
    // would not reliably fall on the right sides.
    void earlyBuildStages_data()
    {
        QTest::addColumn<QString>("buildStage");
        QTest::addColumn<bool>("restricted");
        QTest::newRow("180") << "180" << true;
        QTest::newRow("181") << "181" << false;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("the field's start value") << "65535" << false;
    }
    void earlyBuildStages()
    {
        QFETCH(QString, buildStage);
        QFETCH(bool, restricted);
        Stored stored;
        // Both values differ from the defaults on purpose. A checked sleep option shows that it is
        // taken from the image even when restricted, and speed 1 can be told from the fixed
        // position 3.
        stored.sleepAfter24h = true;
        stored.speedPosition = 1;
        QVERIFY(writeStoredImage(stored));
        identify(QStringLiteral("2"), buildStage);
        ConfigEditor config = editor();
        const ConfigState &state = config.open();

        QCOMPARE(state.restricted, restricted);
        for (const ConfigListState &list : state.lists)
            QCOMPARE(list.enabled, !restricted);
        // The sleep option is the one control that stays both as stored and open to change in an
        // early build stage.
        QCOMPARE(state.options[2].checked, true);
        QCOMPARE(state.options[2].enabled, true);
        if (restricted) {
            // Line 1 and the switch on their first entries, "LANGSAM",
            // "Keine Autoumschaltung"; lines 2 to 6 as stored.
            QCOMPARE(selections(state), (QList<std::optional<int>>{0, 8, 0, 11, 10, 7, 0, 3, 0}));
            for (const int option : {0, 1}) {
                QCOMPARE(state.options[option].checked, false);
                QCOMPARE(state.options[option].enabled, false);
            }
            QCOMPARE(state.threshold, QStringLiteral("10"));
            QCOMPARE(state.thresholdEnabled, false);

            // Lists count from 0 and the labels from 1, so list 1 answers as "Anzeigezeile 2". The
            // line keeps its stored value 8 but cannot be changed to 3.
            const ConfigEditResult line = config.select(1, 3);
            QVERIFY(!line.ok);
            QCOMPARE(line.control, QStringLiteral("Anzeigezeile 2"));
            QVERIFY(!config.selectByName(kSpeedList, QStringLiteral("MITTEL")).ok);
            QCOMPARE(config.setOption(0, true).control, QStringLiteral("Anzeige \"bei Zündung aus\" aktiv"));
            QCOMPARE(config.setThreshold(QStringLiteral("12")).control, QStringLiteral("Batteriespannung"));
            QVERIFY(config.setOption(2, false).ok);
            // The refused edits above must have left no trace: the same nine positions as after
            // opening, and the threshold still "10". Only the sleep option has changed.
            QCOMPARE(selections(config.state()), (QList<std::optional<int>>{0, 8, 0, 11, 10, 7, 0, 3, 0}));
            QCOMPARE(config.state().threshold, QStringLiteral("10"));
        } else {
            QCOMPARE(selections(state), (QList<std::optional<int>>{2, 8, 0, 11, 10, 7, 2, 1, 7}));
            for (const ConfigOptionState &option : state.options)
                QCOMPARE(option.checked, true);
            QCOMPARE(state.threshold, QStringLiteral("11,5"));
            QVERIFY(state.thresholdEnabled);
        }
    }

    void savingAtStage180WritesTheFixedValues()
    {
        Stored stored;
        stored.sleepAfter24h = true;
        QVERIFY(writeStoredImage(stored));
        identify(QStringLiteral("2"), QStringLiteral("180"));
        ConfigEditor config = editor();
        config.open();
        const ConfigEditResult saved = config.save();
        QVERIFY2(saved.ok, qPrintable(saved.errorText));

        const QByteArray image = readFile(tmp());
        QCOMPARE(image.size(), kImageSize);
        // "LANGSAM" is position 3 and is written as 4; in the next line paging position 0 is
        // written as 255, not as 0.
        QCOMPARE(quint8(image.at(kSpeed)), quint8(4));
        QCOMPARE(quint8(image.at(kPageSeconds)), quint8(255));
        QCOMPARE(quint8(image.at(kOptionFlags)), quint8(0x04));   // bits 0 and 1 clear, sleep as stored
        // The byte for the fixed threshold "10". The other checked pair is "12" with 176, so one
        // volt is 16 steps.
        QCOMPARE(quint8(image.at(kWarnVoltage)), quint8(144));
        // Line 1 on "Drehzahl", the switch on "Keine Schaltfunktion".
        QCOMPARE(image.mid(codeA(lineSlot(1)), kCodeSize), bytes({0x03, 0x0C, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(image.mid(kSwitchCodeA, kCodeSize), QByteArray(8, '\0'));
        // Line 2 as stored: "Lambda Bank 1".
        QCOMPARE(image.mid(codeA(lineSlot(2)), kCodeSize), bytes({0x03, 0x24, 0, 0, 0, 0, 0, 0}));
    }

    void saveWritesBothFilesAndNamesTheTmp()
    {
        QVERIFY(writeStoredImage(Stored{}));
        // An old ".tmp" is replaced, not written over: nothing of it survives.
        QVERIFY(writeFile(tmp(), QByteArray(2000, 'A')));
        identify(QStringLiteral("2"), QStringLiteral("200"));
        ConfigEditor config = editor();
        config.open();
        QVERIFY(config.selectByName(2, QStringLiteral("Saugrohrdruck")).ok);
        QVERIFY(config.select(kSwitchList, 1).ok);
        QVERIFY(config.selectByName(kSpeedList, QStringLiteral("LANGSAM")).ok);
        QVERIFY(config.select(kPagingList, 30).ok);
        QVERIFY(config.setOption(0, false).ok);
        QVERIFY(config.setOption(2, true).ok);
        QVERIFY(config.setThreshold(QStringLiteral("12")).ok);
        const ConfigEditResult saved = config.save();
        QVERIFY2(saved.ok, qPrintable(saved.errorText));

        const QByteArray image = readFile(tmp());
        QCOMPARE(image.size(), kImageSize);
        // The ".eep" has to stay the image plus its own tail: save() replaces the first part with
        // the new image, byte for byte that of the ".tmp", and keeps the four bytes behind it.
        const QByteArray stored = readFile(eep());
        QCOMPARE(stored.size(), kEepSize);
        QCOMPARE(stored.left(kImageSize), image);
        QCOMPARE(stored.mid(kImageSize), kEepTail);
        // The field is set only by a successful save; the tests of refusals check that it stays
        // empty. The path is absolute, so it does not depend on the working directory.
        QCOMPARE(m_session->fields.eepromdirect, QFileInfo(tmp()).absoluteFilePath());
        QVERIFY(QFileInfo(m_session->fields.eepromdirect).isAbsolute());

        // Line 3 (slot 4): "Saugrohrdruck-03x0B...-00x...x30-mbar-0-10".
        const int slot = lineSlot(3);
        QCOMPARE(image.mid(codeA(slot), kCodeSize), bytes({0x03, 0x0B, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(image.mid(codeB(slot), kCodeSize), bytes({0, 0, 0, 0, 0, 0, 0, 0x30}));
        // The last two numbers of the entry go in crosswise: "0-10" ends up as 10 in the first
        // parameter and 0 in the second.
        QCOMPARE(quint8(image.at(paramA(slot))), quint8(10));
        QCOMPARE(quint8(image.at(paramB(slot))), quint8(0));
        // The unit's text is filled up to eight bytes with 0xFF, not with zeros.
        QCOMPARE(image.mid(lineText(3), 8), QByteArray("mbar\xFF\xFF\xFF\xFF"));
        // KLEMME15 (slot 1) from the vehicle file.
        QCOMPARE(image.mid(codeA(kKlemme15Slot), kCodeSize), bytes({0x05, 0x01, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(image.mid(kSwitchCodeA, kCodeSize), bytes({0x32, 0x01, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(quint8(image.at(kSpeed)), quint8(4));
        QCOMPARE(quint8(image.at(kPageSeconds)), quint8(30));
        // Bit 0 was switched off above, bit 1 is the undervoltage warning as stored, bit 2 was
        // switched on: 0x02 + 0x04 = 0x06.
        QCOMPARE(quint8(image.at(kOptionFlags)), quint8(0x06));
        QCOMPARE(quint8(image.at(kWarnVoltage)), quint8(176));

        // The next opening shows what was saved.
        ConfigEditor again = editor();
        const ConfigState &state = again.open();
        // Positions 2, 6, 7 and 8 show the edits (3, 1, 3 and 30); the other lines are the stored
        // ones, so saving has not disturbed them.
        QCOMPARE(selections(state), (QList<std::optional<int>>{2, 8, 3, 11, 10, 7, 1, 3, 30}));
        QCOMPARE(state.options[0].checked, false);
        QCOMPARE(state.options[1].checked, true);
        QCOMPARE(state.options[2].checked, true);
        QCOMPARE(state.threshold, QStringLiteral("12"));
    }

    void refusalsWriteNoFile_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<int>("clearedList");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QString>("control");
        // A null threshold leaves the stored "11,5" alone, and -1 as the list clears nothing, so
        // each row has exactly one reason for refusal.
        QTest::newRow("line 3 without a selection") << "2" << 2 << QString() << "Anzeigezeile 3";
        QTest::newRow("switch without a selection") << "2" << kSwitchList << QString() << "Schalter-Auswahl";
        QTest::newRow("speed without a selection") << "2" << kSpeedList << QString() << "Anzeige-Geschwindigkeit";
        QTest::newRow("paging without a selection") << "2" << kPagingList << QString() << "Automatisch umschalten";
        QTest::newRow("threshold no number") << "2" << -1 << "elf" << "Batteriespannung";
        QTest::newRow("threshold with a point") << "2" << -1 << "11.5" << "Batteriespannung";
        // At 16 steps a volt, counted on from "12" as 176, 17 gives 256, one more than a byte
        // holds.
        QTest::newRow("threshold above the byte") << "2" << -1 << "17" << "Batteriespannung";
        // Counted down from "10" as 144, 1 volt is already 0, so 0,8 would be negative.
        QTest::newRow("threshold below the byte") << "2" << -1 << "0,8" << "Batteriespannung";
        // Without a vehicle all six lines have no selection; the refusal names the first of them.
        QTest::newRow("no vehicle for the device type") << "5" << -1 << QString() << "Anzeigezeile 1";
    }
    void refusalsWriteNoFile()
    {
        QFETCH(QString, deviceType);
        QFETCH(int, clearedList);
        QFETCH(QString, threshold);
        QFETCH(QString, control);
        QVERIFY(writeStoredImage(Stored{}));
        QVERIFY(writeFile(tmp(), "old"));
        identify(deviceType, QStringLiteral("200"));
        ConfigEditor config = editor();
        config.open();
        // Clearing a selection is itself allowed; a missing choice is refused only by save().
        if (clearedList >= 0)
            QVERIFY(config.select(clearedList, std::nullopt).ok);
        // The text is taken as typed, even "elf". Whether it is a number that fits the byte is
        // decided when saving.
        if (!threshold.isNull())
            QVERIFY(config.setThreshold(threshold).ok);
        const QByteArray storedBefore = readFile(eep());
        // Listed after open(), which may have written lastsel.inc; taken earlier, the comparison
        // below would fail for a reason unrelated to save().
        const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files);

        const ConfigEditResult saved = config.save();
        QVERIFY(!saved.ok);
        QCOMPARE(saved.control, control);
        QVERIFY2(saved.errorText.startsWith(control), qPrintable(saved.errorText));
        // The ".tmp" of an earlier save must survive too, so the choices have to be checked before
        // any file is replaced.
        QCOMPARE(readFile(tmp()), QByteArray("old"));
        QCOMPARE(readFile(eep()), storedBefore);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), filesBefore);
        QCOMPARE(m_session->fields.eepromdirect, QString());
    }

    // A link in the place of either image file: nothing is written through
    // it, the refusal names it, and no ".tmp" is offered for upload.
    void saveRefusesImageFilesThatAreLinks_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow(".eep") << ".eep";
        QTest::newRow(".tmp") << ".tmp";
    }
    void saveRefusesImageFilesThatAreLinks()
    {
        QFETCH(QString, extension);
        QVERIFY(writeStoredImage(Stored{}));
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("notes"));
        const QString link = file(kSerial + extension);
        // For ".eep" the rename moves the real image out of the directory, so open() still reads a
        // valid one through the link. For ".tmp" there is nothing to move yet, the rename fails
        // and the target is written instead.
        QVERIFY(QFile::rename(link, target) || writeFile(target, "not the tool's"));
        const QByteArray targetBefore = readFile(target);
        QVERIFY(QFile::link(target, link));
        identify(QStringLiteral("2"), QStringLiteral("200"));
        ConfigEditor config = editor();
        config.open();
        const ConfigEditResult saved = config.save();
        QVERIFY(!saved.ok);
        QVERIFY2(saved.errorText.contains(QDir::toNativeSeparators(link)) && saved.errorText.contains(QStringLiteral("Verweis")),
                 qPrintable(saved.errorText));
        QCOMPARE(readFile(target), targetBefore);
        // The link itself must also still be there: replacing it with a regular file would leave
        // the target unchanged but would not be a refusal.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(m_session->fields.eepromdirect, QString());
        // A refused ".eep" must not leave a half-finished save behind. In the other row tmp() is
        // the link, and exists() follows it to the target, so the check would not fit there.
        if (extension == QLatin1String(".eep"))
            QVERIFY(!QFile::exists(tmp()));
    }

    // A serial number text that names no file of its own opens nothing and
    // saves nothing.
    void serialThatNamesNoFile()
    {
        QVERIFY(writeStoredImage(Stored{}));
        identify(QStringLiteral("2"), QStringLiteral("200"));
        // The text leads out of the directory and back in, so the ".eep" it points to really
        // exists. The refusal therefore has to come from the separators in the text and not from a
        // file that was not found.
        m_session->fields.fwupdateser = QStringLiteral("../") + QFileInfo(m_dir->path()).fileName() + QStringLiteral("/") + kSerial;
        const QByteArray storedBefore = readFile(eep());
        ConfigEditor config = editor();
        const ConfigState &state = config.open();
        const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files);
        QCOMPARE(state.messages.size(), 1);
        QVERIFY2(state.messages.first().contains(QStringLiteral("Pfadzeichen")), qPrintable(state.messages.first()));
        // Every choice made, so that only the file name stands in the way.
        for (int list = 0; list <= kPagingList; ++list)
            QVERIFY(config.select(list, 0).ok);
        // The name is checked again on saving; the message from open() alone would not keep the
        // choices made since from being written.
        const ConfigEditResult saved = config.save();
        QVERIFY(!saved.ok);
        QVERIFY2(saved.errorText.contains(QStringLiteral("Pfadzeichen")), qPrintable(saved.errorText));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), filesBefore);
        QCOMPARE(readFile(eep()), storedBefore);
        QCOMPARE(m_session->fields.eepromdirect, QString());
    }

    void noSelectionWhereAValueIsNoPosition_data()
    {
        QTest::addColumn<QString>("buildStage");
        QTest::addColumn<int>("storedSpeed");    // -1: as written
        QTest::addColumn<int>("storedPaging");   // -1: as written
        QTest::addColumn<QList<int>>("selected");   // lists 0, switch, speed, paging; -1 none
        QTest::newRow("build stage no number") << "abc" << -1 << -1 << QList<int>{-1, -1, -1, -1};
        QTest::newRow("build stage empty") << "" << -1 << -1 << QList<int>{-1, -1, -1, -1};
        // Bytes 1 to 4 are the four positions, so 0 and 5 lie just outside on either side. 255 is
        // the exception and selects position 0, as the row below shows.
        QTest::newRow("speed 0") << "200" << 0 << -1 << QList<int>{2, 2, -1, 7};
        QTest::newRow("speed 5") << "200" << 5 << -1 << QList<int>{2, 2, -1, 7};
        QTest::newRow("speed 255, erased") << "200" << 255 << -1 << QList<int>{2, 2, 0, 7};
        // 30 is the last valid number of seconds. 31 and 254 lie at the two ends of the range
        // without a meaning; 0 and 255 both select "Keine Autoumschaltung".
        QTest::newRow("paging 31") << "200" << -1 << 31 << QList<int>{2, 2, 2, -1};
        QTest::newRow("paging 254") << "200" << -1 << 254 << QList<int>{2, 2, 2, -1};
        QTest::newRow("paging 0") << "200" << -1 << 0 << QList<int>{2, 2, 2, 0};
        QTest::newRow("paging 255, erased") << "200" << -1 << 255 << QList<int>{2, 2, 2, 0};
    }
    void noSelectionWhereAValueIsNoPosition()
    {
        QFETCH(QString, buildStage);
        QFETCH(int, storedSpeed);
        QFETCH(int, storedPaging);
        QFETCH(QList<int>, selected);
        QVERIFY(writeStoredImage(Stored{}));
        // Patched before open(), since the presets are read from the file at that moment.
        if (storedSpeed >= 0)
            QVERIFY(patchStoredByte(kSpeed, storedSpeed));
        if (storedPaging >= 0)
            QVERIFY(patchStoredByte(kPageSeconds, storedPaging));
        identify(QStringLiteral("2"), buildStage);
        ConfigEditor config = editor();
        const ConfigState &state = config.open();

        QCOMPARE(state.lists[0].selected, position(selected.at(0)));
        QCOMPARE(state.lists[kSwitchList].selected, position(selected.at(1)));
        QCOMPARE(state.lists[kSpeedList].selected, position(selected.at(2)));
        QCOMPARE(state.lists[kPagingList].selected, position(selected.at(3)));
        // The other lines keep their presets, and nothing is held fixed.
        QCOMPARE(state.lists[1].selected, std::optional<int>(8));
        // A build stage that is no number must not count as an early one, or "abc" read as 0 would
        // lock the controls.
        QVERIFY(!state.restricted);
        for (const ConfigListState &list : state.lists)
            QVERIFY(list.enabled);
        QVERIFY(state.thresholdEnabled);
        QCOMPARE(state.messages, QStringList());
    }

    void openingProblems_data()
    {
        QTest::addColumn<QByteArray>("vehicleList");   // null: no file
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("vehicles");
        QTest::addColumn<bool>("message");
        QTest::newRow("no vehicle list") << QByteArray() << kTestKey << 0 << true;
        // The second entry lacks its file name, and the whole list is dropped: no vehicles at all,
        // not even the complete first one.
        QTest::newRow("a vehicle without its file name")
            << QByteArray("\"Bergfalke\",\"bergfalke.txt\"\r\n\"Lastesel\"\r\n") << kTestKey << 0 << true;
        // The names are still listed, since the vehicle list is readable without the key; only the
        // vehicle files need it. Here the editor reports the problem, whereas a wrong key in the
        // next row goes without a message.
        QTest::newRow("no catalogue key") << QByteArray("keep") << QString() << 3 << true;
        // A vehicle file scrambled with another key reads as one without entries.
        QTest::newRow("another key") << QByteArray("keep") << QStringLiteral("Zz9Yy8Xx7Ww6") << 3 << false;
    }
    void openingProblems()
    {
        QFETCH(QByteArray, vehicleList);
        QFETCH(QString, key);
        QFETCH(int, vehicles);
        QFETCH(bool, message);
        QVERIFY(writeStoredImage(Stored{}));
        // A null array means "delete the file" and "keep" leaves the sample list in place;
        // anything else becomes the file's new content.
        if (vehicleList.isNull())
            QVERIFY(QFile::remove(file(QStringLiteral("vehicles.inc"))));
        else if (vehicleList != "keep")
            QVERIFY(writeFile(file(QStringLiteral("vehicles.inc")), vehicleList));
        identify(QStringLiteral("2"), QStringLiteral("200"));
        ConfigEditor config = editor(key);
        const ConfigState &state = config.open();

        QCOMPARE(state.vehicleNames.size(), vehicles);
        QCOMPARE(state.messages.size(), message ? 1 : 0);
        if (message)
            QVERIFY(state.messages.first().endsWith(u'.'));
        for (int list = 0; list <= kSwitchList; ++list)
            QCOMPARE(state.lists[list].entries, QStringList());
        // The speed and paging entries are fixed and need neither vehicle list nor key, so they
        // are complete even when the catalogue cannot be read.
        QCOMPARE(state.lists[kSpeedList].entries.size(), 4);
        QCOMPARE(state.lists[kPagingList].entries.size(), 31);

        const ConfigEditResult saved = config.save();
        QVERIFY(!saved.ok);
        QCOMPARE(saved.control, QStringLiteral("Anzeigezeile 1"));
        QVERIFY(!QFile::exists(tmp()));
    }
};

QTEST_GUILESS_MAIN(ConfigEditorTest)
#include "tst_configeditor.moc"
