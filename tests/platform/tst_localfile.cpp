// Whole-file reads within a limit, saves that never follow a link and keep
// the old file when the disk is full, and appends that refuse a link.
#include "platform/localfile.h"

#include "support/smalldisk.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Makes the enum storable in a QVariant, which addColumn and QFETCH need to carry it from a data
// row to the test.
Q_DECLARE_METATYPE(localfile::ReadFailure)

class LocalFileTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Holds the targets of links. They lie outside m_dir, so a write that followed a link would
    // show up here as a changed or newly made file.
    QTemporaryDir m_outside;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // QtTest calls this before every test function and every data row. Both directories live as
    // long as the test object, and the rows reuse names such as "subject", so leftovers of one row
    // would otherwise make the next one fail.
    void init()
    {
        for (QTemporaryDir *dir : {&m_dir, &m_outside}) {
            // QDir::System is needed to list pipes and links that lead nowhere; without it the
            // "subject" of those rows would survive into the next row.
            for (const QString &name : QDir(dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                const QString full = dir->filePath(name);
                // isDir() follows links, so a link to a directory also answers true. The second
                // test sends it to QFile::remove, which takes away the link alone and not the
                // content behind it.
                if (QFileInfo(full).isDir() && !QFileInfo(full).isSymLink())
                    QDir(full).removeRecursively();
                else
                    QFile::remove(full);
            }
        }
    }

    void readWholeFile_data()
    {
        // How the file at "subject" is made; "limit" the reader's limit.
        QTest::addColumn<QString>("kind");
        // Each value streamed into a row must have exactly its column's type, hence the
        // qint64(...) around plain numbers below.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<localfile::ReadFailure>("failure");
        QTest::addColumn<QString>("sentence");   // a part of the refusal
        QTest::newRow("regular file") << "regular" << qint64(1024) << localfile::ReadFailure::None << QString();
        QTest::newRow("empty file") << "empty" << qint64(10) << localfile::ReadFailure::None << QString();
        // The limit is inclusive: the ten bytes of "0123456789" pass with limit 10 and are refused
        // with limit 9 in the next row.
        QTest::newRow("exactly the limit") << "regular" << qint64(10) << localfile::ReadFailure::None << QString();
        QTest::newRow("one byte too large") << "regular" << qint64(9) << localfile::ReadFailure::TooLarge
                                            << "ist zu groß (mehr als 9 Byte)";
        QTest::newRow("3 GiB, not read") << "sparse" << qint64(1024 * 1024) << localfile::ReadFailure::TooLarge
                                         << "ist zu groß (mehr als 1 MiB)";
        QTest::newRow("a directory") << "directory" << qint64(1024) << localfile::ReadFailure::NotRegular
                                     << "ist keine gewöhnliche Datei";
        // A link as such is no reason to refuse a read; the type of what it leads to decides.
        // /dev/zero is a device that never ends, while the last row's link to a regular file is
        // read normally.
        QTest::newRow("a link to /dev/zero") << "zero" << qint64(1024) << localfile::ReadFailure::NotRegular
                                             << "ist keine gewöhnliche Datei";
        QTest::newRow("a pipe") << "fifo" << qint64(1024) << localfile::ReadFailure::NotRegular
                                << "ist keine gewöhnliche Datei";
        QTest::newRow("missing") << "missing" << qint64(1024) << localfile::ReadFailure::Missing << "wurde nicht gefunden";
        QTest::newRow("a link that leads nowhere") << "dangling" << qint64(1024) << localfile::ReadFailure::Missing
                                                   << "wurde nicht gefunden";
        QTest::newRow("a link to a regular file") << "link" << qint64(10) << localfile::ReadFailure::None << QString();
    }
    void readWholeFile()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        QFETCH(localfile::ReadFailure, failure);
        QFETCH(QString, sentence);
        const QByteArray content = kind == QLatin1String("empty") ? QByteArray() : QByteArray("0123456789");
        const QString subject = path(QStringLiteral("subject"));
        const QString target = m_outside.filePath(QStringLiteral("target"));
        // The kind "missing" matches no branch, so nothing is created and the row relies on init()
        // having removed the previous "subject".
        if (kind == QLatin1String("regular") || kind == QLatin1String("empty")) {
            QVERIFY(writeFile(subject, content));
        } else if (kind == QLatin1String("sparse")) {
            QFile file(subject);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Resizing sets the length without writing the data. The cast comes first because 3 *
            // 1024 * 1024 * 1024 = 3221225472 does not fit in an int.
            QVERIFY(file.resize(qint64(3) * 1024 * 1024 * 1024));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(subject));
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), subject));
        } else if (kind == QLatin1String("fifo")) {
            // Opening it would wait for a writer for ever.
            QCOMPARE(::mkfifo(QFile::encodeName(subject).constData(), 0600), 0);
        } else if (kind == QLatin1String("dangling")) {
            // The target is deliberately not created, so the link exists but opening through it
            // finds nothing.
            QVERIFY(QFile::link(target, subject));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(target, content));
            QVERIFY(QFile::link(target, subject));
        }

        const localfile::ReadResult read = localfile::readWholeFile(subject, limit);
        QCOMPARE(read.failure, failure);
        if (failure == localfile::ReadFailure::None) {
            // A failed QVERIFY2 returns from the test function, so the dereference in the next
            // line is reached only with bytes present.
            QVERIFY2(read.bytes, qPrintable(read.errorText));
            QCOMPARE(*read.bytes, content);
            QVERIFY(read.errorText.isEmpty());
        } else {
            QVERIFY(!read.bytes);
            QVERIFY2(read.errorText.contains(sentence), qPrintable(read.errorText));
            QVERIFY2(read.errorText.contains(QDir::toNativeSeparators(subject)), qPrintable(read.errorText));
        }
    }

    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("MiB") << qint64(256) * 1024 * 1024 << "256 MiB";
        QTest::newRow("KiB") << qint64(64) * 1024 << "64 KiB";
        // 32767 * 128 - 1 = 4194175 is just below 4 MiB (4194304) and no whole number of KiB; the
        // text must give the exact count, not a rounded one.
        QTest::newRow("blocks of 128, less one") << qint64(32767) * 128 - 1 << "4194175 Byte";
    }
    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(localfile::byteCountText(bytes), text);
    }

    void saveReplacesTheFileWhole()
    {
        const QString file = path(QStringLiteral("0F0B1705.eep"));
        // The old content is much longer than the new: overwriting in place without truncating
        // would leave 1997 old bytes behind "new".
        QVERIFY(writeFile(file, QByteArray(2000, 'o')));
        const localfile::WriteResult saved = localfile::saveFile(file, "new");
        QVERIFY2(saved.ok, qPrintable(saved.errorText));
        QCOMPARE(readFile(file), QByteArray("new"));
        // Nothing of the temporary file is left beside it.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"0F0B1705.eep"});
    }

    void saveRefusesALink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("to a file") << true;
        // QFileInfo::exists() is false for such a link, so a check by existence alone would miss
        // it, and a write through it would create the target.
        QTest::newRow("to nowhere") << false;
    }
    void saveRefusesALink()
    {
        QFETCH(bool, targetExists);
        const QString target = m_outside.filePath(QStringLiteral("notes"));
        if (targetExists)
            QVERIFY(writeFile(target, "keep me"));
        const QString link = path(QStringLiteral("lastsel.inc"));
        QVERIFY(QFile::link(target, link));

        localfile::SafeFileWriter writer(link);
        const localfile::WriteResult opened = writer.open();
        QVERIFY(!opened.ok);
        QCOMPARE(opened.errorText, localfile::linkRefusedText(link));
        QVERIFY(opened.errorText.contains(QDir::toNativeSeparators(link)));

        const localfile::WriteResult saved = localfile::saveFile(link, "3\r\n");
        QVERIFY(!saved.ok);
        QCOMPARE(saved.errorText, localfile::linkRefusedText(link));
        // In the "to nowhere" row this shows that the refused save did not create the target.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(readFile(target), QByteArray("keep me"));
        // The link must also not have been replaced by a regular file.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    void linkThatTakesThePlaceDuringTheWrite()
    {
        const QString target = m_outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, "keep me"));
        const QString file = path(QStringLiteral("terminal_log.txt"));
        localfile::SafeFileWriter writer(file);
        QVERIFY(writer.open().ok);
        QVERIFY(writer.write("log"));
        // Creating the link succeeds only while nothing has the final name, so this also shows
        // that the written bytes are not there before commit(). The path was free at open(), so
        // commit() has to look again.
        QVERIFY(QFile::link(target, file));
        const localfile::WriteResult committed = writer.commit();
        QVERIFY(!committed.ok);
        QCOMPARE(committed.errorText, localfile::linkRefusedText(file));
        QCOMPARE(readFile(target), QByteArray("keep me"));
    }

    void fullDiskKeepsTheOldFile()
    {
        SmallDisk disk;
        // Mounting may not be possible where the test runs; the test is then skipped, not failed.
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of its own: ") + disk.errorText()));
        const QString file = disk.filePath(QStringLiteral("0F0B1705.eep"));
        const QByteArray old(1026, 'o');
        QVERIFY(writeFile(file, old));
        // Filled only after the old file is written, so that file is complete and just the new
        // save runs out of room.
        QVERIFY(disk.fill());

        // Same length as the old file, but the old one must stay until the new one is complete, so
        // the save needs extra room that the full disk lacks.
        const localfile::WriteResult saved = localfile::saveFile(file, QByteArray(1026, 'n'));
        QVERIFY(!saved.ok);
        QVERIFY2(saved.errorText.contains(QDir::toNativeSeparators(file)), qPrintable(saved.errorText));
        QVERIFY2(saved.errorText.contains(QStringLiteral("die alte Datei bleibt erhalten")), qPrintable(saved.errorText));
        QCOMPARE(readFile(file), old);
        // The temporary file went with the failure.
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files), (QStringList{"0F0B1705.eep", "filler"}));
    }

    void appendRefusesALink()
    {
        const QString target = m_outside.filePath(QStringLiteral("notes"));
        QVERIFY(writeFile(target, "keep me"));
        const QString link = path(QStringLiteral("CAN_LOG.txt"));
        QVERIFY(QFile::link(target, link));
        QFile file;
        QString why;
        QVERIFY(!localfile::openForAppend(file, link, &why));
        QCOMPARE(why, localfile::linkRefusedText(link));
        QCOMPARE(readFile(target), QByteArray("keep me"));

        const QString own = path(QStringLiteral("own.txt"));
        QFile appended;
        // The file does not exist yet, so the first open has to create it. The second must
        // continue at its end: truncating would leave "b" instead of "ab".
        QVERIFY2(localfile::openForAppend(appended, own, &why), qPrintable(why));
        QCOMPARE(appended.write("a"), qint64(1));
        appended.close();
        QVERIFY(localfile::openForAppend(appended, own, &why));
        QCOMPARE(appended.write("b"), qint64(1));
        appended.close();
        QCOMPARE(readFile(own), QByteArray("ab"));
    }
};

QTEST_GUILESS_MAIN(LocalFileTest)
#include "tst_localfile.moc"
