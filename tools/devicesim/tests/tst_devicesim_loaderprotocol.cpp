// Drives the loader without any port, alone and inside the device that
// switches the line between it and the identity exchange: bytes in, every
// write asked for recorded as it comes.

#include "device.h"
#include "identityprotocol.h"
#include "loaderprotocol.h"

#include "standinport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>
#include <memory>

using devicesim::Device;
using devicesim::Faults;
using devicesim::IdentityProtocol;
using devicesim::LoaderProtocol;
using devicesim::Protocol;

namespace {

// The tool opens each block with SOH and ends the transfer with EOT or CAN; the loader answers
// with ACK or NAK.
constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
// Either reset byte makes the loader take the line. It echoes the one it got, so tests have to
// expect the same byte back.
constexpr char kConfigurationReset = '|';
constexpr char kFirmwareReset = '{';
constexpr char kStray = 'C';
constexpr char kRequest = char(0xC8);
// Three header bytes, 128 data bytes and one checksum byte.
constexpr int kBlockSize = 132;
constexpr int kDataSize = 128;
constexpr int kFrameSize = 1028;
// The stand-in port reads its clock a moment after the device read its own
// for the first byte; later bytes may seem that much early.
constexpr qint64 kClockSlackNs = 50'000;

QByteArray bytes(char byte) { return QByteArray(1, byte); }

// Takes the length from the list, so zero bytes would survive, unlike with a C string.
QByteArray lineOf(std::initializer_list<char> all) { return QByteArray(all.begin(), qsizetype(all.size())); }

// Different in every block, and over the blocks every byte value shows up
// in the data, the line's control bytes too.
QByteArray dataFor(int count)
{
    QByteArray data;
    // The shifted term separates blocks 256 apart, for which `count * 131` is equal modulo 256.
    // Blocks 2 and 258 would both start with 6; with it, block 258 starts with 7.
    for (int i = 0; i < kDataSize; ++i)
        data.append(char(count * 131 + i * 7 + (count >> 8)));
    return data;
}

// The block a tool sends as the count-th of a transfer.
QByteArray blockFor(int count, const QByteArray &data)
{
    // Only the low byte of the count goes on the line, followed by its complement. Block 257 is
    // sent as number 1 with complement 254.
    const auto number = quint8(count % 256);
    QByteArray block;
    block.append(kSoh);
    block.append(char(number));
    block.append(char(255 - number));
    block.append(data);
    // The checksum covers the data alone, not the three header bytes. The cast matters where
    // `char` is signed: bytes from 0x80 up would otherwise be added as negative values.
    unsigned sum = 0;
    for (char byte : data)
        sum += quint8(byte);
    block.append(char(sum % 256));
    return block;
}

QByteArray blockFor(int count) { return blockFor(count, dataFor(count)); }

// Takes the counts in storing order, so a test can describe images that are not simply 1 to n.
QByteArray imageOf(const QList<int> &counts)
{
    QByteArray image;
    for (int count : counts)
        image += dataFor(count);
    return image;
}

QByteArray imageOf(int blocks)
{
    QList<int> counts;
    for (int count = 1; count <= blocks; ++count)
        counts.append(count);
    return imageOf(counts);
}

QByteArray frameForTest()
{
    QByteArray frame;
    for (int i = 0; i < kFrameSize; ++i)
        frame.append(char(i * 5 + 1));
    // Never a reset byte: the device would hand the line over on it.
    frame.replace(kConfigurationReset, "\x00");
    frame.replace(kFirmwareReset, "\x00");
    return frame;
}

// The text returned on failure marks a missing file. It differs from an empty result, which means
// that the file exists but holds nothing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return file.readAll();
}

// A failed check here records the failure and returns from this helper only; the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &content)
{
    // Closed by its destructor, so the content is written out before the loader touches the path.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class LoaderProtocolTest : public QObject {
    Q_OBJECT

private:
    // Needs the directory from `init`. Reusing the returned loader for a second transfer is fine,
    // and some tests rely on it to see state carried from one transfer to the next.
    LoaderProtocol &make(const Faults &faults = {}, int nakDelayMs = 0)
    {
        m_loader = std::make_unique<LoaderProtocol>(outPath(), nakDelayMs, faults);
        m_sent = std::make_unique<StandInPort>(*m_loader);
        return *m_loader;
    }
    QString outPath() const { return m_dir->filePath(QStringLiteral("image.bin")); }

    // The tool's side of the opening: the reset byte, its echo at once, the NAK.
    bool open(char reset = kConfigurationReset, const QByteArray &opening = bytes(kNak))
    {
        // Recorded writes are addressed by index, so this also works when an earlier transfer has
        // already left writes behind.
        const qsizetype first = m_sent->count();
        m_loader->receive(bytes(reset));
        // The echo must be the only thing written inside `receive`; even with a delay of 0 the NAK
        // has to come later, from the event loop.
        if (m_sent->joined(first) != bytes(reset) || !m_loader->hasLine())
            return false;
        // Compares everything since the echo, so a surplus byte makes the wait fail too. With
        // stray bytes on, the caller passes the longer opening.
        return QTest::qWaitFor([&] { return m_sent->joined(first + 1) == opening; }, 2000);
    }

    // Writes that came for `sent`, after all of it is given in one go.
    QByteArray answerTo(const QByteArray &sent)
    {
        // Only writes made during the call are returned. An answer that leaves later from a timer,
        // as with a wire baud set, is not part of it.
        const qsizetype first = m_sent->count();
        m_loader->receive(sent);
        return m_sent->joined(first);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoaderProtocol> m_loader;
    std::unique_ptr<StandInPort> m_sent;

private Q_SLOTS:
    // A new directory for each row, so a file found in it comes from that row alone.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // In reverse order of dependence: recorder, loader, then the directory that the loader's path
    // points into.
    void cleanup()
    {
        m_sent.reset();
        m_loader.reset();
        m_dir.reset();
    }

    void transferStoresTheImageExactly_data()
    {
        QTest::addColumn<char>("reset");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<QList<int>>("pieces"); // cycled through within each block

        QTest::newRow("configuration, whole blocks") << kConfigurationReset << 3 << QList<int>{kBlockSize};
        // The list adds up to 84, so it starts over within a block. After 1, 7 and 2 more, 38
        // bytes are left and the piece of 61 is cut to them.
        QTest::newRow("firmware, odd pieces") << kFirmwareReset << 5 << QList<int>{1, 7, 2, 61, 13};
        QTest::newRow("single bytes") << kConfigurationReset << 2 << QList<int>{1};
        QTest::newRow("all but the checksum, then it") << kFirmwareReset << 2 << QList<int>{kBlockSize - 1, 1};
        // The block number returns to 0 at block 256, and block 300 carries 44. Each block comes
        // as 3 header bytes and then the other 129.
        QTest::newRow("number wraps past 255") << kFirmwareReset << 300 << QList<int>{3, 129};
        // EOT straight after the opening must still store a file, an empty one, over the old
        // content.
        QTest::newRow("no block at all") << kConfigurationReset << 0 << QList<int>{kBlockSize};
    }

    void transferStoresTheImageExactly()
    {
        QFETCH(char, reset);
        QFETCH(int, blocks);
        QFETCH(QList<int>, pieces);
        // Longer than any image here: what is left of it would show.
        writeFile(outPath(), QByteArray(300 * kDataSize + 7, 'x'));
        LoaderProtocol &loader = make();
        StandInPort &sent = *m_sent;
        QVERIFY(open(reset));

        for (int count = 1; count <= blocks; ++count) {
            const QByteArray block = blockFor(count);
            const qsizetype before = sent.count();
            qsizetype at = 0;
            // `at` may step past the end of the block, since `mid` returns only what is there; the
            // loop ends in either case.
            for (int piece = 0; at < block.size(); ++piece) {
                // Nothing is answered before the block is whole.
                QCOMPARE(sent.count(), before);
                const int size = pieces[piece % pieces.size()];
                loader.receive(block.mid(at, size));
                at += size;
            }
            QVERIFY2(sent.joined(before) == bytes(kAck), qPrintable(QStringLiteral("block %1").arg(count)));
        }
        QCOMPARE(loader.blocksAccepted(), blocks);
        QVERIFY(sent.releases.isEmpty());
        QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        QCOMPARE(readFile(outPath()), imageOf(blocks));
        // Nothing but the image may remain, so a working file beside it would fail this.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("image.bin")});
        // The line is given back exactly once, and the empty array means that no bytes were left
        // over after EOT.
        QCOMPARE(sent.releases, QList<QByteArray>{QByteArray()});
        QVERIFY(!loader.hasLine());
        QVERIFY(sent.logged(QStringLiteral("stored %1 byte(s)").arg(blocks * kDataSize)));
    }

    void blocksAreAnsweredByNumberAndContent_data()
    {
        QTest::addColumn<int>("acceptedFirst"); // good blocks sent before the ones below
        QTest::addColumn<QList<QByteArray>>("blocks");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QString>("why"); // in the log

        // The counts 1 to `last`, for rows where the stored image is the plain sequence.
        const auto counts = [](int last) {
            QList<int> all;
            for (int count = 1; count <= last; ++count)
                all.append(count);
            return all;
        };
        // Block 2 carries the complement 253; flipping the lowest bit makes it 252, while data and
        // checksum stay right.
        QByteArray badComplement = blockFor(2);
        badComplement[2] = char(quint8(badComplement[2]) ^ 0x01);
        QByteArray badChecksum = blockFor(2);
        badChecksum[kBlockSize - 1] = char(quint8(badChecksum[kBlockSize - 1]) + 1);
        // Flipping one bit with the value 16 shifts the data's sum by 16 either way, so the
        // unchanged checksum no longer fits.
        QByteArray badData = blockFor(2);
        badData[40] = char(quint8(badData[40]) ^ 0x10);

        // A repeat of the block accepted last is acknowledged but not stored again: four ACKs,
        // three blocks in the image. A tool that missed an ACK can go on this way.
        QTest::newRow("repeat of the last block") << 0 << QList<QByteArray>{blockFor(1), blockFor(2), blockFor(2), blockFor(3)}
                                                  << QByteArray(4, kAck) << counts(3) << QStringLiteral("repeat");
        QTest::newRow("repeat of the first block") << 0 << QList<QByteArray>{blockFor(1), blockFor(1)}
                                                   << QByteArray(2, kAck) << counts(1) << QStringLiteral("repeat");
        QTest::newRow("bad complement") << 1 << QList<QByteArray>{badComplement} << bytes(kNak) << counts(1) << QStringLiteral("complement");
        QTest::newRow("bad complement, then the block") << 1 << QList<QByteArray>{badComplement, blockFor(2)}
                                                        << lineOf({kNak, kAck}) << counts(2) << QString();
        QTest::newRow("bad checksum") << 1 << QList<QByteArray>{badChecksum} << bytes(kNak) << counts(1) << QStringLiteral("checksum");
        QTest::newRow("data changed on the way") << 1 << QList<QByteArray>{badData} << bytes(kNak) << counts(1) << QStringLiteral("checksum");
        QTest::newRow("number ahead") << 1 << QList<QByteArray>{blockFor(3)} << bytes(kNak) << counts(1) << QStringLiteral("expected block 2");
        QTest::newRow("number ahead, then the right one") << 1 << QList<QByteArray>{blockFor(3), blockFor(2), blockFor(3)}
                                                          << lineOf({kNak, kAck, kAck}) << counts(3) << QString();
        // Only the block just before the expected one counts as a repeat. With 3 blocks accepted,
        // number 1 is neither 3 nor 4 and is refused.
        QTest::newRow("number from long ago") << 3 << QList<QByteArray>{blockFor(1)} << bytes(kNak) << counts(3) << QStringLiteral("expected block 4");
        // Number 0 is what would precede block 1. With nothing accepted yet it must not pass for a
        // repeat.
        QTest::newRow("number zero first") << 0 << QList<QByteArray>{blockFor(256)} << bytes(kNak) << QList<int>{} << QStringLiteral("expected block 1");
        QTest::newRow("block 256 is number 0") << 255 << QList<QByteArray>{blockFor(256), blockFor(257)}
                                               << QByteArray(2, kAck) << counts(257) << QString();
        // Block 256 travels as number 0 and block 257 as number 1, so repeats have to be
        // recognised across the wrap as well.
        QTest::newRow("repeat past the wrap") << 255 << QList<QByteArray>{blockFor(256), blockFor(256), blockFor(257), blockFor(257)}
                                              << QByteArray(4, kAck) << counts(257) << QStringLiteral("repeat");
        // After 256 blocks the expected number is 1 again. The data of count 999 proves that this
        // block was stored as new and not taken for the first one.
        QTest::newRow("number 1 after the wrap is no repeat") << 256 << QList<QByteArray>{blockFor(1, dataFor(999))}
                                                              << bytes(kAck) << counts(256) + QList<int>{999} << QString();
    }

    void blocksAreAnsweredByNumberAndContent()
    {
        QFETCH(int, acceptedFirst);
        QFETCH(QList<QByteArray>, blocks);
        QFETCH(QByteArray, answers);
        QFETCH(QList<int>, stored);
        QFETCH(QString, why);
        LoaderProtocol &loader = make();
        StandInPort &sent = *m_sent;
        QVERIFY(open());
        // Brings the loader to the wanted block number; for the wrap rows this is 255 or 256 good
        // blocks.
        for (int count = 1; count <= acceptedFirst; ++count)
            QCOMPARE(answerTo(blockFor(count)), bytes(kAck));

        QByteArray got;
        for (const QByteArray &block : blocks) {
            const QByteArray answer = answerTo(block);
            QCOMPARE(answer.size(), 1); // one answer for each block, at once
            got += answer;
        }
        QCOMPARE(got, answers);
        // An empty `why` leaves the log unchecked, as in the rows where everything ends well.
        if (!why.isEmpty())
            QVERIFY2(sent.logged(why), qPrintable(sent.lines.join(QLatin1Char('\n'))));
        QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        QCOMPARE(readFile(outPath()), imageOf(stored));
        // Counts stored blocks only: neither repeats nor refused blocks add to it.
        QCOMPARE(loader.blocksAccepted(), int(stored.size()));
    }

    void bytesBeforeABlockStartAreDropped()
    {
        LoaderProtocol &loader = make();
        QVERIFY(open());
        // The identity request is just another byte here; a reset byte after
        // the first block too.
        QCOMPARE(answerTo(QByteArray("\x55\x02\x06") + kRequest + kAck + blockFor(1)), bytes(kAck));
        // Once a block has been accepted, a reset byte no longer gets an echo and does not restart
        // the transfer.
        QCOMPARE(answerTo(QByteArray(1, kConfigurationReset) + kFirmwareReset + kRequest), QByteArray());
        // Dropping works on both sides of a block: the two zero bytes after it must not be taken
        // for the start of the next one.
        QCOMPARE(answerTo(QByteArray("\xFF\xFE") + blockFor(2) + QByteArray(2, '\0')), bytes(kAck));
        // A NAK from the tool is dropped as well, and the EOT behind it in the same chunk still
        // ends the transfer.
        QCOMPARE(answerTo(QByteArray("\x43\x15") + kEot), bytes(kAck));
        QCOMPARE(readFile(outPath()), imageOf(2));
        QVERIFY(!loader.hasLine());
        QVERIFY(m_sent->logged(QStringLiteral("dropped")));
    }

    void resetBytesBeforeTheFirstBlockAreEchoedAgain()
    {
        LoaderProtocol &loader = make({}, 100);
        StandInPort &sent = *m_sent;
        loader.receive(bytes(kConfigurationReset));
        QCOMPARE(sent.joined(), bytes(kConfigurationReset));
        // Sent before the tool saw the first echo: each echoed, the NAK keeps its time.
        loader.receive(QByteArray(1, kFirmwareReset) + kConfigurationReset);
        QCOMPARE(sent.joined(), lineOf({kConfigurationReset, kFirmwareReset, kConfigurationReset}));
        // Three echoes and one NAK: the further resets did not schedule NAKs of their own.
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 4, 2000);
        QCOMPARE(sent.writes.back(), bytes(kNak));
        // Measured from the first echo, with 5 ms of the 100 ms delay left for timer inaccuracy.
        QVERIFY(sent.sentAtNs[3] - sent.sentAtNs[0] >= 95'000'000);

        // After the NAK: echoed, no second NAK.
        QCOMPARE(answerTo(bytes(kFirmwareReset)), bytes(kFirmwareReset));
        // Longer than the NAK delay, so a second NAK would have been sent by now.
        QTest::qWait(150);
        QCOMPARE(sent.count(), 5);
        QCOMPARE(answerTo(blockFor(1)), bytes(kAck));
        // The first accepted block ends the time in which resets are echoed.
        QCOMPARE(answerTo(bytes(kFirmwareReset)), QByteArray());
    }

    void endOfTransferGivesTheLineBack_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        // Bytes that followed the ending in the same chunk. The loader does not interpret them but
        // passes them on when it releases the line.
        QTest::addColumn<QByteArray>("unheard");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QByteArray>("stored"); // "(unreadable)": no file
        const QByteArray noFile = "(unreadable)";
        QTest::newRow("EOT") << bytes(kEot) << bytes(kAck) << QByteArray() << true << imageOf(2);
        QTest::newRow("EOT, then a request") << lineOf({kEot, kRequest}) << bytes(kAck) << bytes(kRequest) << false << imageOf(2);
        QTest::newRow("CAN removes an old file") << bytes(kCan) << QByteArray() << QByteArray() << true << noFile;
        QTest::newRow("CAN without an old file") << bytes(kCan) << QByteArray() << QByteArray() << false << noFile;
        // The first CAN ends the transfer, so the other two are already outside it and are handed
        // back.
        QTest::newRow("CAN, CAN, CAN") << QByteArray(3, kCan) << QByteArray() << QByteArray(2, kCan) << true << noFile;
        QTest::newRow("CAN, then a reset") << lineOf({kCan, kFirmwareReset}) << QByteArray() << bytes(kFirmwareReset) << true << noFile;
    }

    void endOfTransferGivesTheLineBack()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, unheard);
        QFETCH(bool, oldFile);
        QFETCH(QByteArray, stored);
        // Must be there before the transfer starts, so that the test can tell whether a cancelled
        // one removes it.
        if (oldFile)
            writeFile(outPath(), "an image of an older transfer");
        LoaderProtocol &loader = make();
        QVERIFY(open());
        // Two blocks in one chunk are taken apart and answered separately.
        QCOMPARE(answerTo(blockFor(1) + blockFor(2)), QByteArray(2, kAck));
        QCOMPARE(answerTo(sent), answer);
        QCOMPARE(m_sent->releases, QList<QByteArray>{unheard});
        QVERIFY(!loader.hasLine());
        QCOMPARE(readFile(outPath()), stored);
        // After a cancel the directory must be entirely empty, with no partly written image under
        // another name.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), stored == "(unreadable)" ? 0 : 1);
        QVERIFY(!loader.answerPending());
    }

    // With any one of these three faults the loader leaves even the reset bytes alone, so the line
    // stays with its current holder.
    void takesTheLineOnResetBytesOnly_data()
    {
        QTest::addColumn<bool>("noEcho");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("flood");
        QTest::addColumn<bool>("takes");
        QTest::newRow("intact") << false << false << false << true;
        QTest::newRow("loader-no-echo") << true << false << false << false;
        QTest::newRow("silent") << false << true << false << false;
        QTest::newRow("flood") << false << false << true << false;
    }

    void takesTheLineOnResetBytesOnly()
    {
        QFETCH(bool, noEcho);
        QFETCH(bool, silent);
        QFETCH(bool, flood);
        QFETCH(bool, takes);
        Faults faults;
        faults.loaderNoEcho = noEcho;
        faults.silent = silent;
        faults.flood = flood;
        const LoaderProtocol &loader = make(faults);
        QCOMPARE(loader.takesLineOn(quint8(kConfigurationReset)), takes);
        QCOMPARE(loader.takesLineOn(quint8(kFirmwareReset)), takes);
        // 0x7D lies next to the reset byte 0x7C, and 0x3C differs from it in a single bit, so a
        // loose comparison would be caught.
        for (char other : {kRequest, kSoh, kEot, kCan, kStray, char(0x7D), char(0x3C)})
            QVERIFY(!loader.takesLineOn(quint8(other)));
    }

    void noNakEchoesButNeverOpens()
    {
        Faults faults;
        faults.loaderNoNak = true;
        LoaderProtocol &loader = make(faults, 0);
        QCOMPARE(answerTo(bytes(kFirmwareReset)), bytes(kFirmwareReset));
        QVERIFY(loader.hasLine());
        // With the NAK suppressed there is nothing left to wait for, even though the loader holds
        // the line.
        QVERIFY(!loader.answerPending());
        QCOMPARE(answerTo(bytes(kFirmwareReset)), bytes(kFirmwareReset));
        QTest::qWait(50);
        QCOMPARE(m_sent->joined(), QByteArray(2, kFirmwareReset));
    }

    void nakBlocksRefusesEachCountOnce_data()
    {
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<int>("blocks");
        QTest::newRow("first block") << QList<int>{1} << 3;
        QTest::newRow("last block") << QList<int>{3} << 3;
        QTest::newRow("neighbours") << QList<int>{3, 4} << 6;
        // Blocks 2 and 258 both travel as number 2. Both being refused shows that the list means
        // positions in the transfer, and 258 still gets its own refusal.
        QTest::newRow("counts, not numbers") << QList<int>{2, 258} << 260;
        // A count listed twice is still refused only once, so the second attempt goes through.
        QTest::newRow("listed twice") << QList<int>{2, 2} << 3;
        QTest::newRow("past the end") << QList<int>{9} << 3;
    }

    void nakBlocksRefusesEachCountOnce()
    {
        QFETCH(QList<int>, refused);
        QFETCH(int, blocks);
        Faults faults;
        faults.nakBlocks.assign(refused.cbegin(), refused.cend());
        make(faults);
        QVERIFY(open());
        // As a tool does: each block again until it is taken.
        QList<int> nakked;
        for (int count = 1; count <= blocks; ++count) {
            for (int attempt = 0;; ++attempt) {
                // A listed block needs two attempts. The limit ends the otherwise endless loop if
                // the loader goes on refusing.
                QVERIFY(attempt < 3);
                const QByteArray answer = answerTo(blockFor(count));
                if (answer == bytes(kAck))
                    break;
                QCOMPARE(answer, bytes(kNak));
                nakked.append(count);
            }
        }
        // Builds the refusals to expect: duplicates and counts beyond the last block drop out. The
        // rows list their counts in ascending order, which is the order in which `nakked` is
        // filled.
        QList<int> expected;
        for (int count : refused) {
            if (count <= blocks && !expected.contains(count))
                expected.append(count);
        }
        QCOMPARE(nakked, expected);
        QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        QCOMPARE(readFile(outPath()), imageOf(blocks));
    }

    void nakBlocksCountsAfreshInEveryTransfer()
    {
        Faults faults;
        faults.nakBlocks = {1};
        make(faults);
        // Both transfers use the same loader, so the refusal spent in the first one must be
        // available again in the second.
        for (int transfer = 0; transfer < 2; ++transfer) {
            QVERIFY(open());
            QCOMPARE(answerTo(blockFor(1)), bytes(kNak));
            QCOMPARE(answerTo(blockFor(1)), bytes(kAck));
            QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        }
    }

    void nakStormRefusesEveryBlock()
    {
        Faults faults;
        faults.nakStorm = true;
        make(faults);
        QVERIFY(open());
        for (int attempt = 0; attempt < 3; ++attempt)
            QCOMPARE(answerTo(blockFor(1)), bytes(kNak));
        // A block out of turn is refused too, so nothing is ever accepted.
        QCOMPARE(answerTo(blockFor(2)), bytes(kNak));
        QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        // EOT is still acknowledged and stores an empty image; a missing file would read as
        // "(unreadable)".
        QCOMPARE(readFile(outPath()), QByteArray());
    }

    void silentAfterBlockAnswersNothingMore()
    {
        Faults faults;
        // The fault sets in after the ACK of the second block, which still goes out.
        faults.silentAfterBlock = 2;
        LoaderProtocol &loader = make(faults);
        QVERIFY(open());
        QCOMPARE(answerTo(blockFor(1)), bytes(kAck));
        QCOMPARE(answerTo(blockFor(2)), bytes(kAck));
        // Still reading, never answering, never letting go of the line.
        QCOMPARE(answerTo(blockFor(3)), QByteArray());
        QCOMPARE(answerTo(blockFor(3)), QByteArray());
        // Neither ending has its usual effect now: no ACK for EOT, no release for either.
        QCOMPARE(answerTo(lineOf({kEot, kConfigurationReset, kRequest, kCan})), QByteArray());
        QVERIFY(loader.hasLine());
        QVERIFY(m_sent->releases.isEmpty());
        // No image appears, as the EOT was not carried out.
        QVERIFY(!QFile::exists(outPath()));
        // Silence is not an unplug: the device stays on the port.
        QCOMPARE(m_sent->vanishes, 0);
    }

    // The smallest trigger is a single byte. The device does not wait for a whole block before it
    // goes.
    void unplugAfterBlockVanishesOnTheNextByte_data()
    {
        QTest::addColumn<QByteArray>("next");
        QTest::newRow("the next block") << blockFor(3);
        QTest::newRow("its first byte") << bytes(kSoh);
        QTest::newRow("EOT") << bytes(kEot);
    }

    void unplugAfterBlockVanishesOnTheNextByte()
    {
        QFETCH(QByteArray, next);
        Faults faults;
        faults.unplugAfterBlock = 2;
        LoaderProtocol &loader = make(faults);
        StandInPort &sent = *m_sent;
        QVERIFY(open());
        QCOMPARE(answerTo(blockFor(1)), bytes(kAck));
        // The ACK of block 2 leaves: the tool reads it before the device goes.
        QCOMPARE(answerTo(blockFor(2)), bytes(kAck));
        QCOMPARE(sent.vanishes, 0);
        QCOMPARE(answerTo(next), QByteArray());
        QCOMPARE(sent.vanishes, 1);
        // Once gone, the loader ignores further bytes and does not report vanishing again.
        QCOMPARE(answerTo(blockFor(3) + kEot), QByteArray());
        QCOMPARE(sent.vanishes, 1);
        // The two accepted blocks are not kept as an image, and the line is not released either,
        // since the whole device is gone.
        QVERIFY(!QFile::exists(outPath()));
        QVERIFY(sent.releases.isEmpty());
        QVERIFY(!loader.answerPending());
    }

    void strayBytesComeBeforeTheAnswers_data()
    {
        QTest::addColumn<char>("reset");
        QTest::newRow("configuration") << kConfigurationReset;
        QTest::newRow("firmware") << kFirmwareReset;
    }

    void strayBytesComeBeforeTheAnswers()
    {
        QFETCH(char, reset);
        Faults faults;
        faults.strayBytes = true;
        make(faults);
        // The normal echo comes first and alone. After it come the stray byte, the reset byte a
        // second time and then the NAK.
        QVERIFY(open(reset, lineOf({kStray, reset, kNak})));
        QCOMPARE(answerTo(blockFor(1)), lineOf({kStray, kAck}));
        // Block 3 is out of turn, and the block 1 after it is a repeat; both kinds of answer get a
        // stray byte in front, as a plain ACK does.
        QCOMPARE(answerTo(blockFor(3)), lineOf({kStray, kNak}));
        QCOMPARE(answerTo(blockFor(1)), lineOf({kStray, kAck}));
        QCOMPARE(answerTo(blockFor(2)), lineOf({kStray, kAck}));
        // The ACK for EOT comes without a stray byte.
        QCOMPARE(answerTo(bytes(kEot)), bytes(kAck));
        QCOMPARE(readFile(outPath()), imageOf(2));
    }

    // 13200 baud: a block of 132 bytes takes 100 ms on the line.
    void wireBaudAnswersNoSoonerThanTheLineTime()
    {
        // Ten bits go on the line for each byte: 132 * 10 / 13200 = 0.1 s.
        constexpr qint64 kBlockLineNs = 100'000'000;
        Faults faults;
        faults.wireBaud = 13200;
        LoaderProtocol &loader = make(faults);
        StandInPort &sent = *m_sent;
        QVERIFY(open());

        // Counted from the block's first byte, however the rest trickles in.
        const qint64 firstByte = sent.nowNs();
        loader.receive(blockFor(1).left(10));
        QTest::qWait(30);
        loader.receive(blockFor(1).mid(10));
        // Still just the echo and the opening NAK, although the block is complete: its ACK waits
        // for the rest of the 100 ms.
        QCOMPARE(sent.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 3, 2000);
        QCOMPARE(sent.writes[2], bytes(kAck));
        QVERIFY(sent.sentAtNs[2] - firstByte >= kBlockLineNs);

        // Sent back to back: each block's line time starts where the one before it ends.
        const qint64 burst = sent.nowNs();
        loader.receive(blockFor(2) + blockFor(3) + kEot);
        QCOMPARE(sent.count(), 3);
        QVERIFY(loader.answerPending());
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 6, 3000);
        QCOMPARE(sent.joined(3), QByteArray(3, kAck));
        QVERIFY(sent.sentAtNs[3] - burst >= kBlockLineNs);
        // The second block of the burst is due after 200 ms, counted from the start of the burst
        // and not from the first ACK.
        QVERIFY(sent.sentAtNs[4] - burst >= 2 * kBlockLineNs);
        QCOMPARE(readFile(outPath()), imageOf(3));
        QCOMPARE(sent.releases, QList<QByteArray>{QByteArray()});
    }

    // The device: the identity exchange has the line, the loader takes it on a reset byte.
    void deviceSwitchesTheLine_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("EOT") << bytes(kEot) << bytes(kAck);
        QTest::newRow("CAN") << bytes(kCan) << QByteArray();
    }

    void deviceSwitchesTheLine()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QByteArray, answer);
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(frameForTest(), 0, Faults{});
        auto loader = std::make_unique<LoaderProtocol>(outPath(), 0, Faults{});
        // Kept only to compare with `lineHolder`; the device owns both protocols after the moves.
        const Protocol *identityHolder = identity.get();
        const Protocol *loaderHolder = loader.get();
        // Added first, the identity protocol is the one that holds the line at the start.
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(loader));
        StandInPort sent(device);
        // Compares the whole history of writes, so `line` grows along with the exchange and any
        // unexpected byte fails the test.
        const auto answered = [&](const QByteArray &expected) {
            return QTest::qWaitFor([&] { return sent.joined() == expected; }, 2000);
        };

        QCOMPARE(device.lineHolder(), identityHolder);
        device.receive(bytes(kRequest));
        QVERIFY(answered(bytes(kRequest) + frameForTest()));
        QByteArray line = sent.joined();

        device.receive(bytes(kFirmwareReset));
        // The line changes hands during `receive`, before the NAK has been sent.
        QCOMPARE(device.lineHolder(), loaderHolder);
        line += lineOf({kFirmwareReset, kNak});
        QVERIFY(answered(line));
        // The identity request means nothing to the loader.
        device.receive(bytes(kRequest) + blockFor(1));
        line += kAck;
        QCOMPARE(sent.joined(), line);

        device.receive(ending);
        line += answer;
        QCOMPARE(sent.joined(), line);
        // EOT and CAN both return the line to the identity protocol at once.
        QCOMPARE(device.lineHolder(), identityHolder);
        device.receive(bytes(kRequest));
        QVERIFY(answered(line + kRequest + frameForTest()));
    }

    void deviceHandsOnTheRestOfAChunk_data()
    {
        QTest::addColumn<int>("wireBaud");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answers");
        const QByteArray frame = frameForTest();
        // 132000 baud: 10 ms a block, so the loader answers from its timer.
        for (int baud : {0, 132000}) {
            const QByteArray paced = baud ? QByteArrayLiteral(", paced") : QByteArray();
            // The frame is missing from the answers because the loader takes the line before it
            // can leave. The two ACKs are for the block and the EOT.
            QTest::addRow("request, then the loader%s", paced.constData())
                << baud << (bytes(kRequest) + kConfigurationReset + blockFor(1) + kEot)
                << (bytes(kRequest) + kConfigurationReset + kAck + kAck);
            // The request behind the EOT reaches the identity protocol through the released line
            // and is answered in full.
            QTest::addRow("EOT, then a request%s", paced.constData())
                << baud << (bytes(kConfigurationReset) + blockFor(1) + kEot + kRequest)
                << (bytes(kConfigurationReset) + kAck + kAck + kRequest + frame);
            // CAN itself gets no answer, and the reset byte behind it opens a second transfer that
            // starts at block 1 again.
            QTest::addRow("CAN, then a new transfer%s", paced.constData())
                << baud << (bytes(kConfigurationReset) + blockFor(1) + kCan + kFirmwareReset + blockFor(1) + kEot)
                << (bytes(kConfigurationReset) + kAck + kFirmwareReset + kAck + kAck);
        }
    }

    // All of it in one read: no opening NAK is waited for, so none is sent.
    void deviceHandsOnTheRestOfAChunk()
    {
        QFETCH(int, wireBaud);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answers);
        Device device(false, wireBaud);
        device.addProtocol(std::make_unique<IdentityProtocol>(frameForTest(), 0, Faults{}));
        device.addProtocol(std::make_unique<LoaderProtocol>(outPath(), 0, Faults{}));
        StandInPort recorder(device);
        device.receive(sent);
        // Waits for the length only, so that wrong content shows up as a comparison below instead
        // of a timeout.
        QVERIFY2(QTest::qWaitFor([&] { return recorder.joined().size() >= answers.size(); }, 3000),
                 recorder.joined().toHex(' ').constData());
        // Gives surplus bytes, such as an opening NAK or a cancelled frame, time to turn up.
        QTest::qWait(20);
        QCOMPARE(recorder.joined(), answers);
        QCOMPARE(readFile(outPath()), imageOf(1));
    }

    void deviceCancelsAFrameWhenTheLoaderTakesTheLine()
    {
        Device device(false, 0);
        // The frame is due after 50 ms and the NAK after 100 ms. If the frame were not cancelled,
        // it would be the third write instead of the NAK.
        device.addProtocol(std::make_unique<IdentityProtocol>(frameForTest(), 50, Faults{}));
        device.addProtocol(std::make_unique<LoaderProtocol>(outPath(), 100, Faults{}));
        StandInPort sent(device);
        device.receive(lineOf({kRequest, kConfigurationReset}));
        QCOMPARE(sent.joined(), lineOf({kRequest, kConfigurationReset}));
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 3, 2000);
        QCOMPARE(sent.writes[2], bytes(kNak));
        QTest::qWait(100);
        QCOMPARE(sent.count(), 3);
    }

    void deviceWithoutEchoKeepsTheIdentityOnTheLine()
    {
        Faults faults;
        faults.loaderNoEcho = true;
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(frameForTest(), 0, faults);
        const Protocol *identityHolder = identity.get();
        device.addProtocol(std::move(identity));
        device.addProtocol(std::make_unique<LoaderProtocol>(outPath(), 0, faults));
        StandInPort sent(device);
        // The loader declines both reset bytes, so they go to the identity protocol, which ignores
        // them.
        device.receive(lineOf({kConfigurationReset, kFirmwareReset}));
        QCOMPARE(device.lineHolder(), identityHolder);
        QTest::qWait(30);
        QCOMPARE(sent.count(), 0);
        // The ignored resets must not have disturbed the identity exchange.
        device.receive(bytes(kRequest));
        QTRY_COMPARE_WITH_TIMEOUT(sent.joined(), bytes(kRequest) + frameForTest(), 2000);
    }

    // 200 baud: 50 ms a byte. Each byte waits for the one before it.
    void devicePacesWhatItSends()
    {
        // Ten bits a byte: 10 / 200 s = 50 ms.
        constexpr qint64 kByteNs = 50'000'000;
        Faults faults;
        faults.strayBytes = true;
        Device device(false, 200);
        device.addProtocol(std::make_unique<IdentityProtocol>(frameForTest(), 0, faults));
        device.addProtocol(std::make_unique<LoaderProtocol>(outPath(), 0, faults));
        StandInPort sent(device);
        device.receive(bytes(kFirmwareReset));
        // On an idle line the first byte leaves at once.
        QCOMPARE(sent.joined(), bytes(kFirmwareReset));
        QTRY_COMPARE_WITH_TIMEOUT(sent.joined(), lineOf({kFirmwareReset, kStray, kFirmwareReset, kNak}), 3000);
        // At this speed each byte is a write of its own, which lets the loop below use the write
        // index as the byte index.
        QCOMPARE(sent.count(), 4);
        // Each byte is measured against the first one and not its neighbour, as a late byte may
        // shorten the gap after it. Byte 3 may not leave before 150 ms, less the slack.
        for (size_t i = 1; i < sent.sentAtNs.size(); ++i)
            QVERIFY2(sent.sentAtNs[i] - sent.sentAtNs[0] >= qint64(i) * kByteNs - kClockSlackNs, qPrintable(QStringLiteral("byte %1").arg(i)));
    }

    // 921600 baud: a frame takes over 11 ms on the line, and arrives whole and in order.
    void devicePacesAFrameInBatches()
    {
        const qint64 frameLineNs = (qint64(kFrameSize) - 1) * 10'000'000'000 / 921600;
        Device device(false, 921600);
        device.addProtocol(std::make_unique<IdentityProtocol>(frameForTest(), 0, Faults{}));
        StandInPort sent(device);
        device.receive(bytes(kRequest));
        QTRY_COMPARE_WITH_TIMEOUT(sent.joined(), bytes(kRequest) + frameForTest(), 2000);
        QVERIFY(sent.sentAtNs.back() - sent.sentAtNs.front() >= frameLineNs - kClockSlackNs);
        // More than the echo and one other write, so the frame was spread over several batches.
        QVERIFY(sent.count() > 2);
        // Every write holds only bytes that were due: none is early.
        qsizetype byte = 0;
        for (size_t i = 0; i < sent.writes.size(); ++i) {
            byte += sent.writes[i].size();
            // The first byte is due at 0 and each further one 10 bits later, about 10.85 us at
            // this speed. A write ending with byte 101 may thus leave after roughly 1.085 ms.
            const qint64 lastByteDue = (byte - 1) * 10'000'000'000 / 921600;
            QVERIFY2(sent.sentAtNs[i] - sent.sentAtNs.front() >= lastByteDue - kClockSlackNs, qPrintable(QStringLiteral("write %1").arg(i)));
        }
    }
};

// The timers behind the delays and the pacing need the event loop of the QCoreApplication that
// this creates.
QTEST_GUILESS_MAIN(LoaderProtocolTest)
#include "tst_devicesim_loaderprotocol.moc"
