// CAN_LOG.txt in a temporary program directory: appending across opens,
// the hand-over to CAN_LOG.1.txt when it is full (with a small limit, so no
// test writes 64 MiB), and a link in its place refused.
#include "tunnel/canlog.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

const QByteArray kRotated = QByteArray(CanLog::kRotatedLine) + "\r\n";

// A line of `size` bytes with its CR LF, numbered by its first byte.
QByteArray numberedLine(int number, int size = 100)
{
    return QByteArray(size - 2, char('A' + number % 26)) + "\r\n";
}

} // namespace

class CanLogTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString logPath() const { return m_dir->filePath(QStringLiteral("CAN_LOG.txt")); }
    QString olderPath() const { return m_dir->filePath(QStringLiteral("CAN_LOG.1.txt")); }

    static void writeLines(CanLog &log, int from, int count)
    {
        for (int number = from; number < from + count; ++number) {
            const QByteArray line = numberedLine(number);
            log.writeLine(line.left(line.size() - 2));
            // The relay's state timer flushes between frames.
            log.flush();
        }
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void appendsAcrossOpens()
    {
        QVERIFY(writeFile(logPath(), "earlier\r\n"));
        CanLog log(logPath());
        log.open();
        log.writeLine("TX TO SERVER:", QByteArray("\x00\x7D", 2));
        log.close();
        log.open();
        log.writeLine("++TCP/IP-CONNECTION CLOSED!");
        log.close();
        QCOMPARE(readFile(logPath()), QByteArray("earlier\r\nTX TO SERVER:\x00\x7D\r\n++TCP/IP-CONNECTION CLOSED!\r\n", 55));
        QVERIFY(log.takeProblem().isEmpty());
        QVERIFY(!QFile::exists(olderPath()));
    }

    void fullFileBecomesTheOlderOne()
    {
        // Room for ten lines of 100 bytes.
        CanLog log(logPath(), 1000);
        log.open();
        writeLines(log, 0, 10);
        QCOMPARE(QFileInfo(logPath()).size(), 1000);
        QVERIFY(!QFile::exists(olderPath()));

        writeLines(log, 10, 3);
        QByteArray older;
        for (int number = 0; number < 10; ++number)
            older += numberedLine(number);
        QCOMPARE(readFile(olderPath()), older);
        QCOMPARE(readFile(logPath()), kRotated + numberedLine(10) + numberedLine(11) + numberedLine(12));
        QVERIFY(log.takeProblem().isEmpty());
    }

    void neverMoreThanTwiceTheLimitOnDisk()
    {
        const qint64 limit = 1000;
        CanLog log(logPath(), limit);
        log.open();
        for (int round = 0; round < 40; ++round) {
            writeLines(log, round * 7, 7);
            QVERIFY(QFileInfo(logPath()).size() <= limit);
            QVERIFY(QFileInfo(olderPath()).size() <= limit);
        }
        log.close();
        // The newest lines are in CAN_LOG.txt, the ones just before in CAN_LOG.1.txt.
        const QByteArray newest = readFile(logPath());
        QVERIFY(newest.startsWith(kRotated));
        QVERIFY(newest.endsWith(numberedLine(40 * 7 - 1)));
        QVERIFY(readFile(olderPath()).startsWith(kRotated));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
    }

    void existingFullFileIsHandedOverAtTheFirstLines()
    {
        QVERIFY(writeFile(olderPath(), "oldest\r\n"));
        QVERIFY(writeFile(logPath(), QByteArray(990, 'x')));
        CanLog log(logPath(), 1000);
        log.open();
        writeLines(log, 0, 1);
        QCOMPARE(readFile(olderPath()), QByteArray(990, 'x'));
        QCOMPARE(readFile(logPath()), kRotated + numberedLine(0));
    }

    void linkInItsPlaceIsRefusedOnce()
    {
        const QString target = m_dir->filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(target, "untouched"));
        QVERIFY(QFile::link(target, logPath()));
        CanLog log(logPath());
        log.open();
        log.writeLine("++TRY TO CONNECT TO SERVER...");
        log.flush();
        const QString problem = log.takeProblem();
        QVERIFY2(problem.startsWith(QStringLiteral("++CAN_LOG.txt: ")), qPrintable(problem));
        QVERIFY2(problem.contains(QDir::toNativeSeparators(logPath())), qPrintable(problem));
        log.writeLine("more");
        log.flush();
        QVERIFY(log.takeProblem().isEmpty());
        log.close();
        QCOMPARE(readFile(target), QByteArray("untouched"));
        // Opened again, it is told again.
        log.open();
        QVERIFY(!log.takeProblem().isEmpty());
    }

    void writeFailureIsToldOnce()
    {
        // A file size limit on this process makes writes past it fail, as a
        // full disk does.
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 150;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        CanLog log(logPath());
        log.open();
        writeLines(log, 0, 3);
        const QString problem = log.takeProblem();
        writeLines(log, 3, 3);
        const QString later = log.takeProblem();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY2(problem.startsWith(QStringLiteral("++CAN_LOG.txt: ")), qPrintable(problem));
        QVERIFY(later.isEmpty());
        // The write that met the limit may have put part of its line down;
        // nothing came after it.
        QVERIFY(readFile(logPath()).startsWith(numberedLine(0)));
        QCOMPARE(QFileInfo(logPath()).size(), 150);
    }

    void linkNamedAsTheOlderFileIsReplacedNotFollowed()
    {
        const QString target = m_dir->filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(target, "untouched"));
        QVERIFY(QFile::link(target, olderPath()));
        CanLog log(logPath(), 300);
        log.open();
        writeLines(log, 0, 4);
        QCOMPARE(readFile(target), QByteArray("untouched"));
        QVERIFY(!QFileInfo(olderPath()).isSymLink());
        QCOMPARE(readFile(olderPath()), numberedLine(0) + numberedLine(1) + numberedLine(2));
    }
};

QTEST_GUILESS_MAIN(CanLogTest)
#include "tst_canlog.moc"
