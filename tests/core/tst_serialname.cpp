// Which texts may become the serial number text, which names the device's
// files here and on the update server.
#include "core/serialname.h"
#include "core/session.h"

#include <QDir>
#include <QTest>

// Checks which texts serialname::unfitText lets through: it yields no value for a fit text and a
// German sentence for a refused one. Qt Test calls serialNumberText once for each row of
// serialNumberText_data. The other two slots check the ending that each kind of file gets, and
// that Session::serialFile hands out a path for a fit text but only an error text for an unfit
// one. The tests themselves create no files.
class SerialNameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serialNumberText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");   // a part of the sentence; empty when fit
        QTest::newRow("device serial") << "0F0B1705" << QString();
        QTest::newRow("support's number") << "123" << QString();
        QTest::newRow("the ending's text") << "KJS" << QString();
        QTest::newRow("inner blank and URL characters") << "12 3?x#y%" << QString();
        QTest::newRow("inner dot") << "1.66" << QString();
        QTest::newRow("leading dot") << ".5" << QString();
        QTest::newRow("device name inside") << "CONSOLE" << QString();
        // The port names refused below carry one digit from 1 to 9, so COM10 and COM0 must pass
        // although they begin like a device name.
        QTest::newRow("COM10 is no device") << "COM10" << QString();
        QTest::newRow("COM0 is no device") << "COM0" << QString();
        QTest::newRow("LPT with a letter") << "LPTX" << QString();
        QTest::newRow("device name after a dot") << "x.CON" << QString();

        QTest::newRow("slash") << "a/b" << "Pfadzeichen";
        QTest::newRow("parent path") << "../outside/notes" << "Pfadzeichen";
        QTest::newRow("backslash") << "a\\b" << "Pfadzeichen";
        QTest::newRow("drive") << "c:x" << "Pfadzeichen";
        QTest::newRow("control character") << "12\t3" << "Steuerzeichen";
        QTest::newRow("line feed") << "12\n" << "Steuerzeichen";
        QTest::newRow("two dots") << "a..b" << "\"..\"";
        QTest::newRow("empty") << "" << "nicht leer";
        QTest::newRow("blank") << " " << "nicht leer";
        QTest::newRow("blanks") << "   " << "nicht leer";
        QTest::newRow("a dot") << "." << "nur aus Punkten";
        // Three dots contain "..", so this refusal has to win over the one for dots alone, which
        // the single dot above gets.
        QTest::newRow("dots") << "..." << "\"..\"";
        QTest::newRow("trailing dot") << "x." << "nicht auf einen Punkt oder ein Leerzeichen enden";
        QTest::newRow("trailing blank") << "123 " << "nicht auf einen Punkt oder ein Leerzeichen enden";
        QTest::newRow("CON") << "CON" << "Gerätename";
        QTest::newRow("con.txt") << "con.txt" << "Gerätename";
        QTest::newRow("Com3.eep") << "Com3.eep" << "Gerätename";
        QTest::newRow("PRN") << "prn" << "Gerätename";
        QTest::newRow("AUX") << "Aux" << "Gerätename";
        // What counts is the part before the first dot: NUL.tar.gz is judged as NUL, whereas x.CON
        // above is judged as x and passes.
        QTest::newRow("NUL with two extensions") << "NUL.tar.gz" << "Gerätename";
        QTest::newRow("COM1") << "COM1" << "Gerätename";
        QTest::newRow("COM9") << "com9" << "Gerätename";
        QTest::newRow("LPT1") << "LPT1.x" << "Gerätename";
        QTest::newRow("LPT9") << "lpt9" << "Gerätename";
        // The part before the dot is "CON" plus a blank; the blank must not hide the device name.
        QTest::newRow("blank before the extension") << "CON .txt" << "Gerätename";
        QTest::newRow("superscript port") << QStringLiteral("COM\u00B9") << "Gerätename";
    }
    void serialNumberText()
    {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        const std::optional<QString> why = serialname::unfitText(text);
        if (refusal.isEmpty()) {
            QVERIFY2(!why, qPrintable(why.value_or(QString())));
            return;
        }
        // Has to stand before the dereference below: when it fails, QVERIFY leaves the function.
        QVERIFY(why);
        QVERIFY2(why->contains(refusal), qPrintable(*why));
    }

    void fileNames()
    {
        QCOMPARE(serialname::fileName(QStringLiteral("0F0B1705"), serialname::SerialFile::Image), QStringLiteral("0F0B1705.eep"));
        QCOMPARE(serialname::fileName(QStringLiteral("0F0B1705"), serialname::SerialFile::Upload), QStringLiteral("0F0B1705.tmp"));
    }

    void sessionNamesOnlyFitFiles()
    {
        Session session(AppSettings{}, QStringLiteral("/program"));
        session.fields.fwupdateser = QStringLiteral("0F0B1705");
        SerialFilePath file = session.serialFile(serialname::SerialFile::Image);
        QCOMPARE(file.path, QDir(QStringLiteral("/program")).filePath(QStringLiteral("0F0B1705.eep")));
        QVERIFY(file.errorText.isEmpty());

        // Joined to /program unchecked, this would give /program/../outside/notes.tmp, a place
        // outside the session's directory.
        session.fields.fwupdateser = QStringLiteral("../outside/notes");
        file = session.serialFile(serialname::SerialFile::Upload);
        QVERIFY(file.path.isEmpty());
        // The session's message must carry the sentence of unfitText; the dereference relies on
        // this text being refused, as the "parent path" row checks.
        QVERIFY2(file.errorText.contains(*serialname::unfitText(session.fields.fwupdateser)), qPrintable(file.errorText));
    }
};

QTEST_GUILESS_MAIN(SerialNameTest)
#include "tst_serialname.moc"
