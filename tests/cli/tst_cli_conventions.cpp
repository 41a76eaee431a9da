// The conventions a newcomer tries first, from outside: help, the version,
// the manual page and the bash completion as the build made them, the
// settings' warnings at start and a secret store that is not there. The
// subcommands and options are taken from the command's own help, so that a
// new row of its table is checked here without a change.
#include "clirunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cctype>

namespace {

// Each test run compares one of these with the process's real exit code: kExitFailed for a call
// that was understood but could not be carried out, kExitUsage for one refused because of its
// words or options.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The line feed belongs to the constant: expected errors append it to a message line, so the usage
// must follow that message at once, with nothing in between.
const QByteArray kUsageFirstLine = "Aufruf: zelkorva-cli [--data-dir DIR] [--settings DATEI] [--verbose | --quiet] BEFEHL\n";
// The short and the long name of one option are separate entries here, as listedOptions() also
// splits them. The order does not matter, because comparisons with this list are sorted or look
// for single members.
const QStringList kGeneralOptions{"--data-dir", "--settings", "-h", "--help", "--version", "--verbose", "--quiet"};

// A subcommand as the help shows it: its words and the options it lists.
struct HelpEntry {
    // The words in the order they are typed, for example {"catalogue", "scramble"}; never empty,
    // since the usage line an entry comes from starts with a lower-case word.
    QStringList words;
    // Includes the general options, because each subcommand's help lists them too. The parser,
    // manual page and completion checks all measure against this list.
    QStringList options;
};

// Works on its own copy, so the caller's list keeps its order. Duplicates stay, so a name offered
// twice still makes a comparison fail.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A file that cannot be opened looks the same as an empty one, so the caller has to test the
// result for emptiness.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The options a help page lists under "Optionen:", each name by itself;
// those that take a value also into `valued`.
QStringList listedOptions(const QByteArray &help, QSet<QString> &valued)
{
    // Its description starts in this column, or below a longer left part.
    constexpr int kDescriptionColumn = 23;
    QStringList options;
    // Exactly two blanks must precede the name, so the deeper indented descriptions do not match.
    // Group 1 is the optional short form with its comma and blank, group 2 the long name.
    static const QRegularExpression kOption(QStringLiteral("^  (-[a-z], )?(--[a-z0-9-]+)"));
    const QString text = QString::fromUtf8(help);
    // Starting at the heading keeps the synopsis and the description above it out of the search.
    // The heading line itself does not match the pattern and is skipped.
    const qsizetype start = text.indexOf(QStringLiteral("\nOptionen:\n"));
    for (const QString &line : text.mid(start).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = kOption.match(line);
        if (!match.hasMatch())
            continue;
        // Group 1 of "  -h, --help" is "-h, "; dropping its last two characters leaves "-h".
        if (match.hasCaptured(1))
            options << match.captured(1).chopped(2);
        options << match.captured(2);
        // A blank in the last column before the description means that the left part ended
        // earlier. "  --port N" is 10 characters long and padded to 23, so the cut leaves "--port"
        // and "N". Without the cut, the last word of the description would be taken for the value.
        // A longer left part has its description on the next line, so the whole line counts.
        const bool beside = line.size() > kDescriptionColumn && line.at(kDescriptionColumn - 1) == QLatin1Char(' ');
        const QStringList left = (beside ? line.left(kDescriptionColumn) : line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The last word on the left decides: "N" after "--port" is a value, while "--all" or the
        // "--help" of "-h, --help" is the option itself. Only the long name is stored, so look-ups
        // in `valued` must use that.
        if (!left.last().startsWith(QLatin1Char('-')))
            valued.insert(match.captured(2));
    }
    return options;
}

} // namespace

using namespace clirunner;

// Runs the built program and bash as separate processes and compares what they print.
// initTestCase() reads the subcommands and their options from the help into m_entries and
// m_valued, and the later slots only read them: the parser, the manual page and the completion are
// each held against that one table. QtTest runs initTestCase() first and skips the other slots if
// it fails, so they can rely on the table and on the directories it makes.
class CliConventionsTest : public QObject {
    Q_OBJECT
private:
    // Holds everything the tests write and is removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_work;
    QString m_data;
    QString m_ports;
    // In the order of the usage, which completionIsBashAndOffersTheTable() relies on when it
    // compares the first words unsorted.
    QList<HelpEntry> m_entries;
    // Collected over all subcommands by long name, so an option counts as taking a value wherever
    // it is listed.
    QSet<QString> m_valued;   // the options that take a value

    // Unless a test passes an environment, the call inherits the one the tests run in, including
    // its session bus and password variables; withoutCredentialStore() is for tests that must not
    // see those.
    CliRun runCli(const QStringList &arguments, const QByteArray &input = {},
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        return runToEnd(arguments, input, environment, m_work.path(), 60000);
    }

    // What the completion offers for the words after the program's name,
    // the last one being the word under the cursor; run in a directory that
    // holds the file "image.bin" and the directory "ports".
    QStringList completed(const QStringList &words, QString *problem)
    {
        QProcess bash;
        // File names are completed relative to this directory, so its contents decide what a file
        // or directory argument is offered.
        bash.setWorkingDirectory(m_work.filePath(QStringLiteral("files")));
        // The word "bash" after the script becomes $0 and the completion file $1; after the shift,
        // "$@" holds just the words. COMP_WORDS gets the program at index 0, so $# is the index of
        // the last word: for "flash", "--port", "" it is 3. Passing the words as arguments rather
        // than inside the script keeps empty ones and special characters intact. Exit codes 3 and
        // 4 tell a file that cannot be sourced from a function that fails.
        bash.start(QStringLiteral("bash"),
                   QStringList{"-c",
                               "source \"$1\" || exit 3; shift; COMP_WORDS=(zelkorva-cli \"$@\"); "
                               "COMP_CWORD=$#; _zelkorva_cli || exit 4; printf '%s\\n' \"${COMPREPLY[@]}\"",
                               "bash", QStringLiteral(ZELKORVA_CLI_COMPLETION)}
                       + words);
        // Covers a bash that does not start, one still running after 20 seconds, a crash and the
        // script's own exit codes. The empty list returned here is also a valid answer, so only
        // *problem tells the two apart.
        if (!bash.waitForFinished(20000) || bash.exitStatus() != QProcess::NormalExit || bash.exitCode() != 0) {
            *problem = QStringLiteral("bash: %1 %2").arg(bash.exitCode()).arg(QString::fromUtf8(bash.readAllStandardError()));
            return {};
        }
        // Anything on standard error counts as a problem even with exit code 0, since it would
        // appear in the user's terminal while typing. *problem is never cleared on success, so the
        // caller starts with an empty string.
        if (const QByteArray err = bash.readAllStandardError(); !err.isEmpty())
            *problem = QString::fromUtf8(err);
        // With no offers, printf still prints one empty line; skipping empty parts turns that into
        // an empty list.
        return QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The bus address and the displays go because a D-Bus library can find or start a session bus
    // through them. The two password variables go as well, so that a value set on the machine
    // running the tests cannot take the place of the store.
    QProcessEnvironment withoutCredentialStore() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "ZELKORVA_MAIL_PASSWORD",
                                 "ZELKORVA_CATALOGUE_KEY"})
            environment.remove(QString::fromLatin1(name));
        // No session bus where the D-Bus library looks for one by default.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.filePath(QStringLiteral("runtime")));
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(CliProcess::program()), qPrintable(CliProcess::program()));
        QVERIFY(m_work.isValid());
        QDir work(m_work.path());
        QVERIFY(work.mkdir(QStringLiteral("ports")) && work.mkdir(QStringLiteral("data"))
                && work.mkdir(QStringLiteral("runtime")));
        // The XDG rules demand a runtime directory that only its owner can access, so a different
        // mode could cause an error other than the one under test.
        QVERIFY(QFile::setPermissions(m_work.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A second "ports", next to image.bin, for the completion to offer; the one directly under
        // m_work is m_ports and goes into the settings.
        QVERIFY(work.mkpath(QStringLiteral("files/ports")));
        QFile image(m_work.filePath(QStringLiteral("files/image.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.close();
        m_data = m_work.filePath(QStringLiteral("data"));
        m_ports = m_work.filePath(QStringLiteral("ports"));
        QVERIFY(writeSettings(m_data, settingsText(m_ports)));

        // The subcommands, from the usage: an entry's line starts with two
        // blanks and its words, lower case; what follows them is upper case
        // or an option.
        const CliRun usage = runCli({"--help"});
        QCOMPARE(usage.exitCode, kExitOk);
        for (const QByteArray &line : linesOf(usage.out)) {
            // "  flash ..." has a lower-case letter in the third column and is an entry; "  --port
            // N" has a hyphen there and a deeper indented line a blank. The length is tested
            // before at(2) is read, and the cast is needed because std::islower() is undefined for
            // negative values, which the bytes of umlauts can be where char is signed.
            if (!line.startsWith("  ") || line.size() < 3 || !std::islower(static_cast<unsigned char>(line.at(2))))
                continue;
            HelpEntry entry;
            // Stops at the first token that is not a plain lower-case word: "catalogue scramble
            // EIN AUS" gives two words, "flash (--port N ..." gives one.
            for (const QString &token : QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (!QRegularExpression(QStringLiteral("^[a-z][a-z-]*$")).match(token).hasMatch())
                    break;
                entry.words << token;
            }
            // Asking for the help of just these words also proves that they were read correctly:
            // words that name no subcommand end with the usage exit code.
            const CliRun help = runCli(entry.words + QStringList{"--help"});
            QVERIFY2(help.exitCode == kExitOk, qPrintable(entry.words.join(u' ') + QString::fromUtf8(help.err)));
            entry.options = listedOptions(help.out, m_valued);
            m_entries << entry;
        }
        // The table as it stands at least; rows added later join in.
        QVERIFY(m_entries.size() >= 12);
        // Known members of both kinds check the column logic in listedOptions(). A wrong kind
        // would later make subcommandHelpMatchesTheParser() add a value to a flag, or leave one
        // out, and so provoke a different error.
        for (const char *option : {"--port", "--recovery", "--data-dir", "--option0"})
            QVERIFY2(m_valued.contains(QLatin1String(option)), option);
        for (const char *option : {"--yes", "--upload", "--help", "--version"})
            QVERIFY2(!m_valued.contains(QLatin1String(option)), option);
    }

    void helpVersionAndMalformedCalls_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");   // the start of standard output; "USAGE": the whole usage
        QTest::addColumn<QByteArray>("err");   // the start of standard error; "USAGE": the whole usage

        QTest::newRow("--help") << QStringList{"--help"} << kExitOk << QByteArray("USAGE") << QByteArray();
        QTest::newRow("-h") << QStringList{"-h"} << kExitOk << QByteArray("USAGE") << QByteArray();
        QTest::newRow("--help after --data-dir")
            << QStringList{"--data-dir", "DATA", "--help"} << kExitOk << QByteArray("USAGE") << QByteArray();
        QTest::newRow("--help with --version") << QStringList{"--version", "--help"} << kExitOk << QByteArray("USAGE")
                                               << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << kExitOk
                                   << QByteArray("zelkorva-cli " ZELKORVA_VERSION "\n") << QByteArray();
        // Spells out the whole option list, so it also fixes the column layout that
        // listedOptions() depends on: descriptions start after 23 characters.
        QTest::newRow("flash --help")
            << QStringList{"flash", "--help"} << kExitOk
            << QByteArray("Aufruf: zelkorva-cli flash (--port N | --device S | --all | --watch) DATEI\n"
                          "DATEI als Firmware in das Gerät an COM N laden;\n"
                          "--all: in jedes gefundene Gerät zugleich, --watch: in jedes, das erscheint\n"
                          "\n"
                          "Optionen:\n"
                          "  --port N             COM-Nummer\n"
                          "  --device S           Seriennummer des Geräts statt der COM-Nummer\n"
                          "  --all                in jedes gefundene Gerät zugleich\n"
                          "  --watch              in jedes Gerät, das erscheint, bis Strg+C\n"
                          "  --data-dir DIR       Programmverzeichnis\n"
                          "  --settings DATEI     Einstellungsdatei\n"
                          "  -h, --help           diese Hilfe; nach BEFEHL die des Befehls, mit seinen Optionen\n"
                          "  --version            die Version ausgeben\n"
                          "  --verbose            auch Info-Meldungen auf der Standardfehlerausgabe\n"
                          "  --quiet              nur Fehlermeldungen auf der Standardfehlerausgabe\n")
            << QByteArray();
        // Nothing runs: COM 3 has no device, and the file is not there.
        QTest::newRow("flash with its arguments, then -h")
            << QStringList{"flash", "--port", "3", "missing.bin", "-h"} << kExitOk
            << QByteArray("Aufruf: zelkorva-cli flash (--port N | --device S | --all | --watch) DATEI\n") << QByteArray();
        QTest::newRow("firmware-update --help")
            << QStringList{"firmware-update", "--help"} << kExitOk
            << QByteArray("Aufruf: zelkorva-cli firmware-update (--port N | --device S) [--yes] [--recovery NUMMER]\n"
                          "verbinden (oder NUMMER statt der Seriennummer) und die Firmware erneuern;\n"
                          "--yes beantwortet jede Frage mit Ja, sonst Nein\n"
                          "\n"
                          "Optionen:\n"
                          "  --port N             COM-Nummer\n"
                          "  --device S           Seriennummer des Geräts statt der COM-Nummer\n"
                          "  --yes                jede Frage mit Ja beantworten\n"
                          "  --recovery NUMMER    Nummer statt der Seriennummer\n")
            << QByteArray();
        // An entry that shares the next one's description shows it.
        QTest::newRow("catalogue scramble --help")
            << QStringList{"catalogue", "scramble", "--help"} << kExitOk
            << QByteArray("Aufruf: zelkorva-cli catalogue scramble EIN AUS\n"
                          "Fahrzeugdatei mit CatalogueKey verschlüsseln bzw. entschlüsseln\n\nOptionen:\n"
                          "  --data-dir DIR")
            << QByteArray();
        // "config" alone is only the first word of its entries. The help still succeeds, and the
        // output must begin with the synopsis of "config show".
        QTest::newRow("config --help: both")
            << QStringList{"config", "--help"} << kExitOk
            << QByteArray("Aufruf: zelkorva-cli config show (--port N | --device S | --serial S --type T --stage B) [--json]\n") << QByteArray();
        // Asking for help does not excuse an unknown subcommand: nothing goes to standard output,
        // and the usage goes to standard error with the usage exit code.
        QTest::newRow("unknown subcommand with --help")
            << QStringList{"flashen", "--help"} << kExitUsage << QByteArray() << QByteArray("USAGE");
        // The English sentence is the wording of Qt's command line parser, which names the option
        // without its hyphens.
        QTest::newRow("--hilfe") << QStringList{"--hilfe"} << kExitUsage << QByteArray()
                                 << QByteArray("Unknown option 'hilfe'.\n" + kUsageFirstLine);
        QTest::newRow("-x") << QStringList{"scan", "-x"} << kExitUsage << QByteArray()
                            << QByteArray("Unknown option 'x'.\n" + kUsageFirstLine);
        // Unlike --hilfe, --yes is a known option, so the refusal comes from the check per
        // subcommand and names both. That a.bin does not exist plays no part.
        QTest::newRow("an option of another subcommand")
            << QStringList{"flash", "--port", "3", "a.bin", "--yes"} << kExitUsage << QByteArray()
            << QByteArray("flash kennt --yes nicht.\n" + kUsageFirstLine);
        QTest::newRow("no subcommand") << QStringList{} << kExitUsage << QByteArray() << QByteArray("USAGE");
    }
    void helpVersionAndMalformedCalls()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // DATA is a placeholder for the data directory; it is replaced wherever it occurs inside
        // an argument, so a row must not use these letters for anything else.
        arguments.replaceInStrings(QStringLiteral("DATA"), m_data);
        // The usage of a malformed call, which --help prints the same.
        const CliRun bare = runCli({});
        QCOMPARE(bare.exitCode, kExitUsage);
        QVERIFY(bare.err.startsWith(kUsageFirstLine));
        QVERIFY(bare.err.contains("\n  -h, --help "));
        QVERIFY(bare.err.contains("\n  --version "));

        const CliRun run = runCli(arguments);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        // An empty expectation needs its own branch: startsWith() is true for an empty prefix, so
        // unexpected output would go unnoticed. "USAGE" demands the complete text, any other value
        // only the beginning.
        for (const auto &[stream, expected] : {std::pair{run.out, out}, std::pair{run.err, err}}) {
            if (expected == "USAGE")
                QCOMPARE(stream, bare.err);
            else if (expected.isEmpty())
                QCOMPARE(stream, QByteArray());
            else
                QVERIFY2(stream.startsWith(expected), stream.constData());
        }
    }

    // Each subcommand's help lists what its synopsis names, and the parser
    // refuses to that subcommand an option it does not list.
    void subcommandHelpMatchesTheParser()
    {
        // The union over all subcommands, from which each one is then given an option it does not
        // list itself.
        QStringList everyOption;
        for (const HelpEntry &entry : std::as_const(m_entries))
            everyOption += entry.options;
        everyOption.removeDuplicates();
        static const QRegularExpression kNamed(QStringLiteral("--[a-z0-9-]+"));
        for (const HelpEntry &entry : std::as_const(m_entries)) {
            const QString command = entry.words.join(QLatin1Char(' '));
            for (const QString &general : kGeneralOptions)
                QVERIFY2(entry.options.contains(general), qPrintable(command + QLatin1Char(' ') + general));
            // The synopsis: the "Aufruf:" line and those that continue it.
            const CliRun help = runCli(entry.words + QStringList{"--help"});
            QString synopsis;
            // Continuation lines start with a blank and description lines do not, so the latter
            // are left out. The loop has to end at the first empty line, because the option rows
            // after it start with blanks too.
            for (const QByteArray &line : linesOf(help.out)) {
                if (line.isEmpty())
                    break;
                if (line.startsWith("Aufruf: ") || line.startsWith(' '))
                    synopsis += QString::fromUtf8(line) + QLatin1Char('\n');
            }
            QVERIFY2(synopsis.startsWith(QStringLiteral("Aufruf: zelkorva-cli %1").arg(command)), qPrintable(synopsis));
            // Checked in this direction only: the help also lists options, such as the general
            // ones, that a synopsis need not name.
            for (const QRegularExpressionMatch &match : kNamed.globalMatch(synopsis))
                QVERIFY2(entry.options.contains(match.captured()), qPrintable(command + QLatin1Char(' ') + match.captured()));
            // One foreign option per subcommand is tried, the first in the order of everyOption; a
            // subcommand that lists them all has nothing to refuse and is skipped.
            const auto unlisted = std::find_if(everyOption.cbegin(), everyOption.cend(),
                                               [&](const QString &option) { return !entry.options.contains(option); });
            if (unlisted == everyOption.cend())
                continue;
            // The option comes last in the call, so one that takes a value would be refused for
            // lacking it. "--port" therefore becomes "--port=1", while a flag such as "--yes"
            // stays bare.
            const QString given = m_valued.contains(*unlisted) ? *unlisted + QStringLiteral("=1") : *unlisted;
            // With as many arguments as it takes: with another number the
            // call names no subcommand.
            const QByteArray refusal = QStringLiteral("%1 kennt %2 nicht.\n").arg(command, *unlisted).toUtf8();
            CliRun refused;
            // Tries zero to three arguments "x" and stops at the expected refusal. For flash,
            // which takes one file, that comes with one "x". The tries before it must end with the
            // usage exit code as well, so no call gets as far as doing anything.
            for (QStringList arguments; arguments.size() <= 3 && !refused.err.startsWith(refusal);
                 arguments << QStringLiteral("x")) {
                refused = runCli(entry.words + arguments + QStringList{given});
                QCOMPARE(refused.exitCode, kExitUsage);
            }
            QVERIFY2(refused.err.startsWith(refusal), qPrintable(command + QLatin1Char(' ') + given));
        }
    }

    void manualPageIsWellFormedRoff()
    {
        const QString page = QString::fromUtf8(readAll(QStringLiteral(ZELKORVA_CLI_MAN_PAGE)));
        QVERIFY2(!page.isEmpty(), ZELKORVA_CLI_MAN_PAGE);
        const QStringList lines = page.split(QLatin1Char('\n'));
        // The coding tag belongs on this first line, where groff's preconv looks for it to read
        // the umlauts as UTF-8.
        QCOMPARE(lines.first(), QStringLiteral(".\\\" -*- coding: UTF-8 -*-"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral(".TH ZELKORVA\\-CLI 1 \"\" \"zelkorva\\-cli " ZELKORVA_VERSION "\"")),
                 qPrintable(lines.at(1)));
        QStringList sections;
        // Only comments, .TH, .SH, .TP and .br may be used. roff takes any line that starts with a
        // dot or an apostrophe as a request and drops one it does not know, so this also finds
        // text that happens to begin with either.
        static const QRegularExpression kRequest(QStringLiteral("^\\.(\\\\\"|TH |SH |TP$|br$)"));
        // Every backslash starts an escape the page means: a hyphen, a
        // backslash, nothing, a font; none stays for roff to misread.
        static const QRegularExpression kStrayBackslash(QStringLiteral("\\\\(?![-e&\"]|f[BIR])"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\''))) {
                QVERIFY2(kRequest.match(line).hasMatch(), qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
                if (line.startsWith(QLatin1String(".SH ")))
                    sections << line.mid(4);
            }
            // roff does not print comment lines, so hyphens and backslashes need no escape there;
            // the coding tag on the first line contains several.
            if (line.startsWith(QLatin1String(".\\\"")))
                continue;
            QVERIFY2(!kStrayBackslash.match(line).hasMatch(), qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
            // A hyphen shows as a hyphen only escaped; unescaped, roff may
            // print a dash or break the line there.
            for (qsizetype at = line.indexOf(QLatin1Char('-')); at >= 0; at = line.indexOf(QLatin1Char('-'), at + 1))
                QVERIFY2(at > 0 && line.at(at - 1) == QLatin1Char('\\'), qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
        }
        // Compares the raw source, hence the escaped hyphen in the last name; the order and
        // completeness of the sections count too.
        QCOMPARE(sections, (QStringList{"NAME", "ÜBERSICHT", "BESCHREIBUNG", "BEFEHLE", "OPTIONEN", "UMGEBUNG", "EXIT\\-STATUS"}));
        const auto escaped = [](QString text) { return text.replace(QLatin1Char('-'), QStringLiteral("\\-")); };
        for (const HelpEntry &entry : std::as_const(m_entries)) {
            // For firmware-update this looks for "\fBfirmware\-update\fR" right after a .TP line.
            // The tag ends at the font change, so the arguments may follow on the same line.
            const QString tag = QStringLiteral(".TP\n\\fB%1\\fR").arg(escaped(entry.words.join(QLatin1Char(' '))));
            QVERIFY2(page.contains(tag), qPrintable(tag));
            // An option only has to appear in bold somewhere on the page, not under this
            // subcommand, so the general ones can be described once.
            for (const QString &option : entry.options)
                QVERIFY2(page.contains(QStringLiteral("\\fB%1\\fR").arg(escaped(option))), qPrintable(option));
        }
        for (const char *variable : {"ZELKORVA_MAIL_PASSWORD", "ZELKORVA_CATALOGUE_KEY"})
            QVERIFY2(page.contains(QStringLiteral(".TP\n\\fB%1\\fR\n").arg(QLatin1String(variable))), variable);

        // Where groff is installed, it reads the page without a warning.
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        // groff is optional: without it the test passes on the checks above.
        if (groff.isEmpty())
            return;
        QProcess render;
        // -k converts the UTF-8 input, -ww turns on all warnings and -z suppresses the rendered
        // page. Warnings need not change the exit code, so the empty standard error below is the
        // stricter check.
        render.start(groff, {"-man", "-k", "-Tutf8", "-ww", "-z", QStringLiteral(ZELKORVA_CLI_MAN_PAGE)});
        QVERIFY(render.waitForFinished(20000));
        QCOMPARE(render.exitCode(), 0);
        QCOMPARE(render.readAllStandardError(), QByteArray());
    }

    void completionIsBashAndOffersTheTable()
    {
        QProcess check;
        // With -n bash only parses the file and runs nothing, so a syntax error shows up here by
        // itself and not as a failed completion later.
        check.start(QStringLiteral("bash"), {"-n", QStringLiteral(ZELKORVA_CLI_COMPLETION)});
        QVERIFY(check.waitForFinished(20000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        QString problem;
        QStringList firstWords;
        for (const HelpEntry &entry : std::as_const(m_entries)) {
            if (!firstWords.contains(entry.words.first()))
                firstWords << entry.words.first();
            const QString command = entry.words.join(QLatin1Char(' '));
            // Each of its words after those before it ...
            for (qsizetype typed = 0; typed < entry.words.size(); ++typed) {
                // The empty last word is the one under the cursor. For "catalogue scramble" the
                // first round completes "" and must offer "catalogue", the second completes
                // "catalogue", "" and must offer "scramble".
                const QStringList offered = completed(entry.words.mid(0, typed) + QStringList{QString()}, &problem);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                QVERIFY2(offered.contains(entry.words.at(typed)), qPrintable(command + QStringLiteral(": ") + offered.join(u' ')));
            }
            // ... and after them, exactly the options its help lists.
            const QStringList options = completed(entry.words + QStringList{"-"}, &problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // Equality in both directions: an option missing from the completion fails, and so
            // does one offered that this subcommand's help does not list.
            QCOMPARE(sorted(options), sorted(entry.options));
        }
        // Left unsorted on purpose: the first words must come in the order of the usage, each
        // once, although "catalogue" and "config" begin several entries.
        QCOMPARE(completed({QString()}, &problem), firstWords);
        QCOMPARE(sorted(completed({"-"}, &problem)), sorted(kGeneralOptions));
    }

    void completionCases_data()
    {
        QTest::addColumn<QStringList>("words");      // after the program; the last is under the cursor
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("a start") << QStringList{"fl"} << QStringList{"flash"};
        // The value "3" must not be counted as a subcommand word, or "fl" would be completed as an
        // argument.
        QTest::newRow("a start after an option's value") << QStringList{"--port", "3", "fl"} << QStringList{"flash"};
        QTest::newRow("a second word") << QStringList{"catalogue", ""} << QStringList{"scramble", "unscramble"};
        QTest::newRow("no such start") << QStringList{"xyz"} << QStringList{};
        QTest::newRow("a file argument") << QStringList{"flash", "--port", "3", ""} << QStringList{"image.bin", "ports"};
        // Bash also breaks words at "=", so "--port=3" reaches the function as three words; "im"
        // is still the first file argument.
        QTest::newRow("after --port=3") << QStringList{"flash", "--port", "=", "3", "im"} << QStringList{"image.bin"};
        QTest::newRow("the name of a password") << QStringList{"secret", "set", ""}
                                                << QStringList{"MailPassword", "CatalogueKey"};
        QTest::newRow("its start") << QStringList{"secret", "set", "C"} << QStringList{"CatalogueKey"};
        // flash takes a single file, so nothing more is offered after image.bin.
        QTest::newRow("arguments all given") << QStringList{"flash", "image.bin", ""} << QStringList{};
        // image.bin lies in the same directory but must not be offered, since the option wants a
        // directory.
        QTest::newRow("a directory") << QStringList{"--data-dir", ""} << QStringList{"ports"};
        QTest::newRow("a settings file") << QStringList{"scan", "--settings", "i"} << QStringList{"image.bin"};
        QTest::newRow("a bit") << QStringList{"config", "save", "--option1", ""} << QStringList{"0", "1"};
        // Here the cursor stands right after "=", which is itself the current word; both values
        // are offered as if nothing had been typed yet.
        QTest::newRow("a bit after =") << QStringList{"config", "save", "--option2", "="} << QStringList{"0", "1"};
        // The list must be empty: falling back to file names would suggest values that are no port
        // number.
        QTest::newRow("a value it cannot know") << QStringList{"flash", "--port", ""} << QStringList{};
        QTest::newRow("an option's start") << QStringList{"firmware-update", "--r"} << QStringList{"--recovery"};
        QTest::newRow("general ones before") << QStringList{"--ve"} << QStringList{"--version", "--verbose"};
    }
    void completionCases()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QString problem;
        const QStringList result = completed(words, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(sorted(result), sorted(offered));
    }

    // Settings that cannot take effect are named on standard error, and the
    // call goes on with the defaults.
    void settingsThatCannotTakeEffectAreNamed()
    {
        // A data directory of its own keeps these faulty settings out of m_data, which other tests
        // use and where they would add warnings.
        const QString data = m_work.filePath(QStringLiteral("warned"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeSettings(data, settingsText(m_ports, "UpdateServerHots=updates.example\n"
                                                          "HttpPort=-5\n"
                                                          "MailPassword=Ge1heim\n"
                                                          "[Mail]\n"
                                                          "MailServerHost=mail.example\n")));
        const CliRun run = runCli({"--data-dir", data, "scan"});
        QCOMPARE(run.exitCode, kExitOk);
        const QByteArrayList lines = linesOf(run.err);
        // Whole lines are compared but their order is left open. Each setting covers one kind of
        // fault: a value out of range, a misspelt name, a password in the file and a setting in
        // the wrong section.
        for (const QByteArray &expected :
             {QByteArray("Einstellung HttpPort=-5 ist keine Zahl von 0 bis 65535; es gilt 80, der Standard für http."),
              QByteArray("Unbekannte Einstellung UpdateServerHots gilt nicht. Gemeint: UpdateServerHost?"),
              QByteArray("Einstellung MailPassword gilt nicht in der Einstellungsdatei: ein Passwort kommt aus der "
                         "Umgebungsvariablen ZELKORVA_MAIL_PASSWORD oder aus dem Passwortspeicher "
                         "(zelkorva-cli secret set MailPassword)."),
              QByteArray("Einstellung MailServerHost unter [Mail] gilt nicht; die Einstellungen stehen unter [General].")})
            QVERIFY2(lines.contains(expected), run.err.constData());
        // Exactly four, so no setting is reported twice and the valid ones cause no warning.
        QCOMPARE(lines.size(), 4);
        // The warning about HttpPort repeats its value, the one about a password must not: the
        // text could end up in logs.
        QVERIFY(!run.err.contains("Ge1heim") && !run.out.contains("Ge1heim"));
    }

    void missingCredentialStoreIsNamed_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("err");   // the first of the line; the rest names the store and the variable
        QTest::addColumn<QString>("variable");
        QTest::newRow("secret set MailPassword")
            << QStringList{"secret", "set", "MailPassword"}
            << QByteArray("MailPassword konnte nicht gespeichert werden: kein Passwortspeicher erreichbar (")
            << "ZELKORVA_MAIL_PASSWORD";
        QTest::newRow("secret set CatalogueKey")
            << QStringList{"secret", "set", "CatalogueKey"}
            << QByteArray("CatalogueKey konnte nicht gespeichert werden: kein Passwortspeicher erreichbar (")
            << "ZELKORVA_CATALOGUE_KEY";
        QTest::newRow("the key read for catalogue")
            << QStringList{"catalogue", "scramble", "files/image.bin", "out.txt"}
            << QByteArray("Die Einstellung CatalogueKey ist nicht gespeichert: kein Passwortspeicher erreichbar (")
            << "ZELKORVA_CATALOGUE_KEY";
    }
    void missingCredentialStoreIsNamed()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, err);
        QFETCH(QString, variable);
        // The input line is the password that "secret set" is to store; the catalogue row gets it
        // as well, only to keep the call the same for all rows.
        const CliRun run = runCli(QStringList{"--data-dir", m_data} + arguments, "Ge1heim\n", withoutCredentialStore());
        QCOMPARE(run.exitCode, kExitFailed);
        QCOMPARE(run.out, QByteArray());
        const QByteArrayList lines = linesOf(run.err);
        // A single line, so neither the usage nor a library's own message may accompany the error.
        // The reason inside the brackets depends on the system, so only the text before and after
        // it is compared.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(err), run.err.constData());
        QVERIFY2(lines.first().endsWith(
                     "). Nötig ist der Secret Service über D-Bus in der Sitzung (etwa gnome-keyring oder KWallet); "
                     "ohne ihn gilt die Umgebungsvariable " + variable.toUtf8() + "."),
                 run.err.constData());
        // The catalogue row names out.txt as its output; without the key, not even an empty file
        // may be left behind.
        QVERIFY(!QFile::exists(m_work.filePath(QStringLiteral("out.txt"))));
    }
};

// Runs the slots with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(CliConventionsTest)
#include "tst_cli_conventions.moc"
