// The identity readout's counted waits, asserted as exact counts on a
// scripted line: no clock, no port. On the scripted line a poll is one call
// of bytesWaiting() or takeByte(), so a lone byte seen at poll n is taken at
// poll n + 1. Then the judgement of the frame the readout hands over.
#include "device/countedpolls.h"
#include "device/identityframe.h"
#include "device/identityreadout.h"
#include "scriptedline.h"

#include <QtTest>

#include <functional>

namespace {

// Restated from the wire, not imported from the code under test.
constexpr quint8 kRequest = 0xC8;
// The echo has the same value as the request, yet both are spelled out, so a test can tell what
// the tool wrote from what the line answered.
constexpr quint8 kEcho = 0xC8;
constexpr int kRequests = 600;
constexpr int kDiscoveryPolls = 2000;
constexpr int kConnectPolls = 1000;
// The frame wait makes one poll more than this number: the rows of frameWaitLimit accept a frame
// on its poll 500001 and refuse one on poll 500002.
constexpr int kFramePolls = 500000;
constexpr int kFrameSize = 1028;

const QByteArray kRequestByte(1, char(kRequest));
const QByteArray kEchoByte(1, char(kEcho));

// Byte i holds (7 * i + 3) modulo 256: byte 0 is 3, byte 36 is 255, byte 37 wraps to 6. As 7 is
// odd, the pattern repeats only after 256 bytes, so a lost or shifted byte shows up in a
// comparison. Byte 211 equals the echo value, so a frame also carries that byte as plain data. No
// checksum is set here; judgedFrame() does that.
QByteArray sampleFrame()
{
    QByteArray frame(kFrameSize, '\0');
    for (int i = 0; i < kFrameSize; ++i)
        frame[i] = char(i * 7 + 3);
    return frame;
}

// A frame with build stage `stage` and `pokes` applied, its checksum over
// bytes 0 to 1025 in byte 1027; then byte `spoilAt` (if any) is changed,
// so that the sum no longer holds when it is one of the summed bytes or the
// checksum itself.
QByteArray judgedFrame(int stage, const QList<QPair<int, int>> &pokes = {}, int spoilAt = -1)
{
    QByteArray frame = sampleFrame();
    frame[1012] = char(stage);
    // Pokes go in before the sum is taken, so a poked frame still has a valid checksum. A poke at
    // 1012 would replace the stage, and one at 1027 would be overwritten by the sum.
    for (const auto &[offset, value] : pokes)
        frame[offset] = char(value);
    // The sum is kept modulo 256 by narrowing after each addition: 250 + 10 gives 4.
    quint8 sum = 0;
    for (int i = 0; i < 1026; ++i)
        sum = quint8(sum + quint8(frame[i]));
    frame[1027] = char(sum);
    // Spoiling comes after the sum, which is what makes it stale. Adding 1 changes the byte
    // whatever it held, since 255 wraps to 0. The offset must lie within 0 to 1027.
    if (spoilAt >= 0)
        frame[spoilAt] = char(quint8(frame[spoilAt]) + 1);
    return frame;
}

using Readout = std::function<identityreadout::Result(SerialLine &)>;

// Both readouts are wrapped in one function type, so a data row can choose between them by text.
// Any name other than "discovery" selects the connect readout, so the rows must spell that name
// exactly.
Readout readoutNamed(const QString &name)
{
    if (name == QLatin1String("discovery"))
        return [](SerialLine &line) { return identityreadout::discoveryReadout(line); };
    return [](SerialLine &line) { return identityreadout::connectReadout(line); };
}

} // namespace

// Each test builds its own ScriptedLine, so no poll count or written byte carries over. A slot
// ending in _data fills the table for the slot of the same name, which Qt Test then runs once per
// row.
class IdentityReadoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void silentLineSpendsEveryCountedPoll_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("pollsPerRequest");
        QTest::newRow("discovery") << "discovery" << kDiscoveryPolls;
        QTest::newRow("connect") << "connect" << kConnectPolls;
    }
    // With nothing on the line, both the moment of each request and the total are fixed. In the
    // discovery row request k is written after k * 2000 polls, so the last one (k = 599) goes out
    // after 1198000 polls and the readout gives up at 1200000; for connect the total is 600000.
    void silentLineSpendsEveryCountedPoll()
    {
        QFETCH(QString, user);
        QFETCH(int, pollsPerRequest);
        ScriptedLine line;
        const identityreadout::Result result = readoutNamed(user)(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::NoEcho);
        QCOMPARE(result.requests, kRequests);
        // This must hold before the loop: a failed QCOMPARE leaves the test, so at(k) is not
        // reached with an index past the end.
        QCOMPARE(line.writes().size(), kRequests);
        for (int k = 0; k < kRequests; ++k) {
            QCOMPARE(line.writes().at(k).bytes, kRequestByte);
            QCOMPARE(line.writes().at(k).afterPolls, qint64(k) * pollsPerRequest);
        }
        // The last request also gets its full window; giving up right after writing it would leave
        // the total one window short.
        QCOMPARE(line.polls(), qint64(kRequests) * pollsPerRequest);
    }

    // The device echoes the first request only, `delay` polls after it, and
    // sends no frame: how many requests it took shows the echo window.
    void echoWindow_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("requests");
        QTest::newRow("discovery, at once") << "discovery" << 1 << 1;
        QTest::newRow("discovery, last poll of the window") << "discovery" << kDiscoveryPolls << 1;
        // The echo arrives on poll 2001, the first poll after the second request was written. It
        // is accepted there although it answers the first, hence a count of 2.
        QTest::newRow("discovery, just late: seen in the next window") << "discovery" << kDiscoveryPolls + 1 << 2;
        QTest::newRow("discovery, 1500 polls") << "discovery" << 1500 << 1;
        QTest::newRow("connect, last poll of the window") << "connect" << kConnectPolls << 1;
        // The same 1500 polls that discovery still accepts fall past connect's window of 1000, so
        // the echo turns up on poll 500 of the second window. The pair of rows would catch the two
        // limits being swapped.
        QTest::newRow("connect, 1500 polls: too late") << "connect" << 1500 << 2;
    }
    void echoWindow()
    {
        QFETCH(QString, user);
        QFETCH(int, delay);
        QFETCH(int, requests);
        ScriptedLine line;
        // The responder runs on each write, and the write that triggered it is already in
        // writes(), so a size of 1 means the first request.
        line.setResponder([delay](ScriptedLine &l, const QByteArray &) {
            if (l.writes().size() == 1)
                l.arriveIn(delay, kEchoByte);
        });
        const identityreadout::Result result = readoutNamed(user)(line);
        QCOMPARE(result.requests, requests);
        // NoFrame proves that the echo was accepted and only the frame wait ran out; a missed echo
        // would end as NoEcho after 600 requests.
        QCOMPARE(result.outcome, identityreadout::Outcome::NoFrame);
    }

    // Echo seen at poll 1, taken at poll 2; the frame wait polls from poll 3.
    void frameWaitLimit_data()
    {
        QTest::addColumn<int>("framePoll");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("first frame poll") << 1 << true;
        // Poll 500001 of the frame wait is poll 500003 of the line, as two polls went to the echo.
        QTest::newRow("last poll within the limit") << kFramePolls + 1 << true;
        QTest::newRow("one poll later") << kFramePolls + 2 << false;
    }
    void frameWaitLimit()
    {
        QFETCH(int, framePoll);
        QFETCH(bool, accepted);
        const QByteArray frame = sampleFrame();
        ScriptedLine line;
        line.setResponder([&](ScriptedLine &l, const QByteArray &) {
            l.arriveIn(1, kEchoByte);
            // framePoll counts from the start of the frame wait, so the two echo polls are added:
            // framePoll 1 puts the whole frame on line poll 3.
            l.arriveIn(2 + framePoll, frame);
        });
        const identityreadout::Result result = identityreadout::connectReadout(line);
        QCOMPARE(result.requests, 1);
        if (accepted) {
            QCOMPARE(result.outcome, identityreadout::Outcome::Frame);
            QCOMPARE(result.frame, frame);
        } else {
            QCOMPARE(result.outcome, identityreadout::Outcome::NoFrame);
            // Two polls for the echo and 500001 for the frame make 500003; the refused frame would
            // have arrived on poll 500004.
            QCOMPARE(line.polls(), qint64(2) + kFramePolls + 1);
        }
    }

    void frameInPiecesWithBytesAfterIt()
    {
        const QByteArray frame = sampleFrame();
        ScriptedLine line;
        line.setResponder([&](ScriptedLine &l, const QByteArray &) {
            l.arriveIn(3, kEchoByte);
            // 11 pieces, one every 40 polls, and 20 bytes more in the last.
            const QByteArray sent = frame + QByteArray(20, char(0x55));
            // The 1048 bytes go out as ten pieces of 100 and one of 48, the last on poll 410 with
            // 28 frame bytes and the 20 extra ones. The readout has to add up the pieces and hand
            // over exactly the first 1028 bytes.
            for (int piece = 0; piece * 100 < sent.size(); ++piece)
                l.arriveIn(10 + 40 * piece, sent.mid(piece * 100, 100));
        });
        const identityreadout::Result result = identityreadout::discoveryReadout(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::Frame);
        QCOMPARE(result.frame, frame);
        QCOMPARE(line.written(), kRequestByte);
    }

    // The first answer puts 1029 bytes on the line at once, so the echo is not seen alone and a
    // second request follows. That answer must be gone by then, or the second echo would not be
    // alone either and old bytes could end up in the frame.
    void echoGluedToFrameIsAskedAgain()
    {
        const QByteArray frame = sampleFrame();
        ScriptedLine line;
        line.setResponder([&](ScriptedLine &l, const QByteArray &) {
            if (l.writes().size() == 1) {
                l.arriveIn(1, kEchoByte + frame);
                return;
            }
            l.arriveIn(1, kEchoByte);
            l.arriveIn(5, frame);
        });
        const identityreadout::Result result = identityreadout::discoveryReadout(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::Frame);
        QCOMPARE(result.requests, 2);
        QCOMPARE(result.frame, frame);
    }

    // Answers that never leave the echo alone on the line use up every
    // request and every poll, as silence does.
    void neverALoneEcho_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("echo always glued to its frame") << false;
        QTest::newRow("line flooded with other bytes") << true;
    }
    void neverALoneEcho()
    {
        QFETCH(bool, flood);
        const QByteArray frame = sampleFrame();
        ScriptedLine line;
        if (flood) {
            // Bytes come in pairs, so an arrival does not look like a lone echo. One pair every 16
            // polls over 1200000 polls makes 75000 arrivals, which keeps the line busy through the
            // last window.
            for (qint64 poll = 1; poll <= qint64(kRequests) * kDiscoveryPolls; poll += 16)
                line.arriveAt(poll, QByteArray(2, char(0x55)));
        } else {
            line.setResponder([&](ScriptedLine &l, const QByteArray &) { l.arriveIn(1, kEchoByte + frame); });
        }
        const identityreadout::Result result = identityreadout::discoveryReadout(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::NoEcho);
        QCOMPARE(result.requests, kRequests);
        QCOMPARE(line.polls(), qint64(kRequests) * kDiscoveryPolls);
    }

    void strayByteDoesNotSwallowTheEchoBehindIt()
    {
        // A stray byte is seen alone; the echo arrives just before it is taken.
        const QByteArray frame = sampleFrame();
        ScriptedLine line;
        // The stray byte is seen on poll 1 and taken on poll 2, when the echo is already behind
        // it. Only the one byte may be dropped: clearing the whole input there would lose the echo
        // and cost a second request.
        line.setResponder([&](ScriptedLine &l, const QByteArray &) {
            l.arriveIn(1, QByteArray(1, char(0x55)));
            l.arriveIn(2, kEchoByte);
            l.arriveIn(10, frame);
        });
        const identityreadout::Result result = identityreadout::connectReadout(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::Frame);
        QCOMPARE(result.requests, 1);
    }

    void lostLineEndsTheReadout_data()
    {
        QTest::addColumn<bool>("afterEcho");
        QTest::newRow("while asking") << false;
        QTest::newRow("while the frame comes") << true;
    }
    void lostLineEndsTheReadout()
    {
        QFETCH(bool, afterEcho);
        ScriptedLine line;
        if (afterEcho)
            line.setResponder([](ScriptedLine &l, const QByteArray &) { l.arriveIn(1, kEchoByte); });
        // Poll 10 lies inside the first echo window of 1000 polls in one row, and inside the frame
        // wait that starts at poll 3 in the other.
        line.loseAt(10);
        const identityreadout::Result result = identityreadout::connectReadout(line);
        QCOMPARE(result.outcome, identityreadout::Outcome::PortLost);
        // At most one poll may follow the loss; the readout must not use up its remaining count on
        // a dead line.
        QVERIFY(line.polls() <= 11);
    }

    // The one-byte waits of the block transfer, on the same engine.
    void awaitOneOfCountsOneByteReads()
    {
        ScriptedLine line;
        CountedPolls polls(line);
        // Neither byte is in the awaited set, so both are skipped. Each skipped byte uses up a
        // poll and does not restart the limit of 100.
        line.arriveAt(5, QByteArray("C\x18"));
        line.arriveAt(100, QByteArray(1, char(0x15)));
        // The limit is inclusive: the byte arriving on poll 100 is taken by that same poll, with
        // no separate look beforehand.
        QCOMPARE(polls.awaitOneOf(QByteArray("\x06\x15"), 100), std::optional<quint8>(0x15));
        QCOMPARE(line.polls(), 100);

        line.arriveAt(line.polls() + 1000, QByteArray(1, char(0x06)));
        // This wait covers polls 101 to 1099, one short of the byte due on poll 1100. The single
        // poll allowed to awaitByte() below then picks it up, which shows that the failed wait did
        // not overrun.
        QCOMPARE(polls.awaitOneOf(QByteArray("\x06\x15"), 999), std::nullopt);
        QCOMPARE(line.polls(), 1099);
        QVERIFY(polls.awaitByte(0x06, 1));
    }

    void judgedFrames_data()
    {
        using Outcome = identityframe::Verdict::Outcome;
        // The reasons are compared letter for letter, so changing the wording in the judgement
        // means changing it here too.
        const QString wrongSum = QStringLiteral("Prüfsumme falsch");
        const auto wrongStage = [](int stage) {
            return QStringLiteral("Ausbaustufe %1 nicht unterstützt (erlaubt 179 bis 181)").arg(stage);
        };
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stage 179") << judgedFrame(179) << Outcome::Accepted << QString();
        QTest::newRow("stage 180") << judgedFrame(180) << Outcome::Accepted << QString();
        QTest::newRow("stage 181") << judgedFrame(181) << Outcome::Accepted << QString();
        QTest::newRow("byte 1026 is not summed") << judgedFrame(180, {}, 1026) << Outcome::Accepted << QString();
        QTest::newRow("stage 178") << judgedFrame(178) << Outcome::UnsupportedStage << wrongStage(178);
        QTest::newRow("stage 182") << judgedFrame(182) << Outcome::UnsupportedStage << wrongStage(182);
        QTest::newRow("stage 0") << judgedFrame(0) << Outcome::UnsupportedStage << wrongStage(0);
        // The largest byte value shows that the stage is read as unsigned; as a signed char it
        // would be reported as -1.
        QTest::newRow("stage 255") << judgedFrame(255) << Outcome::UnsupportedStage << wrongStage(255);
        // Values in bytes 126 and 127 must not rescue the frame: the stage is taken from byte
        // 1012, which is 0 here, and the reason names that 0.
        QTest::newRow("older layout, byte 127 = 5")
            << judgedFrame(0, {{127, 5}, {126, 3}}) << Outcome::UnsupportedStage << wrongStage(0);
        QTest::newRow("checksum byte wrong") << judgedFrame(180, {}, 1027) << Outcome::BadChecksum << wrongSum;
        QTest::newRow("first summed byte changed") << judgedFrame(180, {}, 0) << Outcome::BadChecksum << wrongSum;
        QTest::newRow("last summed byte changed") << judgedFrame(180, {}, 1025) << Outcome::BadChecksum << wrongSum;
        // Both checks would fail here, and the checksum has to win, because a stage from a damaged
        // frame means nothing.
        QTest::newRow("checksum judged before stage") << judgedFrame(182, {}, 1027) << Outcome::BadChecksum << wrongSum;
        // Cutting to 1027 bytes removes the checksum byte itself, so the length has to be checked
        // before byte 1027 is read.
        QTest::newRow("one byte short") << judgedFrame(180).left(1027) << Outcome::BadChecksum << wrongSum;
        QTest::newRow("nothing") << QByteArray() << Outcome::BadChecksum << wrongSum;
    }
    void judgedFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(identityframe::Verdict::Outcome, outcome);
        QFETCH(QString, reason);
        const identityframe::Verdict verdict = identityframe::judge(frame);
        QCOMPARE(verdict.outcome, outcome);
        QCOMPARE(verdict.accepted(), outcome == identityframe::Verdict::Outcome::Accepted);
        QCOMPARE(verdict.rejectReason, reason);
    }
};

// The test needs no GUI, so a core application is enough. The moc file is included below because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(IdentityReadoutTest)
#include "tst_identityreadout.moc"
