// The block transfer on a scripted line: a loader played by the test answers
// at chosen polls, so every counted wait is asserted as an exact count and
// every message of both profiles in its order.
#include "device/blocktransfer.h"
#include "recordedreports.h"
#include "scriptedline.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Restated from the wire, not imported from the code under test.
constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr char kBar = 0x7C;    // configuration reset request "|"
constexpr char kBrace = 0x7B;  // firmware reset request "{"
// One SOH, the block number, its complement, 128 data bytes and one checksum byte: 1 + 1 + 1 + 128
// + 1 = 132.
constexpr int kBlockOnWire = 132;

// The device's loader as the test plays it on the scripted line.
struct ScriptedLoader {
    // Has to match the profile under test. With the wrong byte the loader never starts, and the
    // run ends in the reset phase instead of the phase a test is after.
    char reset = kBar;
    bool echoes = true;
    bool opensWithNak = true;
    bool strayBytes = false;     // "C" and a second echo while the tool waits
    bool nakEverything = false;
    // Keyed by arrival, not by block number: a repeated block takes the next count, so {1, 3}
    // refuses blocks 1 and 2 once each.
    QSet<int> nakOnce;           // block counts answered NAK the first time
    // Compared with the accepted blocks. With 2, the third block still arrives and is counted, but
    // gets no answer.
    int silentAfterBlock = 0;    // 0: never silent

    bool started = false;
    int blocksSeen = 0;
    int accepted = 0;
    // A block comes in several writes, so its bytes gather here until 132 are present.
    QByteArray pending;
    QList<QByteArray> frames;    // every block as it arrived
    QByteArray image;            // accepted data
    bool gotEot = false;
    bool gotCan = false;

    // The scripted line calls this for each write of the tool. The loader first waits for the
    // reset request, then takes in blocks, and schedules its answers as a number of polls from
    // now. The tests' exact poll counts rest on these delays.
    void operator()(ScriptedLine &line, const QByteArray &written)
    {
        if (!started) {
            // The request has to be a write of exactly one byte. A loader that does not echo stays
            // in this state for good, so repeated requests all end here.
            if (written != QByteArray(1, reset) || !echoes)
                return;
            started = true;
            line.arriveIn(3, QByteArray(1, reset));
            if (strayBytes)
                line.arriveIn(5, QByteArray("C") + reset);
            // The NAK that opens the transfer comes after the echo at poll 3 and the stray bytes
            // at poll 5, so a tool that waits for it has to read past those.
            if (opensWithNak)
                line.arriveIn(10, QByteArray(1, kNak));
            return;
        }
        // A lone 0x04 or 0x18 counts as EOT or CAN just between blocks. Inside a block it is data:
        // block 4 sends its number as a single byte 0x04, but SOH is already pending by then, so
        // it falls through to the block bytes.
        if (pending.isEmpty() && written.size() == 1 && (written.at(0) == kEot || written.at(0) == kCan)) {
            (written.at(0) == kEot ? gotEot : gotCan) = true;
            return;
        }
        pending += written;
        if (pending.size() < kBlockOnWire)
            return;
        const QByteArray frame = pending.left(kBlockOnWire);
        pending.remove(0, kBlockOnWire);
        // Recorded before the answer is chosen, so refused and unanswered blocks are in the list
        // too.
        frames << frame;
        ++blocksSeen;
        // Silence is decided before the stray byte and the NAK, so an unanswered block leaves the
        // line entirely quiet and the tool's wait runs its full count.
        if (silentAfterBlock > 0 && accepted >= silentAfterBlock)
            return;
        // Lands one poll before the real answer, so the tool has to skip it without taking it for
        // an ACK or a NAK.
        if (strayBytes)
            line.arriveIn(1, QByteArray("C"));
        // remove() returns true just when the count was in the set, and takes it out in the same
        // step. With nakEverything the set is not touched.
        if (nakEverything || nakOnce.remove(blocksSeen)) {
            line.arriveIn(2, QByteArray(1, kNak));
            return;
        }
        ++accepted;
        // Skips SOH, number and complement and leaves out the checksum, so the image holds data
        // bytes alone, in the order they were accepted.
        image += frame.mid(3, 128);
        line.arriveIn(2, QByteArray(1, kAck));
    }
};

// Test data in which a swapped or repeated block shows. Since i * 13 repeats after 256 bytes, i /
// 256 shifts each further stretch by one: byte 0 is 0, byte 256 is (3328 + 1) & 0xFF = 1. Without
// it, blocks 1 and 3 would be equal.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 256) & 0xFF);
    return bytes;
}

// Dereferences the optional without a check, so callers must stay within 32767 * 128 - 1 bytes.
// Larger sizes are tested on fromFileBytes directly.
TransferImage imageOf(const QByteArray &fileBytes)
{
    return *TransferImage::fromFileBytes(fileBytes);
}

struct Run {
    TransferOutcome outcome;
    ScriptedLine line;
    RecordedReports reports;
};

// The responder keeps a reference to the loader, so the loader must live as long as the line may
// still be written to. The tests declare it before the Run. One recorder takes all four report
// roles, which puts events, statuses, progress and pumps in one place.
void runTransfer(Run &run, ScriptedLoader &loader, const TransferProfile &profile, const TransferImage &image)
{
    run.line.setResponder([&loader](ScriptedLine &line, const QByteArray &written) { loader(line, written); });
    BlockTransfer transfer(run.line, profile, TransferReports{run.reports, run.reports, run.reports, run.reports});
    run.outcome = transfer.run(image);
}

} // namespace

// Lets the outcome be a column of a data-driven test, as in nakCounterSpansTheRun. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(TransferOutcome)

class BlockTransferTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The block count is fileSize / 128 + 1, so at least one zero byte always follows the file.
    // 127 bytes fit one block with one zero, while 128 bytes need a second block made of zeros
    // alone.
    void imageIsPaddedPastTheFile_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("blocks");
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("127") << 127 << 1;
        QTest::newRow("exactly one block") << 128 << 2;
        QTest::newRow("129") << 129 << 2;
        QTest::newRow("1000") << 1000 << 8;
        QTest::newRow("1024") << 1024 << 9;
        // 4194175 bytes: with the one byte of padding they fill 32767 blocks exactly.
        QTest::newRow("largest") << 32767 * 128 - 1 << 32767;
    }
    void imageIsPaddedPastTheFile()
    {
        QFETCH(int, fileSize);
        QFETCH(int, blocks);
        const QByteArray file = pattern(fileSize);
        const std::optional<TransferImage> image = TransferImage::fromFileBytes(file);
        QVERIFY(image);
        QCOMPARE(image->blockCount(), blocks);
        QCOMPARE(image->bytes().size(), qsizetype(blocks) * 128);
        QCOMPARE(image->bytes().left(fileSize), file);
        // Everything after the file has to be zero, from a single byte for 127 up to a whole block
        // for 128 or an empty file.
        QCOMPARE(image->bytes().mid(fileSize), QByteArray(blocks * 128 - fileSize, '\0'));
    }

    void tooLargeImageIsRefused()
    {
        // One byte over the limit: 4194176 bytes fill 32767 blocks with no room for the padding,
        // and would need block 32768.
        QVERIFY(!TransferImage::fromFileBytes(QByteArray(32767 * 128, 'x')));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Extends the empty file to the length wanted without writing any data, so the case stays
        // quick.
        QVERIFY(file.resize(qint64(32767) * 128));
        file.close();
        const TransferImageLoad load = LoadTransferImage(path);
        QVERIFY(!load.image);
        QVERIFY2(load.error.contains(QStringLiteral("zu groß")), qPrintable(load.error));

        // A file that is not there also gives no image, and the error has to name it.
        const TransferImageLoad missing = LoadTransferImage(dir.filePath(QStringLiteral("none.bin")));
        QVERIFY(!missing.image);
        QVERIFY2(missing.error.contains(QStringLiteral("none.bin")), qPrintable(missing.error));
    }

    // Files are judged by their size before a byte is read: the largest that
    // fits 32,767 blocks loads, anything else is refused by name.
    void transferFileIsBoundedBeforeItIsRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("refusal");   // empty: the image loads
        constexpr qint64 kLargestFile = qint64(32767) * 128 - 1;
        QTest::newRow("largest file") << "sparse" << kLargestFile << QString();
        QTest::newRow("one byte more") << "sparse" << kLargestFile + 1 << "ist zu groß (mehr als 4194175 Byte)";
        // The first factor is qint64, so the product 3221225472 is computed in 64 bits. It lies
        // above the int range, so a size cut to 32 bits would not pass unnoticed.
        QTest::newRow("3 GiB") << "sparse" << qint64(3) * 1024 * 1024 * 1024 << "ist zu groß (mehr als 4194175 Byte)";
        // The device file reports size 0 but never stops yielding bytes, so a check on size alone
        // would let it through. The kind of file has to be checked as well.
        QTest::newRow("/dev/zero") << "zero" << qint64(0) << "ist keine gewöhnliche Datei";
        QTest::newRow("a directory") << "directory" << qint64(0) << "ist keine gewöhnliche Datei";
    }
    void transferFileIsBoundedBeforeItIsRead()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        if (kind == QLatin1String("sparse")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file object goes out of scope right after this, which closes the file before it
            // is loaded.
            QVERIFY(file.resize(size));
        } else if (kind == QLatin1String("zero")) {
            // The link sits at the test's own path, so the error is expected to name that path and
            // not the target.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        const TransferImageLoad load = LoadTransferImage(path);
        if (refusal.isEmpty()) {
            QVERIFY2(load.image, qPrintable(load.error));
            QCOMPARE(load.image->blockCount(), 32767);
            return;
        }
        QVERIFY(!load.image);
        // Both parts matter: the reason for the refusal and the full path of the file refused.
        QVERIFY2(load.error.contains(refusal) && load.error.contains(path), qPrintable(load.error));
    }

    // An exact half goes to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and
    // gives 38. Rounding halves up would give 13 for the first, and cutting off would give 37 for
    // the second. The thirds check ordinary rounding.
    void percentageRoundsHalvesToEven_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("percent");
        QTest::newRow("12.5") << 1 << 8 << 12;
        QTest::newRow("37.5") << 3 << 8 << 38;
        QTest::newRow("0.5") << 1 << 200 << 0;
        QTest::newRow("1.5") << 3 << 200 << 2;
        QTest::newRow("2.5") << 5 << 200 << 2;
        QTest::newRow("a third") << 1 << 3 << 33;
        QTest::newRow("two thirds") << 2 << 3 << 67;
        QTest::newRow("all") << 8 << 8 << 100;
    }
    void percentageRoundsHalvesToEven()
    {
        QFETCH(int, k);
        QFETCH(int, n);
        QFETCH(int, percent);
        QCOMPARE(BlockTransfer::percentage(k, n), percent);
    }

    void blocksOnTheWire()
    {
        // Block 1 of 128 bytes 0xFF: 01 01 FE, the data, checksum 0x80.
        const TransferImage ones = imageOf(QByteArray(127, char(0xFF)) + char(0xFF));
        // The checksum is the low byte of the data sum: 128 * 0xFF = 32640 = 0x7F80, which leaves
        // 0x80. The header is not part of it.
        QCOMPARE(BlockTransfer::blockFrame(ones, 1), QByteArray("\x01\x01\xFE") + QByteArray(128, char(0xFF)) + char(0x80));
        // An empty file: one block of zeros, checksum 0.
        QCOMPARE(BlockTransfer::blockFrame(imageOf({}), 1), QByteArray("\x01\x01\xFE", 3) + QByteArray(128, '\0') + '\0');
        // 300 blocks: number 0xFF at 255, 0x00 with complement 0xFF at 256, 0x2C at 300.
        const TransferImage many = imageOf(pattern(300 * 128 - 1));
        // The length 3 is needed because the literal holds a zero byte, at which QByteArray would
        // otherwise end the string.
        QCOMPARE(BlockTransfer::blockFrame(many, 255).left(3), QByteArray("\x01\xFF\x00", 3));
        QCOMPARE(BlockTransfer::blockFrame(many, 256).left(3), QByteArray("\x01\x00\xFF", 3));
        // The number byte is the low byte of the count: 300 = 0x12C gives 0x2C, and its complement
        // is 0xFF - 0x2C = 0xD3.
        QCOMPARE(BlockTransfer::blockFrame(many, 300).left(3), QByteArray("\x01\x2C\xD3", 3));
    }

    // 300 bytes make three blocks of 384 bytes in all, the last 84 of them zeros. With this
    // profile the event log and the status line get the same texts in the same order.
    void configurationRunReportsEveryStep()
    {
        ScriptedLoader loader;
        Run run;
        const QByteArray file = pattern(300);
        runTransfer(run, loader, transferprofile::configuration(), imageOf(file));
        QCOMPARE(run.outcome, TransferOutcome::Success);
        const QStringList messages{"auf Controllerreset warten...", "Controllerreset empfangen", "Handshake abgeschlossen",
                                   "Blöcke gesamt: 3", "sende Blocknummer: 1", "ACK", "sende Blocknummer: 2", "ACK",
                                   "sende Blocknummer: 3", "ACK", "sende 'End of transmitted'", "Erfolgreich übertragen!"};
        QCOMPARE(run.reports.events, messages);
        QCOMPARE(run.reports.statuses, messages);
        QVERIFY(loader.gotEot);
        QCOMPARE(loader.image, file + QByteArray(84, '\0'));
        // Each block in five writes: SOH, number, complement, data, checksum.
        const QList<ScriptedLine::Write> &writes = run.line.writes();
        // One reset request, three blocks of five writes and one EOT: 17 writes.
        QCOMPARE(writes.size(), 1 + 3 * 5 + 1);
        QCOMPARE(writes.at(0).bytes, QByteArray(1, kBar));
        for (int k = 0; k < 3; ++k) {
            // Block k + 1 starts at write 1 + 5 * k. For k = 2 that is write 11 for SOH, 12 for
            // the number and 14 for the data.
            QCOMPARE(writes.at(1 + 5 * k).bytes, QByteArray(1, kSoh));
            QCOMPARE(writes.at(2 + 5 * k).bytes, QByteArray(1, char(k + 1)));
            QCOMPARE(writes.at(4 + 5 * k).bytes.size(), 128);
        }
        QCOMPARE(writes.last().bytes, QByteArray(1, kEot));
        // No answer to EOT is awaited.
        QCOMPARE(writes.last().afterPolls, run.line.polls());
        // The progress starts at 0 of 3, moves on by one for each accepted block, and is cleared
        // with {0, 0} at the end.
        QCOMPARE(run.reports.progress,
                 (QList<std::pair<qint64, qint64>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 0}}));
    }

    // 1023 bytes make eight blocks. Unlike the configuration profile, this one logs no line while
    // it waits for the reset, and its status line shows percentages alone.
    void firmwareRunShowsPercentagesAndYields()
    {
        ScriptedLoader loader;
        loader.reset = kBrace;
        Run run;
        runTransfer(run, loader, transferprofile::firmware(), imageOf(pattern(8 * 128 - 1)));
        QCOMPARE(run.outcome, TransferOutcome::Success);
        QCOMPARE(run.line.writes().first().bytes, QByteArray(1, kBrace));
        QStringList messages{"Controllerreset empfangen", "Handshake abgeschlossen", "Blöcke gesamt: 8"};
        QStringList statuses;
        for (int k = 1; k <= 8; ++k) {
            messages << QStringLiteral("sende Blocknummer: %1").arg(k) << "ACK";
            // Four of the eight steps are exact halves and go to the even side: 12.5 to 12, 37.5
            // to 38, 62.5 to 62 and 87.5 to 88.
            statuses << QStringLiteral("%1 % übertragen!").arg(QList<int>{12, 25, 38, 50, 62, 75, 88, 100}.at(k - 1));
        }
        messages << "sende 'EOT' !" << "Erfolgreich geflasht!";
        QCOMPARE(run.reports.events, messages);
        QCOMPARE(run.reports.statuses, statuses);
        // One yield per logged line, and three of its own.
        QCOMPARE(run.reports.pumps, int(messages.size()) + 3);
    }

    // Without an echo the tool sends its request again after every 1000 polls and gives up after
    // 600 rounds, in both profiles.
    void resetPhaseCounts_data()
    {
        QTest::addColumn<bool>("configuration");
        QTest::newRow("configuration") << true;
        QTest::newRow("firmware") << false;
    }
    void resetPhaseCounts()
    {
        QFETCH(bool, configuration);
        ScriptedLoader loader;
        loader.echoes = false;
        Run run;
        runTransfer(run, loader, configuration ? transferprofile::configuration() : transferprofile::firmware(),
                    imageOf(pattern(10)));
        QCOMPARE(run.outcome, TransferOutcome::ResetNotRecognised);
        const QList<ScriptedLine::Write> &writes = run.line.writes();
        QCOMPARE(writes.size(), 600);
        for (int round = 0; round < 600; ++round) {
            QCOMPARE(writes.at(round).bytes, QByteArray(1, configuration ? kBar : kBrace));
            // Round 0 writes at poll 0 and round 599 at poll 599000. The last round is polled to
            // its end too, which makes 600000 in all.
            QCOMPARE(writes.at(round).afterPolls, qint64(round) * 1000);
        }
        QCOMPARE(run.line.polls(), qint64(600) * 1000);
        QCOMPARE(run.reports.events.last(), QStringLiteral("Reset nicht erkannt!"));
        // The firmware profile leaves the status line untouched when the reset fails.
        QCOMPARE(run.reports.statuses.isEmpty(), !configuration);
    }

    void echoOnTheLastPollOfARound()
    {
        // The loader wakes late: the echo of the third request comes on the
        // 1000th poll of its round and still counts.
        ScriptedLine line;
        int requests = 0;
        line.setResponder([&](ScriptedLine &l, const QByteArray &) {
            if (++requests == 3)
                l.arriveIn(1000, QByteArray(1, kBar));
            // Both delays count from the third request, so the NAK comes one poll after the echo
            // and falls into the handshake wait.
            if (requests == 3)
                l.arriveIn(1001, QByteArray(1, kNak));
        });
        RecordedReports reports;
        BlockTransfer transfer(line, transferprofile::configuration(), TransferReports{reports, reports, reports, reports});
        // The outcome is not checked, because this responder never answers a block. The test is
        // about the writes up to the first SOH.
        transfer.run(imageOf({}));
        const QList<ScriptedLine::Write> &writes = line.writes();
        QCOMPARE(writes.at(2).bytes, QByteArray(1, kBar));
        // A block start directly after the third request shows that no fourth request went out.
        QCOMPARE(writes.at(3).bytes, QByteArray(1, kSoh));
        QVERIFY(reports.events.contains(QStringLiteral("Handshake abgeschlossen")));
    }

    void handshakeWaitsAMillionPolls_data()
    {
        QTest::addColumn<bool>("configuration");
        QTest::newRow("configuration") << true;
        QTest::newRow("firmware") << false;
    }
    void handshakeWaitsAMillionPolls()
    {
        QFETCH(bool, configuration);
        ScriptedLoader loader;
        loader.reset = configuration ? kBar : kBrace;
        loader.opensWithNak = false;
        loader.strayBytes = true;   // "C" and a late echo do not end the wait
        Run run;
        runTransfer(run, loader, configuration ? transferprofile::configuration() : transferprofile::firmware(),
                    imageOf(pattern(10)));
        QCOMPARE(run.outcome, TransferOutcome::HandshakeFailed);
        // Echo taken at poll 3, then exactly a million one-byte polls.
        QCOMPARE(run.line.polls(), qint64(3) + 1000000);
        // Just the reset request was written: a failed handshake sends neither a block nor a CAN.
        QCOMPARE(run.line.writes().size(), 1);
        // The configuration profile logs the failure, while the firmware profile leaves it out of
        // the event log.
        QCOMPARE(run.reports.events.contains(QStringLiteral("Handshake fehlgeschlagen!")), configuration);
    }

    // The wait for an answer differs between the profiles: a million polls for configuration, a
    // hundred thousand for firmware.
    void unansweredBlockIsAbandoned_data()
    {
        QTest::addColumn<bool>("configuration");
        QTest::addColumn<int>("polls");
        QTest::newRow("configuration") << true << 1000000;
        QTest::newRow("firmware") << false << 100000;
    }
    void unansweredBlockIsAbandoned()
    {
        QFETCH(bool, configuration);
        QFETCH(int, polls);
        ScriptedLoader loader;
        loader.reset = configuration ? kBar : kBrace;
        loader.silentAfterBlock = 2;
        Run run;
        runTransfer(run, loader, configuration ? transferprofile::configuration() : transferprofile::firmware(),
                    imageOf(pattern(5 * 128)));
        QCOMPARE(run.outcome, TransferOutcome::Abandoned);
        QCOMPARE(loader.blocksSeen, 3);
        QVERIFY(loader.gotCan);
        const QList<ScriptedLine::Write> &writes = run.line.writes();
        QCOMPARE(writes.last().bytes, QByteArray(1, kCan));
        // The write before CAN is the checksum that ends the third block, so the difference is the
        // length of the wait for its answer, to the poll.
        QCOMPARE(writes.last().afterPolls - writes.at(writes.size() - 2).afterPolls, qint64(polls));
        if (configuration) {
            // The configuration profile shows this text in the status line and not in the log. The
            // firmware profile logs it.
            QCOMPARE(run.reports.statuses.last(), QStringLiteral("Retry error!"));
            QVERIFY(!run.reports.events.contains(QStringLiteral("Retry error!")));
        } else {
            QCOMPARE(run.reports.events.last(), QStringLiteral("Retry error!"));
        }
        QCOMPARE(run.reports.progress.last(), (std::pair<qint64, qint64>{0, 0}));
    }

    // An ACK does not reset the NAK counter. Ten refusals in a run of 12 blocks are made good, for
    // 12 + 10 = 22 arrivals, and the eleventh ends the run even though each block was refused just
    // once.
    void nakCounterSpansTheRun_data()
    {
        QTest::addColumn<QList<int>>("naks");   // block counts answered NAK once
        QTest::addColumn<bool>("nakEverything");
        QTest::addColumn<TransferOutcome>("outcome");
        QTest::addColumn<int>("blocksSeen");
        QTest::newRow("ten over ten blocks") << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19} << false
                                             << TransferOutcome::Success << 12 + 10;
        // Arrivals count repeats: arrivals 1 and 2 are block 1, sent twice.
        QTest::newRow("eleven: abandoned") << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21} << false
                                           << TransferOutcome::Abandoned << 21;
        // Here one block is refused again and again: the first sending and ten repeats make 11
        // arrivals.
        QTest::newRow("a storm") << QList<int>{} << true << TransferOutcome::Abandoned << 11;
    }
    void nakCounterSpansTheRun()
    {
        QFETCH(QList<int>, naks);
        QFETCH(bool, nakEverything);
        QFETCH(TransferOutcome, outcome);
        QFETCH(int, blocksSeen);
        ScriptedLoader loader;
        loader.nakOnce = QSet<int>(naks.begin(), naks.end());
        loader.nakEverything = nakEverything;
        loader.strayBytes = true;
        Run run;
        runTransfer(run, loader, transferprofile::configuration(), imageOf(pattern(12 * 128 - 1)));
        QCOMPARE(run.outcome, outcome);
        QCOMPARE(loader.blocksSeen, blocksSeen);
        QCOMPARE(loader.gotCan, outcome == TransferOutcome::Abandoned);
        // The refusal that ends the run is logged as well, so the abandoned cases count 11 lines,
        // not 10.
        QCOMPARE(run.reports.events.count(QStringLiteral("NAK")), nakEverything ? 11 : naks.size());
    }

    void refusedBlockIsSentAgainUnchanged()
    {
        ScriptedLoader loader;
        loader.nakOnce = {5};
        Run run;
        runTransfer(run, loader, transferprofile::configuration(), imageOf(pattern(6 * 128)));
        QCOMPARE(run.outcome, TransferOutcome::Success);
        // 768 bytes fill six blocks and need a seventh for the padding, and the one repeat makes
        // eight frames.
        QCOMPARE(loader.frames.size(), 8);
        // Arrivals 5 and 6 are both block 5, and the repeat has to match in every byte, number and
        // checksum included.
        QCOMPARE(loader.frames.at(4), loader.frames.at(5));
        QCOMPARE(loader.frames.at(5).at(1), char(5));
        const int fifth = int(run.reports.events.indexOf(QStringLiteral("sende Blocknummer: 5")));
        QCOMPARE(run.reports.events.mid(fifth, 4),
                 (QStringList{"sende Blocknummer: 5", "NAK", "sende Blocknummer: 5", "ACK"}));
        QCOMPARE(loader.image, pattern(6 * 128) + QByteArray(128, '\0'));
    }

    // The window's work for a block, a yield at every line, is done while the
    // block is on the wire: each block's lines, and the ACK of the block
    // before, come once its bytes are out, in the order they always came.
    void blockLinesComeOnceTheBlockIsOut()
    {
        // Notes with each log line how many bytes the tool had written by then, which ties the
        // order of the log to the order on the wire.
        struct WrittenAtEachLine : EventLog {
            const ScriptedLine *line = nullptr;
            QStringList lines;
            void Add_Item(const QString &text) override
            {
                lines << QStringLiteral("%1 @%2").arg(text).arg(line->written().size());
            }
        };
        for (const TransferProfile *profile : {&transferprofile::configuration(), &transferprofile::firmware()}) {
            ScriptedLoader loader;
            loader.reset = profile->resetRequest;
            Run run;
            WrittenAtEachLine log;
            log.line = &run.line;
            run.line.setResponder([&loader](ScriptedLine &line, const QByteArray &written) { loader(line, written); });
            // The log takes the place of the recorder as the event log alone, which is why
            // runTransfer is not used here.
            BlockTransfer transfer(run.line, *profile, TransferReports{run.reports, log, run.reports, run.reports});
            QCOMPARE(transfer.run(imageOf(pattern(2 * 128))), TransferOutcome::Success);
            // The reset request, then 132 bytes a block; EOT after the end message.
            const QStringList blockLines = log.lines.mid(log.lines.indexOf(QStringLiteral("Blöcke gesamt: 3 @1")) + 1, 7);
            // Block ends lie at 1 + 132 = 133, 265 and 397 bytes. The ACK of block 1 is logged at
            // 265, when block 2 is already out. No block follows the third, so its ACK stays at
            // 397.
            QCOMPARE(blockLines, (QStringList{"sende Blocknummer: 1 @133", "ACK @265", "sende Blocknummer: 2 @265", "ACK @397",
                                              "sende Blocknummer: 3 @397", "ACK @397", profile->beforeEot + " @397"}));
            // The 397 bytes up to the end of block 3, and the EOT.
            QCOMPARE(run.line.written().size(), 398);
        }
    }
};

QTEST_GUILESS_MAIN(BlockTransferTest)
#include "tst_blocktransfer.moc"
