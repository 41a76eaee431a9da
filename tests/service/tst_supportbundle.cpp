// The support bundle: the archive as libzip reads it back, entry by entry,
// from a program directory with the tool's files; and the secrets, which
// must be in neither the archive's bytes nor any unpacked entry (a
// compressed entry hides its text from a search of the raw bytes).
#include "core/toollog.h"
#include "platform/localfile.h"
#include "platform/secretstore.h"
#include "service/supportbundle.h"
#include "support/testfiles.h"
#include "support/zipentries.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// Fills a temporary program directory, lets supportbundle::write pack it, then unpacks the archive
// and compares names, contents and the returned result. Both sides of the bundle are covered:
// which files go in, under which names and cut to which size, and what is left out, replaced or
// refused. init gives each test and data row a directory of its own, and sources() describes it to
// the code under test, so a test controls the outcome by the files it creates before calling
// write.
const QString kMailPassword = QStringLiteral("Mail-Pw-31f7#kQ");
const QString kCatalogueKey = QStringLiteral("Cat-Key-9a2c!Zt");
// Stands in the settings file alone and is not among the secrets handed over, so it has to be
// recognised by the name of its key. The two above are known by value.
const QString kIniPassword = QStringLiteral("Ini-Pw-5e0b$Wd");
// Compared byte for byte with what the bundle puts in place of a value, so it has to change
// together with that text.
const QByteArray kPlaceholder = "<entfernt>";

// Lines "CAN <n>" up to `size` bytes: every part of the file differs.
QByteArray numberedLines(qint64 size)
{
    QByteArray text;
    text.reserve(size);
    // A line is 44 bytes and its number has a fixed width, so no two lines are alike. The loop
    // runs past the size and truncate cuts back: for 100 bytes it builds three lines, 132 bytes,
    // and the third is left with its first 12.
    for (int n = 0; text.size() < size; ++n)
        text += "CAN " + QByteArray::number(n).rightJustified(8, '0') + " 123 8 01 02 03 04 05 06 07 08\r\n";
    text.truncate(size);
    return text;
}

} // namespace

class SupportBundleTest : public QObject {
    Q_OBJECT
private:
    // Owns the directory on disk: replacing or destroying the object removes it with its files.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file(const QString &name) const { return m_dir->filePath(name); }

    SupportBundleSources sources() const
    {
        SupportBundleSources sources;
        sources.programDirectory = m_dir->path();
        sources.settingsFile = file(QStringLiteral("zelkorva.ini"));
        sources.toolVersion = QStringLiteral("ZEL_KORVA service tool 9.99");
        sources.portLines = QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verf\u00fcgbar"};
        return sources;
    }

private Q_SLOTS:
    // Runs before each test function and each data row. The assignment destroys the directory of
    // the previous run, so no file of an earlier row can end up in a bundle.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void bundleHoldsTheToolsFiles()
    {
        const QByteArray settings = "[General]\nUpdateServerHost=updates.example\nMailUser=zk\n";
        QVERIFY(writeFile(file(QStringLiteral("zelkorva.ini")), settings));
        const QByteArray imageA(1026, '\x5a');
        // Holds all byte values, so a conversion of text, line ends or zero bytes on the way into
        // the archive would show.
        const QByteArray imageB = everyByteValue(1026);
        QVERIFY(writeFile(file(QStringLiteral("0F0B1705.eep")), imageA));
        // The suffix counts in upper case too, and the entry keeps the spelling of the file.
        QVERIFY(writeFile(file(QStringLiteral("1A2B3C4D.EEP")), imageB));
        // Same base name as an image but another suffix: it must be neither packed nor reported as
        // skipped.
        QVERIFY(writeFile(file(QStringLiteral("0F0B1705.tmp")), "not an image"));
        QVERIFY(writeFile(file(QStringLiteral("terminal_log.txt")), "\rTERMINAL READY...\r\r\n"));
        // Three times the size that is kept, so the cut really happens and has to take the end,
        // not the beginning.
        const QByteArray canLog = numberedLines(3 * localfile::kMiB);
        QVERIFY(writeFile(file(QStringLiteral("CAN_LOG.txt")), canLog));
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("logs")));
        QVERIFY(writeFile(file(QStringLiteral("logs/zelkorva.log")), "newest\n"));
        QVERIFY(writeFile(file(QStringLiteral("logs/zelkorva.log.1")), "older\n"));
        const QString out = file(QStringLiteral("out/bundle.zip"));
        // A folder of its own for the archive, so that the listing at the end shows whatever else
        // write left beside it.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));

        const SupportBundleResult result = supportbundle::write(out, sources());
        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(result.skipped, QStringList());
        const std::optional<zipentries::Entries> bundle = zipentries::unpack(out);
        QVERIFY(bundle);
        // The order is part of the check: the version first, then settings, ports, images,
        // terminal text, CAN record and logs. The settings file appears as settings.ini, not under
        // its name on disk.
        const QStringList names{"version.txt", "settings.ini", "ports.txt", "0F0B1705.eep", "1A2B3C4D.EEP",
                                "terminal_log.txt", "CAN_LOG.txt", "logs/zelkorva.log", "logs/zelkorva.log.1"};
        QCOMPARE(bundle->names, names);
        QCOMPARE(result.entries, names);
        QCOMPARE(bundle->entry("settings.ini"), settings);
        QCOMPARE(bundle->entry("ports.txt"), QByteArray("ZELKORVA FW V166 (COMPORT: 3)\nCOM 5 verf\xc3\xbc" "gbar\n"));
        QCOMPARE(bundle->entry("0F0B1705.eep"), imageA);
        QCOMPARE(bundle->entry("1A2B3C4D.EEP"), imageB);
        QCOMPARE(bundle->entry("terminal_log.txt"), QByteArray("\rTERMINAL READY...\r\r\n"));
        // The last MiB of a longer record, byte for byte.
        QCOMPARE(bundle->entry("CAN_LOG.txt").size(), localfile::kMiB);
        // The numbered lines make this strict: a cut that is off by a single byte gives different
        // contents.
        QVERIFY(bundle->entry("CAN_LOG.txt") == canLog.right(localfile::kMiB));
        QCOMPARE(bundle->entry("logs/zelkorva.log"), QByteArray("newest\n"));
        QCOMPARE(bundle->entry("logs/zelkorva.log.1"), QByteArray("older\n"));

        const QString version = QString::fromUtf8(bundle->entry("version.txt"));
        // qVersion() is the Qt library in use at run time, so the expected text follows the
        // machine the test runs on.
        QVERIFY2(version.startsWith(QStringLiteral("ZEL_KORVA service tool 9.99\nQt %1").arg(QString::fromLatin1(qVersion()))),
                 qPrintable(version));
        QVERIFY2(version.contains(QSysInfo::prettyProductName()) && version.contains(QSysInfo::kernelVersion()),
                 qPrintable(version));
        // The heading for left-out files appears only when there is something to list.
        QVERIFY2(!version.contains(QStringLiteral("Nicht enthalten")), qPrintable(version));
        // Written beside and renamed: nothing else is left there.
        QCOMPARE(QDir(file(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"bundle.zip"});
    }

    // What is missing or refused is left out and named in version.txt.
    void leftOutInputsAreNamed()
    {
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(writeFile(outside.filePath(QStringLiteral("private.txt")), "private"));
        // Named like an image but leading out of the program directory. Following it would carry a
        // foreign file into the bundle.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("private.txt")), file(QStringLiteral("0F0B1705.eep"))));
        // 128 KiB is twice the 64 KiB limit quoted in the message below.
        QVERIFY(writeFile(file(QStringLiteral("big.eep")), QByteArray(128 * 1024, 'x')));
        // A directory under the name of the terminal's record: the name exists, but there is no
        // file to read.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("terminal_log.txt")));
        const QString out = file(QStringLiteral("bundle.zip"));

        const SupportBundleResult result = supportbundle::write(out, sources());
        QVERIFY2(result.ok, qPrintable(result.errorText));
        const std::optional<zipentries::Entries> bundle = zipentries::unpack(out);
        QVERIFY(bundle);
        // These two are made from the strings in sources(), not from files, so they are there even
        // when all files are missing or refused.
        QCOMPARE(bundle->names, (QStringList{"version.txt", "ports.txt"}));
        const QByteArray version = bundle->entry("version.txt");
        // The reasons stand in the order in which the entries would have been packed. The file too
        // large brings the reader's own message with its native path, the others a short reason.
        const QByteArrayList expected{
            "settings.ini: fehlt",
            "0F0B1705.eep: ein Verweis auf eine andere Datei",
            "big.eep: Die Datei " + QDir::toNativeSeparators(file(QStringLiteral("big.eep"))).toUtf8()
                + " ist zu gro\xc3\x9f (mehr als 64 KiB).",
            "terminal_log.txt: keine gew\xc3\xb6hnliche Datei",
            "CAN_LOG.txt: fehlt",
            "logs/zelkorva.log: fehlt",
        };
        // Compared as one block with two blanks before each name and a line end after the last, so
        // an extra or missing line between them fails.
        QVERIFY2(version.contains("\nNicht enthalten:\n  " + expected.join("\n  ") + "\n"), version.constData());
        QCOMPARE(result.skipped.size(), expected.size());
        // Covers both the contents of the linked file and its name, private.txt: the note must not
        // tell where the link leads.
        QVERIFY(!version.contains("private"));
    }

    void secretLookingValuesAreReplaced_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("password") << QByteArray("MailPassword=abc") << QByteArray("MailPassword=") + kPlaceholder;
        // The name, the blank before the equals sign and the CR at the end stay. What lies between
        // the equals sign and the CR is replaced, leading blank included.
        QTest::newRow("blanks and CR") << QByteArray("  MailPassword = a b\r") << QByteArray("  MailPassword =") + kPlaceholder + "\r";
        QTest::newRow("key") << QByteArray("CatalogueKey=k") << QByteArray("CatalogueKey=") + kPlaceholder;
        // The group prefix and lower case do not hide the name.
        QTest::newRow("in a group") << QByteArray("General/mailpassword=p") << QByteArray("General/mailpassword=") + kPlaceholder;
        // %50 is an encoded P. The name is judged in its decoded form but written back as it
        // stood.
        QTest::newRow("percent-encoded name") << QByteArray("Mail%50assword=p") << QByteArray("Mail%50assword=") + kPlaceholder;
        // An old password in a comment is still a password.
        QTest::newRow("commented out") << QByteArray("; MailPassword=old") << QByteArray("; MailPassword=") + kPlaceholder;
        QTest::newRow("token") << QByteArray("ApiToken=t") << QByteArray("ApiToken=") + kPlaceholder;
        // The first equals sign ends the name, so the second one belongs to the value and goes
        // with it.
        QTest::newRow("value with equals") << QByteArray("Secret=a=b") << QByteArray("Secret=") + kPlaceholder;
        // Ends in Key like CatalogueKey above, but a public key is no secret and its path is
        // useful to support.
        QTest::newRow("public key stays") << QByteArray("InstallerPublicKey=keys/pub.pem") << QByteArray("InstallerPublicKey=keys/pub.pem");
        QTest::newRow("other setting stays") << QByteArray("MailUser=zk") << QByteArray("MailUser=zk");
        QTest::newRow("group line stays") << QByteArray("[General]") << QByteArray("[General]");
    }
    void secretLookingValuesAreReplaced()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, shown);
        // The tested line stands between two harmless ones, which have to come back unchanged with
        // their line ends.
        QCOMPARE(supportbundle::withoutSecretValues("[General]\n" + line + "\nHttpPort=80\n"),
                 "[General]\n" + shown + "\nHttpPort=80\n");
    }

    // The secrets from the environment and from the settings file, wherever
    // they stand: a key's value, another setting, the terminal's text, the
    // tool's log, much repeated so that compression would hide them.
    void noSecretLeaves()
    {
        qputenv("ZELKORVA_MAIL_PASSWORD", kMailPassword.toUtf8());
        qputenv("ZELKORVA_CATALOGUE_KEY", kCatalogueKey.toUtf8());
        // Has to run while the variables are set. They are removed right after it, so that later
        // tests do not inherit them.
        const QStringList known = supportbundle::knownSecrets(SecretStore());
        qunsetenv("ZELKORVA_MAIL_PASSWORD");
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        QVERIFY(known.contains(kMailPassword) && known.contains(kCatalogueKey));

        // Two cases in one file: MailPassword is caught by its name, while Notes has a harmless
        // name and is caught only because its value is a known secret.
        QVERIFY(writeFile(file(QStringLiteral("zelkorva.ini")),
                          "[General]\nMailUser=zk\nMailPassword=" + kIniPassword.toUtf8() + "\nNotes=" + kMailPassword.toUtf8()
                              + "\n"));
        QByteArray terminal;
        for (int i = 0; i < 2000; ++i)
            terminal += "PASSWORT " + kMailPassword.toLatin1() + "\r";
        QVERIFY(writeFile(file(QStringLiteral("terminal_log.txt")), terminal));
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("logs")));
        QVERIFY(writeFile(file(QStringLiteral("logs/zelkorva.log")), "key " + kCatalogueKey.toUtf8() + "\n"));
        // A key behind 500 other bytes in an image: the search must not stop at text files.
        QVERIFY(writeFile(file(QStringLiteral("0F0B1705.eep")), QByteArray(500, 'e') + kCatalogueKey.toUtf8()));

        SupportBundleSources given = sources();
        given.secrets = known;
        const QString out = file(QStringLiteral("bundle.zip"));
        const SupportBundleResult result = supportbundle::write(out, given);
        QVERIFY2(result.ok, qPrintable(result.errorText));

        const QByteArray archive = readFile(out);
        const std::optional<zipentries::Entries> bundle = zipentries::unpack(out);
        QVERIFY(bundle);
        // The version, settings, ports, image, terminal text and one log. Files that hold a secret
        // are packed with it replaced, not dropped.
        QCOMPARE(bundle->names.size(), 6);
        for (const QString &secret : {kMailPassword, kCatalogueKey, kIniPassword}) {
            QVERIFY2(!archive.contains(secret.toUtf8()), qPrintable(secret));
            for (qsizetype i = 0; i < bundle->names.size(); ++i)
                QVERIFY2(!bundle->contents.at(i).contains(secret.toUtf8()), qPrintable(bundle->names.at(i)));
        }
        // What is not secret stays readable.
        QCOMPARE(bundle->entry("settings.ini"),
                 "[General]\nMailUser=zk\nMailPassword=" + kPlaceholder + "\nNotes=" + kPlaceholder + "\n");
        // Only the secret goes: the word before it, the CR after it and the start of the next
        // repeat are still there.
        QVERIFY(bundle->entry("terminal_log.txt").startsWith("PASSWORT " + kPlaceholder + "\rPASSWORT "));
    }

    // A link as the archive's name is refused and the file it leads to
    // stays as it was; nothing is left beside it.
    void linkAsOutIsRefused_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void linkAsOutIsRefused()
    {
        QFETCH(bool, dangling);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString target = outside.filePath(QStringLiteral("target.zip"));
        // In the dangling row the target stays absent, so that a write through the link would show
        // as a new file.
        if (!dangling)
            QVERIFY(writeFile(target, "kept"));
        const QString out = file(QStringLiteral("bundle.zip"));
        QVERIFY(QFile::link(target, out));

        const SupportBundleResult result = supportbundle::write(out, sources());
        QVERIFY(!result.ok);
        QCOMPARE(result.errorText, localfile::linkRefusedText(out));
        // Without a target the read is expected to give nothing; with one, the old contents have
        // to be intact.
        QCOMPARE(readFile(target), dangling ? QByteArray() : QByteArray("kept"));
        QCOMPARE(QFile::exists(target), !dangling);
        // The link itself has to survive too: a rename onto its name would have replaced it with a
        // plain file.
        QVERIFY(QFileInfo(out).isSymLink());
        // QDir leaves out broken links unless QDir::System is given, so the dangling row needs
        // that flag to see its own link.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"bundle.zip"});
    }

    // The folder is not created on the way; the error has to name the full path as the user's
    // system writes it.
    void folderThatIsNotThereFails()
    {
        const QString out = file(QStringLiteral("missing/bundle.zip"));
        const SupportBundleResult result = supportbundle::write(out, sources());
        QVERIFY(!result.ok);
        QVERIFY2(result.errorText.contains(QDir::toNativeSeparators(out)), qPrintable(result.errorText));
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(SupportBundleTest)
#include "tst_supportbundle.moc"
