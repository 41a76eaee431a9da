// The vehicle list, the vehicle files' grammar, the stored-entry match and
// the last-selection file, with the sample catalogue and small broken files.
#include "config/textscrambler.h"
#include "config/vehiclecatalogue.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The key the sample catalogue is scrambled with.
const QString kTestKey = QStringLiteral("Kx7Qm2Lp9Wz4");
// The macro has to expand to a string literal, as QStringLiteral accepts nothing else.
const QString kSampleDirectory = QStringLiteral(ZELKORVA_CATALOGUE_DATA);
// The scrambled files only; vehicles.inc is plain and is added where it is needed. A new sample
// vehicle belongs here as well as in vehicles.inc and sampleVehicleList().
const QStringList kSampleVehicleFiles = {QStringLiteral("bergfalke.txt"), QStringLiteral("lastesel.txt"),
                                         QStringLiteral("sturmvogel.txt")};

// A vehicle file as the maker delivers it: scrambled, two bytes appended.
QByteArray scrambled(const QString &plain, const QString &key = kTestKey)
{
    // The XOR is its own inverse, so CodeDecode() also scrambles. The CR LF is added after the XOR
    // and stays unscrambled, standing for the two bytes txt_ReadAll() cuts. The plain text must
    // keep to Latin-1 or toLatin1() loses characters.
    return CodeDecode(plain, key).toLatin1() + "\r\n";
}

// The plain source of a sample vehicle file: UTF-8, one line per line; the
// vehicle file has single bytes, CR LF between lines and none after the last.
QString samplePlainText(const QString &vehicleFile)
{
    const QString source = QString::fromUtf8(readFile(kSampleDirectory + u'/' + vehicleFile + QStringLiteral(".plain")));
    QStringList lines = source.split(u'\n');
    // A source that ends in a line feed splits into one empty piece too many. Left in, it would
    // put a CR LF after the last line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        // Drops the CR of a source checked out with CR LF, which would otherwise come out as CR CR
        // LF.
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines.join(QStringLiteral("\r\n"));
}

// The catalogue's entries, one text each, for comparing whole results.
QStringList entries(const VehicleCatalogue &catalogue)
{
    // The order is fixed by kind: K15, FR, measured values, switches. Within the last two kinds
    // the catalogue's own order stays, so tests can address entries by index.
    QStringList list;
    // A pair of codes counts as present if either one is filled. Cleared codes therefore leave no
    // line, which the rows expecting an empty list depend on.
    if (!catalogue.klemme15.code1.isEmpty() || !catalogue.klemme15.code2.isEmpty())
        list << QStringLiteral("K15 %1 %2").arg(catalogue.klemme15.code1, catalogue.klemme15.code2);
    if (!catalogue.feldregeneration.code1.isEmpty() || !catalogue.feldregeneration.code2.isEmpty())
        list << QStringLiteral("FR %1 %2").arg(catalogue.feldregeneration.code1, catalogue.feldregeneration.code2);
    // paramB comes before paramA, which gives the order of the file's fields:
    // "N-1-2-T-3-4-DISPLAY" is expected as "M|N|1|2|T|3|4", with paramB 3 and paramA 4.
    for (const MeasuredValueEntry &m : catalogue.measuredValues)
        list << QStringList{QStringLiteral("M"), m.name, m.code1, m.code2, m.lineText, m.paramB, m.paramA}.join(u'|');
    for (const SwitchEntry &s : catalogue.switchEntries)
        list << QStringList{QStringLiteral("S"), s.name, s.code1, s.code2}.join(u'|');
    return list;
}

// Joins name and file name with a bar, so that a whole vehicle list can be compared in one
// QCOMPARE and a failure shows readable text.
QStringList pairs(const QList<VehicleEntry> &vehicles)
{
    QStringList list;
    for (const VehicleEntry &vehicle : vehicles)
        list << vehicle.name + u'|' + vehicle.fileName;
    return list;
}

} // namespace

// The tests follow a load from the outside in: LoadVehicleList() reads vehicles.inc, and
// LoadVehicle() takes that list, a position and the key, writes the position to lastsel.inc and
// returns the parsed catalogue. The grammar rows call the parsers in vehiclecatalogue directly,
// while the limit, name and refusal tests build small program directories of their own. A result
// is either ok or carries a German error text, and several tests compare that text word for word.
class VehicleCatalogueTest : public QObject {
    Q_OBJECT
private:
    // A program directory with a copy of the sample catalogue: loading
    // writes "lastsel.inc", which must not land in the source tree.
    QString sampleProgramDirectory(QTemporaryDir &dir)
    {
        for (const QString &name : QStringList{QStringLiteral("vehicles.inc")} + kSampleVehicleFiles) {
            // A failed copy returns an empty path, which callers check before loading anything.
            if (!QFile::copy(kSampleDirectory + u'/' + name, dir.filePath(name)))
                return {};
        }
        // The path lives only as long as the caller's QTemporaryDir, which deletes the directory
        // when it goes out of scope.
        return dir.path();
    }

private Q_SLOTS:
    // Regenerates the scrambled sample files from their plain sources when
    // ZELKORVA_WRITE_SAMPLE_CATALOGUE is set; otherwise checks they agree.
    void sampleVehicleFilesMatchTheirPlainSources()
    {
        const bool write = qEnvironmentVariableIsSet("ZELKORVA_WRITE_SAMPLE_CATALOGUE");
        for (const QString &name : kSampleVehicleFiles) {
            const QString plain = samplePlainText(name);
            // Stops before writing: an empty plain text would otherwise replace the sample with a
            // bare CR LF.
            QVERIFY2(!plain.isEmpty(), qPrintable(name));
            const QString path = kSampleDirectory + u'/' + name;
            if (write)
                QVERIFY(writeFile(path, scrambled(plain)));
            // Also runs after a rewrite, so a regenerated file has to pass the same comparison as
            // a committed one.
            QCOMPARE(readFile(path), scrambled(plain));
            // The way back as the program reads it, through txt_ReadAll() and the same key.
            QCOMPARE(CodeDecode(txt_ReadAll(path), kTestKey), plain);
        }
    }

    void sampleVehicleList()
    {
        const VehicleListLoad load = LoadVehicleList(kSampleDirectory);
        QVERIFY2(load.ok, qPrintable(load.errorText));
        QCOMPARE(load.errorText, QString());
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        QCOMPARE(pairs(load.vehicles), (QStringList{
                                           QStringLiteral("Bergfalke 2.0 TDI|bergfalke.txt"),
                                           QStringLiteral("Lastesel Pritsche 3,5t|lastesel.txt"),
                                           QStringLiteral("Sturmvogel Kombi|sturmvogel.txt"),
                                       }));
    }

    void sampleVehicles_data()
    {
        // The zero-based place in vehicles.inc, which is also the number expected in lastsel.inc.
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("klemme15");
        QTest::addColumn<QString>("feldregeneration");
        QTest::addColumn<QString>("firstMeasuredValue");
        QTest::addColumn<QString>("lastMeasuredValue");
        QTest::addColumn<QStringList>("switchNames");
        QTest::newRow("Bergfalke") << 0 << "K15 07x01x00x00x00x00x00x00 00x00x00x00x00x00x00x01"
                                   << "FR 07x02x3Cx00x00x00x00x00 00x00x00x00x00x00x00x02"
                                   << "M|Drehzahl|01x0Cx00x00x00x00x00x00|00x00x00x00x00x00x00x10|U/min|0|4"
                                   << "M|Motorlast|01x04x00x00x00x00x00x00|00x00x00x00x00x00x00x60|Last %|0|2"
                                   << QStringList{"Keine Schaltfunktion", "Klimaanlage", "Standheizung"};
        QTest::newRow("Lastesel") << 1 << "K15 0Fx01x00x00x00x00x00x00 00x00x00x00x00x00x00x03"
                                  << "FR 0Fx02x7Ex00x00x00x00x00 00x00x00x00x00x00x00x04"
                                  << "M|Drehzahl|02x0Cx00x00x00x00x00x00|00x00x00x00x00x00x00x10|U/min|0|4"
                                  << "M|Kraftstoffverbrauch|40x02x00x00x00x00x00x00|00x00x00x00x00x00x00x90|l/100km|0|10"
                                  << QStringList{"Keine Schaltfunktion", "Arbeitsscheinwerfer", "Rundumleuchte", "Nebenantrieb"};
        QTest::newRow("Sturmvogel") << 2 << "K15 05x01x00x00x00x00x00x00 00x00x00x00x00x00x00x05"
                                    << "FR 05x02x00x00x00x00x00x00 00x00x00x00x00x00x00x06"
                                    << "M|Drehzahl|03x0Cx00x00x00x00x00x00|00x00x00x00x00x00x00x10|U/min|0|4"
                                    << "M|Motorlast|03x04x00x00x00x00x00x00|00x00x00x00x00x00x00x60|Last %|0|2"
                                    << QStringList{"Keine Schaltfunktion", "Sitzheizung", "Sportmodus"};
    }
    void sampleVehicles()
    {
        QFETCH(int, position);
        QFETCH(QString, klemme15);
        QFETCH(QString, feldregeneration);
        QFETCH(QString, firstMeasuredValue);
        QFETCH(QString, lastMeasuredValue);
        QFETCH(QStringList, switchNames);
        QTemporaryDir dir;
        const QString program = sampleProgramDirectory(dir);
        QVERIFY(!program.isEmpty());
        const VehicleListLoad list = LoadVehicleList(program);
        QVERIFY(list.ok);

        const VehicleLoad load = LoadVehicle(program, list.vehicles, position, kTestKey);
        QVERIFY2(load.ok, qPrintable(load.errorText));
        QCOMPARE(pairs(load.catalogue.vehicles), pairs(list.vehicles));
        // With both codes present, index 0 is K15, 1 is FR, and the 12 measured values fill 2 to
        // 13. The switches come after them.
        const QStringList all = entries(load.catalogue);
        QCOMPARE(all.at(0), klemme15);
        QCOMPARE(all.at(1), feldregeneration);
        // Has to stand before the access to index 13, since QStringList::at() asserts on an index
        // past the end.
        QCOMPARE(load.catalogue.measuredValues.size(), 12);
        QCOMPARE(all.at(2), firstMeasuredValue);
        QCOMPARE(all.at(13), lastMeasuredValue);
        QStringList names;
        for (const SwitchEntry &entry : load.catalogue.switchEntries)
            names << entry.name;
        QCOMPARE(names, switchNames);
        // The file holds the position as decimal digits and a CR LF, such as "2\r\n" for the third
        // vehicle.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("lastsel.inc"))), QByteArray::number(position) + "\r\n");
    }

    // Bytes above 127 are the vehicle file's single bytes, umlauts and "°".
    void sampleTextsKeepTheirCharacters()
    {
        QTemporaryDir dir;
        const QString program = sampleProgramDirectory(dir);
        const VehicleLoad load = LoadVehicle(program, LoadVehicleList(program).vehicles, 0, kTestKey);
        QVERIFY(load.ok);
        const MeasuredValueEntry &oil = load.catalogue.measuredValues.at(2);
        QCOMPARE(oil.name, QStringLiteral("Öltemperatur"));
        // The text has to arrive as real characters, which a UTF-8 reading of the single bytes
        // 0xD6 and 0xB0 would not give.
        QCOMPARE(oil.lineText, QStringLiteral("Öl °C"));
        // The literal is split after \xB0 because 'C' is a hex digit and would be taken into the
        // escape.
        QCOMPARE(oil.lineText.toLatin1(), QByteArray("\xD6l \xB0" "C"));
        QCOMPARE(load.catalogue.measuredValues.at(10).lineText, QStringLiteral("DPF mbar"));
    }

    void deviceTypeCodeSelectsTheVehicle_data()
    {
        QTest::addColumn<QString>("code");
        // -1 stands for a code that selects no vehicle.
        QTest::addColumn<int>("position");
        QTest::newRow("2 is the third vehicle") << "2" << 2;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("blanks before") << " 1" << 1;
        // The sample list has three vehicles, so 0 to 2 are valid and 3 is the first number past
        // it.
        QTest::newRow("past the list") << "3" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("empty, before any connect") << "" << -1;
        QTest::newRow("no number") << "abc" << -1;
        // The code is refused as a whole and not cut to 1.
        QTest::newRow("no whole number") << "1.5" << -1;
    }
    void deviceTypeCodeSelectsTheVehicle()
    {
        QFETCH(QString, code);
        QFETCH(int, position);
        const VehicleListLoad list = LoadVehicleList(kSampleDirectory);
        QVERIFY(list.ok);
        const std::optional<int> found = vehiclecatalogue::vehiclePosition(code, int(list.vehicles.size()));
        QCOMPARE(found.value_or(-1), position);
        // Dereferencing is possible here because the QCOMPARE above has already left the test if
        // no position was found.
        if (code == QLatin1String("2"))
            QCOMPARE(list.vehicles.at(*found).name, QStringLiteral("Sturmvogel Kombi"));
    }

    void wrongKeyGivesAVehicleWithoutEntries()
    {
        QTemporaryDir dir;
        const QString program = sampleProgramDirectory(dir);
        // This key is as long as kTestKey but differs from it at each of the twelve places, so no
        // byte decodes to its plain character.
        const VehicleLoad load = LoadVehicle(program, LoadVehicleList(program).vehicles, 0, QStringLiteral("pR8vT1nY6cD0"));
        // The load itself succeeds: a wrong key is not reported and only shows as a catalogue
        // without entries.
        QVERIFY(load.ok);
        QCOMPARE(entries(load.catalogue), QStringList());
    }

    void vehicleListGrammar_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("vehicles");
        QTest::newRow("quoted") << QByteArray("\"A\",\"a.txt\"\r\n\"B\",\"b.txt\"\r\n") << QStringList{"A|a.txt", "B|b.txt"};
        QTest::newRow("no line end after the last") << QByteArray("\"A\",\"a.txt\"") << QStringList{"A|a.txt"};
        // Inside quotes a comma separates nothing and blanks count, even the one before the file
        // name.
        QTest::newRow("quotes keep blanks and commas") << QByteArray("\" A, B \",\" a.txt\"\r\n") << QStringList{" A, B | a.txt"};
        QTest::newRow("blanks around quotes") << QByteArray("  \"A\"  ,\t\"a.txt\"  \r\n") << QStringList{"A|a.txt"};
        // Only the outer blanks go; the one inside "Auto 1" stays.
        QTest::newRow("unquoted lose surrounding blanks") << QByteArray("  Auto 1  ,  a 1.txt  \r\n") << QStringList{"Auto 1|a 1.txt"};
        // Unquoted fields remain text. Read as numbers, 007 would turn into 7.
        QTest::newRow("unquoted keep leading zeros") << QByteArray("007,0815.txt\r\n") << QStringList{"007|0815.txt"};
        QTest::newRow("mixed") << QByteArray("\"A\",a.txt\r\nB,\"b.txt\"\r\n") << QStringList{"A|a.txt", "B|b.txt"};
        QTest::newRow("blank lines") << QByteArray("\r\n\"A\",\"a.txt\"\r\n  \r\n\r\n") << QStringList{"A|a.txt"};
        QTest::newRow("LF line ends") << QByteArray("\"A\",\"a.txt\"\n\"B\",\"b.txt\"\n") << QStringList{"A|a.txt", "B|b.txt"};
        // A line end separates fields just as a comma does, and fields are paired in sequence, so
        // one line can hold two vehicles.
        QTest::newRow("pairs across one line") << QByteArray("\"A\",\"a.txt\",\"B\",\"b.txt\"\r\n") << QStringList{"A|a.txt", "B|b.txt"};
        // A vehicle may have an empty name, but an empty file name is an error, as
        // brokenVehicleLists_data() shows.
        QTest::newRow("empty name") << QByteArray("\"\",\"a.txt\"\r\n") << QStringList{"|a.txt"};
        // The literal is split because 'b' is a hex digit and would join the escape. The byte 0xFC
        // is "ü" in Latin-1.
        QTest::newRow("single bytes") << QByteArray("\"K\xFC" "bel\",\"k.txt\"\r\n") << QStringList{QStringLiteral("Kübel|k.txt")};
    }
    void vehicleListGrammar()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, vehicles);
        const VehicleListLoad load = vehiclecatalogue::parseVehicleList(content);
        QVERIFY2(load.ok, qPrintable(load.errorText));
        QCOMPARE(pairs(load.vehicles), vehicles);
    }

    void brokenVehicleLists_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("empty") << QByteArray() << "Die Fahrzeugliste vehicles.inc enthält kein Fahrzeug.";
        QTest::newRow("blank lines only") << QByteArray("\r\n  \r\n") << "Die Fahrzeugliste vehicles.inc enthält kein Fahrzeug.";
        // Three fields leave "B" without a partner. The message names that vehicle and its line.
        QTest::newRow("odd number of fields")
            << QByteArray("\"A\",\"a.txt\"\r\n\"B\"\r\n")
            << "Die Fahrzeugliste vehicles.inc ist unvollständig: Zum Fahrzeug \"B\" in Zeile 2 fehlt der Dateiname.";
        // The last comma opens a third, empty field, so the incomplete vehicle is reported with an
        // empty name.
        QTest::newRow("comma at the end")
            << QByteArray("\"A\",\"a.txt\",\r\n")
            << "Die Fahrzeugliste vehicles.inc ist unvollständig: Zum Fahrzeug \"\" in Zeile 1 fehlt der Dateiname.";
        // The field exists here but is empty, which has its own message, distinct from the one for
        // a missing field.
        QTest::newRow("empty file name")
            << QByteArray("\"A\",\"a.txt\"\r\n\"B\",\"\"\r\n")
            << "In der Fahrzeugliste vehicles.inc fehlt zum Fahrzeug \"B\" in Zeile 2 der Dateiname.";
        // Unquoted blanks are trimmed away, so this name counts as empty.
        QTest::newRow("blank file name")
            << QByteArray("A,   \r\n")
            << "In der Fahrzeugliste vehicles.inc fehlt zum Fahrzeug \"A\" in Zeile 1 der Dateiname.";
        QTest::newRow("quote not closed")
            << QByteArray("\"A\",\"a.txt\"\r\n\"B\",\"b.txt\r\n")
            << "Die Fahrzeugliste vehicles.inc ist fehlerhaft: In Zeile 2 fehlt ein schließendes Anführungszeichen.";
        QTest::newRow("text after the closing quote")
            << QByteArray("\"A\"x,\"a.txt\"\r\n")
            << "Die Fahrzeugliste vehicles.inc ist fehlerhaft: In Zeile 1 steht Text nach dem schließenden Anführungszeichen.";
    }
    void brokenVehicleLists()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("vehicles.inc")), content));
        const VehicleListLoad load = LoadVehicleList(dir.path());
        QVERIFY(!load.ok);
        // Nothing is handed out from a broken list, not even vehicle "A", whose line was complete
        // in several rows.
        QCOMPARE(load.vehicles.size(), 0);
        QCOMPARE(load.errorText, errorText);
    }

    void missingVehicleList()
    {
        QTemporaryDir dir;
        const VehicleListLoad load = LoadVehicleList(dir.path());
        QVERIFY(!load.ok);
        QCOMPARE(load.vehicles.size(), 0);
        // This message carries the full path, while the ones for broken content name just
        // vehicles.inc.
        QCOMPARE(load.errorText, QStringLiteral("Die Fahrzeugliste %1 fehlt; ohne sie lässt sich kein Fahrzeug laden.")
                                     .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("vehicles.inc")))));
    }

    // The list is read whole only when it is a regular file of at most 1 MiB.
    void vehicleListWithinItsLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("1 MiB and a byte") << "too large" << "ist zu groß (mehr als 1 MiB)";
        QTest::newRow("/dev/zero") << "zero" << "ist keine gewöhnliche Datei";
        QTest::newRow("a directory") << "directory" << "ist keine gewöhnliche Datei";
    }
    void vehicleListWithinItsLimit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vehicles.inc"));
        // A valid 13-byte line followed by 1048576 blanks. Without the limit the list would load,
        // as blank lines are allowed, so only the size can cause the refusal.
        if (kind == QLatin1String("too large"))
            QVERIFY(writeFile(path, "\"A\",\"a.txt\"\r\n" + QByteArray(1024 * 1024, ' ')));
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QVERIFY(QDir().mkdir(path));
        const VehicleListLoad load = LoadVehicleList(dir.path());
        QVERIFY(!load.ok);
        QVERIFY(load.vehicles.isEmpty());
        QVERIFY2(load.errorText.contains(refusal) && load.errorText.contains(QDir::toNativeSeparators(path)),
                 qPrintable(load.errorText));
    }

    // A vehicle file that is there but cannot be taken is refused by name,
    // not shown as a vehicle without entries.
    void vehicleFileWithinItsLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("largest") << "largest" << QString();
        QTest::newRow("1 MiB and a byte") << "too large" << "ist zu groß (mehr als 1 MiB)";
        QTest::newRow("/dev/zero") << "zero" << "ist keine gewöhnliche Datei";
        QTest::newRow("a directory") << "directory" << "ist keine gewöhnliche Datei";
    }
    void vehicleFileWithinItsLimit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.txt"));
        if (kind == QLatin1String("largest") || kind == QLatin1String("too large")) {
            const QString line = QStringLiteral("KLEMME15-07x01-00x01-a-b-c-d\r\n");
            QByteArray content = scrambled(line);
            // The 32 bytes so far are filled up with zero bytes to exactly 1048576, or one more.
            // Zero bytes decode to the key's own characters, which hold no dash and no line end,
            // so the padding adds no entry and leaves the first line intact.
            content.append(QByteArray(1024 * 1024 - content.size() + (kind == QLatin1String("too large") ? 1 : 0), '\0'));
            QVERIFY(writeFile(path, content));
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        const VehicleLoad load = LoadVehicle(dir.path(), {{QStringLiteral("V"), QStringLiteral("v.txt")}}, 0, kTestKey);
        if (refusal.isEmpty()) {
            QVERIFY2(load.ok, qPrintable(load.errorText));
            // Shows that the content was really used, since a load that gave an empty catalogue
            // would also be ok.
            QCOMPARE(load.catalogue.klemme15.code1, QStringLiteral("07x01"));
            return;
        }
        QVERIFY(!load.ok);
        QVERIFY2(load.errorText.contains(refusal) && load.errorText.contains(QDir::toNativeSeparators(path)),
                 qPrintable(load.errorText));
    }

    void vehicleFileRules_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QStringList>("expected");
        // Fields are split at dashes. KLEMME15 and FELDREGENERATION are recognised in the first
        // field, DISPLAY and SCHALTER in the seventh.
        QTest::newRow("one of each")
            << "KLEMME15-01-02\r\nFELDREGENERATION-03-04\r\nN-05-06-T-7-8-DISPLAY\r\nS-09-0A-x-x-x-SCHALTER"
            << QStringList{"K15 01 02", "FR 03 04", "M|N|05|06|T|7|8", "S|S|09|0A"};
        QTest::newRow("second KLEMME15 wins")
            << "KLEMME15-01-02\r\nKLEMME15-0A-0B" << QStringList{"K15 0A 0B"};
        // The first and the seventh field are judged independently, so one line can give both
        // entries.
        QTest::newRow("KLEMME15 that is also a display line")
            << "KLEMME15-01-02-T15-3-4-DISPLAY" << QStringList{"K15 01 02", "M|KLEMME15|01|02|T15|3|4"};
        // The later line counts even without codes: both become empty and the earlier 01 and 02
        // are gone.
        QTest::newRow("KLEMME15 without codes clears them")
            << "KLEMME15-01-02\r\nKLEMME15" << QStringList{};
        QTest::newRow("file order kept")
            << "B-2-2-b-0-0-DISPLAY\r\nA-1-1-a-0-0-DISPLAY\r\nY-2-2-x-x-x-SCHALTER\r\nX-1-1-x-x-x-SCHALTER"
            << QStringList{"M|B|2|2|b|0|0", "M|A|1|1|a|0|0", "S|Y|2|2", "S|X|1|1"};
        // Only the seventh field decides the kind, so SCHALTER in the eighth does not add a
        // switch.
        QTest::newRow("fields past 6 ignored") << "N-1-2-T-3-4-DISPLAY-SCHALTER-x" << QStringList{"M|N|1|2|T|3|4"};
        // The keywords stand one place too early, in the sixth field.
        QTest::newRow("six fields are no entry") << "N-1-2-T-3-DISPLAY\r\nS-1-2-x-x-SCHALTER" << QStringList{};
        QTest::newRow("empty lines and a final line end")
            << "\r\nN-1-2-T-3-4-DISPLAY\r\n\r\n" << QStringList{"M|N|1|2|T|3|4"};
        QTest::newRow("keywords are case-sensitive")
            << "klemme15-1-2\r\nN-1-2-T-3-4-display\r\nS-1-2-x-x-x-Schalter" << QStringList{};
        QTest::newRow("keyword is the whole field") << "KLEMME15 -1-2\r\nN-1-2-T-3-4-DISPLAY " << QStringList{};
        // Only CR LF ends a line. The seventh field is therefore "DISPLAY", a line feed and "M",
        // which is no keyword.
        QTest::newRow("a lone LF splits no line")
            << "N-1-2-T-3-4-DISPLAY\nM-1-2-T-3-4-DISPLAY" << QStringList{};
        // Codes are taken over without changing case, which matters because FindStoredEntry()
        // tells the cases apart.
        QTest::newRow("lowercase codes as written")
            << "N-0ax0b-0c-T-3-4-DISPLAY" << QStringList{"M|N|0ax0b|0c|T|3|4"};
        QTest::newRow("no text") << "" << QStringList{};
    }
    void vehicleFileRules()
    {
        QFETCH(QString, plain);
        QFETCH(QStringList, expected);
        QCOMPARE(entries(vehiclecatalogue::parseVehicleFile(plain)), expected);
    }

    void vehicleFilesWithoutEntries_data()
    {
        // Kept apart from the content, because a missing file and an empty one have the same empty
        // bytes.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("one byte") << true << QByteArray("K");
        QTest::newRow("two bytes") << true << QByteArray("\r\n");
    }
    void vehicleFilesWithoutEntries()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        if (exists)
            QVERIFY(writeFile(dir.filePath(QStringLiteral("v.txt")), content));
        const VehicleLoad load = LoadVehicle(dir.path(), {{QStringLiteral("V"), QStringLiteral("v.txt")}}, 0, kTestKey);
        // A file that is missing or too short for any text is no error; the vehicle simply has no
        // entries. This differs from the refusals in vehicleFileWithinItsLimit().
        QVERIFY2(load.ok, qPrintable(load.errorText));
        QCOMPARE(load.errorText, QString());
        QCOMPARE(entries(load.catalogue), QStringList());
    }

    // The file names come from the maker's list; none of them reads a file
    // outside the program directory, not even one that is a valid vehicle file.
    void vehicleFileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("read");
        QTest::newRow("plain name") << "inside.txt" << true;
        QTest::newRow("subfolder") << "sub/inner.txt" << true;
        // A backslash separates folders on every platform, since the names may be written the
        // Windows way.
        QTest::newRow("Windows subfolder") << "sub\\inner.txt" << true;
        QTest::newRow("dot folder") << "./inside.txt" << true;
        QTest::newRow("parent") << "../outside.txt" << false;
        QTest::newRow("Windows parent") << "..\\outside.txt" << false;
        QTest::newRow("parent further in") << "sub/../../outside.txt" << false;
        // A ".." part is enough to reject the name, even though this path would end inside the
        // program directory.
        QTest::newRow("parent within") << "sub/../inside.txt" << false;
        QTest::newRow("three dots") << ".../outside.txt" << false;
        QTest::newRow("dots and blank") << ".. /outside.txt" << false;
        // A placeholder, because the temporary directory has no path yet when the rows are built.
        QTest::newRow("absolute") << "@OUTSIDE@" << false;
        QTest::newRow("rooted") << "/outside.txt" << false;
        // On Windows this means a file in the current directory of drive C, which may lie
        // anywhere.
        QTest::newRow("drive") << "C:outside.txt" << false;
    }
    void vehicleFileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, read);
        QTemporaryDir root;
        // The program directory sits one level below the root, so "../outside.txt" leads to a file
        // that really exists.
        const QString program = root.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program + QStringLiteral("/sub")));
        // All three files hold the same single measured value. One entry therefore means that a
        // file was read, and none that the name was turned down.
        const QByteArray vehicle = scrambled(QStringLiteral("N-1-2-T-3-4-DISPLAY"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("outside.txt")), vehicle));
        QVERIFY(writeFile(program + QStringLiteral("/inside.txt"), vehicle));
        QVERIFY(writeFile(program + QStringLiteral("/sub/inner.txt"), vehicle));
        fileName.replace(QStringLiteral("@OUTSIDE@"), root.filePath(QStringLiteral("outside.txt")));

        const VehicleLoad load = LoadVehicle(program, {{QStringLiteral("V"), fileName}}, 0, kTestKey);
        // A name that is turned down does not fail the load; it acts like a missing file and
        // leaves the catalogue empty.
        QVERIFY2(load.ok, qPrintable(load.errorText));
        QCOMPARE(load.catalogue.measuredValues.size(), read ? 1 : 0);
    }

    void lastSelectionIsReplaced()
    {
        QTemporaryDir dir;
        // None of these files exists, which LoadVehicle() accepts, so only the writing of
        // lastsel.inc is under test.
        const QList<VehicleEntry> vehicles = {{"A", "a.txt"}, {"B", "b.txt"}, {"C", "c.txt"}, {"D", "d.txt"}};
        const QString path = dir.filePath(QStringLiteral("lastsel.inc"));
        // Longer than the new content, so that a write without truncating would leave old text
        // behind the number.
        QVERIFY(writeFile(path, "17\r\nold text that is longer\r\n"));
        QVERIFY(LoadVehicle(dir.path(), vehicles, 3, kTestKey).ok);
        QCOMPARE(readFile(path), QByteArray("3\r\n"));
        QVERIFY(LoadVehicle(dir.path(), vehicles, 0, kTestKey).ok);
        QCOMPARE(readFile(path), QByteArray("0\r\n"));
    }

    void lastSelectionThatIsALinkIsRefused()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, "not the tool's"));
        const QString link = dir.filePath(QStringLiteral("lastsel.inc"));
        QVERIFY(QFile::link(target, link));
        // a.txt is missing too, but that alone would not fail the load, so the refusal comes from
        // the link.
        const VehicleLoad load = LoadVehicle(dir.path(), {{"A", "a.txt"}}, 0, kTestKey);
        QVERIFY(!load.ok);
        QVERIFY2(load.errorText.contains(QDir::toNativeSeparators(link)) && load.errorText.contains(QStringLiteral("Verweis")),
                 qPrintable(load.errorText));
        // The refusal has to come before any write, as opening the link for writing would already
        // empty its target.
        QCOMPARE(readFile(target), QByteArray("not the tool's"));
    }

    void loadRefusals_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("no selection") << -1 << kTestKey << "Die Fahrzeugliste hat kein Fahrzeug mit der Nummer -1.";
        // Two vehicles allow the positions 0 and 1, so 2 is the first one refused.
        QTest::newRow("past the list") << 2 << kTestKey << "Die Fahrzeugliste hat kein Fahrzeug mit der Nummer 2.";
        // The position is valid here, which leaves the key as the only reason. CodeDecode() with
        // an empty key would return the text still scrambled.
        QTest::newRow("empty key") << 0 << QString()
                                   << "Die Einstellung CatalogueKey ist leer; ohne Schlüssel lassen sich die Fahrzeugdateien nicht lesen.";
    }
    void loadRefusals()
    {
        QFETCH(int, position);
        QFETCH(QString, key);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        const VehicleLoad load = LoadVehicle(dir.path(), {{"A", "a.txt"}, {"B", "b.txt"}}, position, key);
        QVERIFY(!load.ok);
        QCOMPARE(load.errorText, errorText);
        // Position and key are checked before the selection is stored, so a refused call creates
        // no lastsel.inc.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("lastsel.inc"))));
    }

    void unwritableLastSelectionIsRefused()
    {
        QTemporaryDir dir;
        // The directory is never created, so lastsel.inc cannot be opened for writing.
        const QString program = dir.filePath(QStringLiteral("not there"));
        const VehicleLoad load = LoadVehicle(program, {{"A", "a.txt"}}, 0, kTestKey);
        QVERIFY(!load.ok);
        // Compares only the beginning, which leaves room for further detail such as the system's
        // reason.
        QVERIFY2(load.errorText.startsWith(QStringLiteral("Die Datei %1 konnte nicht geschrieben werden")
                                               .arg(QDir::toNativeSeparators(program + QStringLiteral("/lastsel.inc")))),
                 qPrintable(load.errorText));
    }

    void findStoredEntry_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("stored");
        // The index into codes, or -1 for no match.
        QTest::addColumn<int>("position");
        const QStringList codes = {"01x00x00x00x00x00x00x00", "0Ax0Bx00x00x00x00x00x00", "02x00x00x00x00x00x00x00"};
        QTest::newRow("first") << codes << "01x00x00x00x00x00x00x00" << 0;
        QTest::newRow("last") << codes << "02x00x00x00x00x00x00x00" << 2;
        QTest::newRow("none") << codes << "03x00x00x00x00x00x00x00" << -1;
        // The comparison is case-sensitive, so a code written in lowercase in the vehicle file is
        // not found by its uppercase form.
        QTest::newRow("lowercase never matches the image")
            << QStringList{"0ax0bx00x00x00x00x00x00"} << "0Ax0Bx00x00x00x00x00x00" << -1;
        // The same code stands at 0 and 2, and the later one wins. A search that stops at the
        // first hit would return 0.
        QTest::newRow("the later of two") << QStringList{"01x00x00x00x00x00x00x00", "X", "01x00x00x00x00x00x00x00", "Y"}
                                          << "01x00x00x00x00x00x00x00" << 2;
        QTest::newRow("empty list") << QStringList{} << "01x00x00x00x00x00x00x00" << -1;
        // The trailing blank belongs to the listed code, and nothing is trimmed before comparing.
        QTest::newRow("whole text only") << QStringList{"01x00x00x00x00x00x00x00 "} << "01x00x00x00x00x00x00x00" << -1;
    }
    void findStoredEntry()
    {
        QFETCH(QStringList, codes);
        QFETCH(QString, stored);
        QFETCH(int, position);
        QCOMPARE(FindStoredEntry(codes, stored).value_or(-1), position);
    }

    void code1Lists()
    {
        const VehicleCatalogue catalogue = vehiclecatalogue::parseVehicleFile(
            QStringLiteral("A-1-9-a-0-0-DISPLAY\r\nB-2-9-b-0-0-DISPLAY\r\nS-3-9-x-x-x-SCHALTER"));
        // Only the first codes come back, in entry order and without the 9 of code2. A position in
        // this list is thus also the position of its entry.
        QCOMPARE(vehiclecatalogue::code1List(catalogue.measuredValues), (QStringList{"1", "2"}));
        // The same call takes switch entries, and the display lines of the same file do not get
        // into their list.
        QCOMPARE(vehiclecatalogue::code1List(catalogue.switchEntries), QStringList{"3"});
    }
};

// Runs without a display, as these tests need only files and text.
QTEST_GUILESS_MAIN(VehicleCatalogueTest)
#include "tst_vehiclecatalogue.moc"
