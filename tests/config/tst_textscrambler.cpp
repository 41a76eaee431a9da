// Reading a vehicle file's bytes and the repeating-key XOR over them.
#include "config/textscrambler.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The expected bytes in codeDecode_data() are worked out from these twelve characters, so another
// key needs new results there. trailingBytesNeverReachTheText() also relies on the first one being
// 'K'.
const QString kKey = QStringLiteral("Kx7Qm2Lp9Wz4");

// One character per byte, the form every text here has.
QString bytesText(const QByteArray &bytes)
{
    // Latin-1 maps bytes 0 to 255 onto the code points of the same number, zero bytes included, so
    // the text is as long as the data.
    return QString::fromLatin1(bytes);
}

QByteArray textBytes(const QString &text)
{
    // Undoes bytesText(). It holds only for characters up to 0xFF; anything above has no single
    // byte to go back to.
    return text.toLatin1();
}

QByteArray everyByte()
{
    QByteArray bytes;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with _data
// supplies rows. The CodeDecode() tests work on texts in memory; the txt_ReadAll() tests write raw
// bytes to disk and compare what comes back. The last two tests join both halves, through the
// conversion functions and through a scrambled file with either ending.
class TextScramblerTest : public QObject {
    Q_OBJECT
private:
    // Shared by the tests that name it and removed with the test object. Files stay between rows,
    // so a name used again must be overwritten.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void codeDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("empty text") << QByteArray() << kKey << QByteArray();
        // 'A' ^ 'K' = 0x0A, 'B' ^ 'x' = 0x3A: only the key's first characters are used.
        QTest::newRow("shorter than the key") << QByteArray("AB") << kKey << QByteArray("\x0A\x3A");
        // XOR with zero bytes shows the key stream itself: 0 to 11, 0 to 11, 0.
        QTest::newRow("25 characters, key repeats") << QByteArray(25, '\0') << kKey
                                                    << QByteArray("Kx7Qm2Lp9Wz4Kx7Qm2Lp9Wz4K");
        // Equal characters cancel to 0x00. The three zero bytes must survive as text, not end it.
        QTest::newRow("character equal to its key character") << QByteArray("Kx7") << kKey << QByteArray(3, '\0');
        QTest::newRow("zero byte back to the key character") << QByteArray(1, '\0') << kKey << QByteArray("K");
        // 0xFC ^ 'K' (0x4B) = 0xB7; CR ^ 'x' = 0x75; LF ^ '7' = 0x3D.
        QTest::newRow("bytes above 127 and CR LF") << QByteArray("\xFC\r\n") << kKey << QByteArray("\xB7\x75\x3D");
        // A blank is 0x20, so 'a' (0x61) becomes 'A' (0x41). The key index has to wrap to 0 after
        // every character.
        QTest::newRow("one-character key") << QByteArray("abc") << QStringLiteral(" ") << QByteArray("ABC");
    }
    void codeDecode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, password);
        QFETCH(QByteArray, result);
        // QByteArray equality looks at content only, so a null and an empty array match in the
        // empty row.
        QCOMPARE(textBytes(CodeDecode(bytesText(text), password)), result);
    }

    void codeDecodeIsItsOwnInverse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("password");
        // 256 bytes are 21 rounds of this key and 4 characters more; with 13 characters they are
        // 19 rounds and 9 more. Neither ends on a key boundary.
        QTest::newRow("every byte, 12-character key") << everyByte() << kKey;
        QTest::newRow("every byte, 13-character key") << everyByte() << QStringLiteral("Kx7Qm2Lp9Wz4q");
        QTest::newRow("every byte, 1-character key") << everyByte() << QStringLiteral("z");
        QTest::newRow("catalogue line") << QByteArray("Drehzahl-01x0Cx00x00x00x00x00x00-00x00-U/min-0-4-DISPLAY\r\nX") << kKey;
    }
    void codeDecodeIsItsOwnInverse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, password);
        const QString scrambled = CodeDecode(bytesText(text), password);
        QCOMPARE(scrambled.size(), text.size());
        // Without this check a CodeDecode() that returned its input unchanged would pass the round
        // trip below.
        QVERIFY(scrambled != bytesText(text));
        QCOMPARE(textBytes(CodeDecode(scrambled, password)), text);
    }

    void emptyPasswordLeavesTheText()
    {
        // With no key character to XOR with, the text has to come back as it is.
        QCOMPARE(CodeDecode(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    }

    void readAll_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        // With fewer than three bytes nothing is left once the last two are cut, and the cut must
        // not run below zero.
        QTest::newRow("one byte") << QByteArray("a") << QByteArray();
        QTest::newRow("two bytes") << QByteArray("ab") << QByteArray();
        QTest::newRow("three bytes") << QByteArray("abc") << QByteArray("a");
        // The explicit length keeps the bytes behind the first zero; built from the bare literal,
        // the array would end after "a".
        QTest::newRow("zero bytes inside") << QByteArray("a\0b\0\r\n", 6) << QByteArray("a\0b\0", 4);
        QTest::newRow("line ends inside") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb");
        QTest::newRow("trailing zero bytes") << QByteArray("a\r\nb\0\0", 6) << QByteArray("a\r\nb");
        // 258 bytes go in and 256 come out, which fails if reading translates line ends or stops
        // at a control character.
        QTest::newRow("every byte") << everyByte() + "\xFF\xFF" << everyByte();
    }
    void readAll()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, text);
        // The row's tag is the file name, so tags must be unique and free of path separators.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QFile file(path);
        // Opened without QIODevice::Text, so that CR and LF reach the disk exactly as given.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(textBytes(txt_ReadAll(path)), text);
    }

    void missingFileReadsEmpty()
    {
        QCOMPARE(txt_ReadAll(m_dir.filePath(QStringLiteral("no such file"))), QString());
        QCOMPARE(CodeDecode(txt_ReadAll(m_dir.filePath(QStringLiteral("no such file"))), kKey), QString());
    }

    // A vehicle file is read whole only as a regular file of at most 1 MiB;
    // otherwise the text is empty and the refusal says why.
    void readAllWithinItsLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");   // empty: the text is read
        QTest::newRow("1 MiB") << "largest" << QString();
        QTest::newRow("1 MiB and a byte") << "too large" << "ist zu groß (mehr als 1 MiB)";
        QTest::newRow("/dev/zero") << "zero" << "ist keine gewöhnliche Datei";
        QTest::newRow("a directory") << "directory" << "ist keine gewöhnliche Datei";
        // A missing file and a refused one both give empty text; only the reason tells them apart.
        QTest::newRow("missing: no refusal") << "missing" << QString();
    }
    void readAllWithinItsLimit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vehicle.txt"));
        // qsizetype matches text.size(), because QCOMPARE wants the same type on both sides.
        constexpr qsizetype kMiB = 1024 * 1024;
        if (kind == QLatin1String("largest") || kind == QLatin1String("too large"))
            QVERIFY(writeFile(path, QByteArray(kMiB + (kind == QLatin1String("too large") ? 1 : 0), 'x')));
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        QString why;
        const QString text = txt_ReadAll(path, &why);
        if (refusal.isEmpty()) {
            QCOMPARE(why, QString());
            // The limit applies to the file and not to the text: 1048576 bytes are accepted and
            // give 1048574 characters, the last two being cut.
            QCOMPARE(text.size(), kind == QLatin1String("missing") ? 0 : kMiB - 2);
            return;
        }
        QCOMPARE(text, QString());
        QVERIFY2(why.contains(refusal) && why.contains(QDir::toNativeSeparators(path)), qPrintable(why));
    }

    // The command line's scrambler: the input within 1 MiB, the output never
    // written through a link.
    void vehicleFileConversions()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString plain = dir.filePath(QStringLiteral("plain.txt"));
        const QString made = dir.filePath(QStringLiteral("made.txt"));
        QVERIFY(writeFile(plain, "KLEMME15-07x01-00x01"));
        // An empty return value means success; otherwise it holds the refusal.
        QCOMPARE(scrambleVehicleFile(plain, made, kKey), QString());
        // Scrambling takes all 20 input bytes and appends CR LF, which makes 22. Unscrambling cuts
        // those two again, so the 20 bytes return without a line end.
        QCOMPARE(readFile(made), textBytes(CodeDecode(QStringLiteral("KLEMME15-07x01-00x01"), kKey)) + "\r\n");
        const QString back = dir.filePath(QStringLiteral("back.txt"));
        QCOMPARE(unscrambleVehicleFile(made, back, kKey), QString());
        QCOMPARE(readFile(back), QByteArray("KLEMME15-07x01-00x01"));

        const QString target = outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, "not the tool's"));
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(target, link));
        // Both calls run while the list is built, before the first check. The target is compared
        // afterwards and so covers both.
        for (const QString &refusal : {scrambleVehicleFile(plain, link, kKey), unscrambleVehicleFile(made, link, kKey)})
            QVERIFY2(refusal.contains(QDir::toNativeSeparators(link)) && refusal.contains(QStringLiteral("Verweis")), qPrintable(refusal));
        QCOMPARE(readFile(target), QByteArray("not the tool's"));

        const QString huge = dir.filePath(QStringLiteral("huge.txt"));
        QVERIFY(writeFile(huge, QByteArray(1024 * 1024 + 1, 'x')));
        // The existing output is kept for comparison, since a refused input must leave it
        // untouched.
        const QByteArray madeBefore = readFile(made);
        for (const QString &refusal : {scrambleVehicleFile(huge, made, kKey), unscrambleVehicleFile(huge, made, kKey)})
            QVERIFY2(refusal.contains(QStringLiteral("ist zu groß (mehr als 1 MiB)")), qPrintable(refusal));
        QCOMPARE(readFile(made), madeBefore);
    }

    // The maker's two trailing bytes are whatever they are; both endings
    // unscramble to the same text.
    void trailingBytesNeverReachTheText()
    {
        const QByteArray plain("KLEMME15-07x01-00x01\r\nKx7-a-b");
        const QByteArray scrambled = textBytes(CodeDecode(bytesText(plain), kKey));
        // Makes sure the case is a hard one: 'K' ^ 'K' puts a zero byte at the start, so a reader
        // that stops at or trims zero bytes would fail below.
        QVERIFY(scrambled.contains('\0'));
        for (const QByteArray &tail : {QByteArray("\r\n"), QByteArray(2, '\0')}) {
            const QString path = m_dir.filePath(QStringLiteral("vehicle.txt"));
            QFile file(path);
            // The second pass writes to the same path, so the first pass's file has to be emptied.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(scrambled + tail);
            file.close();
            QCOMPARE(textBytes(CodeDecode(txt_ReadAll(path), kKey)), plain);
        }
    }
};

// Provides main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TextScramblerTest)
#include "tst_textscrambler.moc"
