// The manual page's text as roff reads it: whatever a description holds, it
// stays text, never a request or an escape.
#include "cli/clidocs.h"

#include <QtTest>

// Checks the roff escaping in two steps: first roffEscaped() alone on a table of texts and
// expected results, then a whole manPage() built from descriptions that would be requests if they
// reached the page unescaped. The second test splits the page into lines, because roff recognises
// a request only by the character that begins a line.
class CliDocsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roffTakesTextLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("roff");
        QTest::newRow("hyphens") << "--yes und -h" << "\\-\\-yes und \\-h";
        QTest::newRow("a leading dot") << ".SH FALSCH" << "\\&.SH FALSCH";
        QTest::newRow("a leading quote") << "'br" << "\\&'br";
        QTest::newRow("a dot on a later line") << "zwei\n.Zeilen" << "zwei\n\\&.Zeilen";
        // In the C++ literal "\\e" is the roff escape \e, which prints a backslash; the "z" after
        // it already belongs to the word.
        QTest::newRow("a backslash") << "C:\\zelkorva" << "C:\\ezelkorva";
        QTest::newRow("a font escape, leading") << "\\fBfett" << "\\efBfett";
        QTest::newRow("dots and quotes inside") << "z.B. 'so'" << "z.B. 'so'";
        QTest::newRow("umlauts") << "Gerät, Größe" << "Gerät, Größe";
        QTest::newRow("empty") << "" << "";
    }
    void roffTakesTextLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QString, roff);
        QCOMPARE(roffEscaped(text), roff);
    }

    // Descriptions reach the page only escaped: no line of theirs becomes
    // a request.
    void descriptionsCannotMakeRequests()
    {
        CliDocs docs;
        docs.program = QStringLiteral("zelkorva-cli");
        docs.version = QStringLiteral("9.9");
        // Each description carries its own kind of request or escape, so a field of the page that
        // skips the escaping shows up by name.
        docs.generalOptions = {{QStringLiteral("help"), QStringLiteral("h"), {}, QStringLiteral(".SH HILFE")}};
        docs.options = {{QStringLiteral("port"), {}, QStringLiteral("N"), QStringLiteral("'\\\" Kommentar")}};
        docs.commands = {{{QStringLiteral("scan")}, 0, {}, QStringLiteral("erste\n.TH ZWEITE 1\n\\fBdritte"), docs.options}};
        docs.exitCodes = {{0, QStringLiteral(".br")}};
        const QStringList lines = manPage(docs).split(QLatin1Char('\n'));
        for (const char *line : {"\\&.SH HILFE", "\\&'\\e\" Kommentar (scan)", "erste", "\\&.TH ZWEITE 1", "\\efBdritte",
                                 "\\&.br"})
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
        // filter() matches anywhere in a line, so the escaped "\&.TH ZWEITE 1" counts beside the
        // real title line.
        QCOMPARE(lines.filter(QStringLiteral(".TH ")).size(), 2);   // the page's own, and the escaped one
        QVERIFY(lines.at(1).startsWith(QStringLiteral(".TH ZELKORVA\\-CLI 1 ")));
        QVERIFY(!lines.contains(QStringLiteral(".SH HILFE")));
    }
};

QTEST_GUILESS_MAIN(CliDocsTest)
#include "tst_clidocs.moc"
