// Drives the identity protocol without any port: bytes in through `receive`,
// every write it asks for recorded as it comes.

#include "identityprotocol.h"

#include "standinport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>

using devicesim::Faults;
using devicesim::IdentityProtocol;
using devicesim::SendMode;

namespace {

// The expected piece lists in the tables below add up to this length, such as 300 + 300 + 300 +
// 128 or ten times 100 plus 28.
constexpr int kFrameSize = 1028;
constexpr char kRequest = char(0xC8);
constexpr char kNoise = char(0x55);

// No byte repeats its neighbour, so a piece out of place shows.
QByteArray testFrame()
{
    // Steps of 7 modulo 256 give 3, 10, 17 and so on. As 7 is odd, the pattern repeats only after
    // 256 bytes, so a shift by any distance that is not a multiple of 256 changes the content.
    QByteArray frame;
    for (int i = 0; i < kFrameSize; ++i)
        frame.append(char(i * 7 + 3));
    return frame;
}

QByteArray request() { return QByteArray(1, kRequest); }

} // namespace

// QtTest runs every private slot as a test, once per row where a slot with the same name plus
// `_data` exists. Tests build their protocol with `make`, feed it through `receive`, and read the
// recorder's writes, send times and modes. An echo is expected inside `receive` itself, while
// delayed bytes need a running event loop.
class IdentityProtocolTest : public QObject {
    Q_OBJECT

private:
    // The returned reference stays valid until `cleanup`. A test calls this once, after filling in
    // its faults, because the protocol gets them at construction.
    IdentityProtocol &make(int frameDelayMs, const Faults &faults, QByteArray frame = testFrame())
    {
        m_protocol = std::make_unique<IdentityProtocol>(std::move(frame), frameDelayMs, faults);
        // The recorder is built on the protocol, so the protocol has to exist first.
        m_recorder = std::make_unique<StandInPort>(*m_protocol);
        return *m_protocol;
    }
    // Runs the event loop until the answer has been sent in full. A loop of
    // its own, not qWaitFor: that sleeps between rounds, and a frame in
    // single bytes without gaps needs a round per byte.
    bool settle(int timeoutMs = 5000)
    {
        QEventLoop loop;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // The 1 ms timer only looks at the state; the protocol's own timers run in the same loop
        // between the polls. The clock ends the loop if the answer never finishes, so a hanging
        // protocol fails the test instead of blocking it.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!m_protocol->framePending() || clock.elapsed() > timeoutMs)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        // Asked again rather than remembered from the lambda, so a timeout shows as false.
        return !m_protocol->framePending();
    }

    // Declared before the recorder, so that it outlives it when the members are destroyed in
    // reverse order.
    std::unique_ptr<IdentityProtocol> m_protocol;
    std::unique_ptr<StandInPort> m_recorder;

private Q_SLOTS:
    // QtTest calls this after each test and each data row, failed ones too, so no timer or
    // recorded write carries over. The recorder goes first because it was built on the protocol.
    void cleanup()
    {
        m_recorder.reset();
        m_protocol.reset();
    }

    void echoAtOnceThenFrameAfterTheDelay()
    {
        IdentityProtocol &protocol = make(150, {});
        StandInPort &sent = *m_recorder;

        // Anything but the request byte is only listened to.
        protocol.receive(QByteArray("\x01\x55\xC9\x00", 4));
        // The chunk's length is passed explicitly because it ends in a zero byte, which would
        // otherwise cut it short. 0xC9 is the direct neighbour of the request byte.
        QCOMPARE(sent.count(), 0);
        QVERIFY(!protocol.framePending());

        protocol.receive(request());
        QCOMPARE(sent.count(), 1); // synchronously, before any event loop
        QCOMPARE(sent.writes[0], request());
        QVERIFY(protocol.framePending());

        // A third of the 150 ms delay: the frame must still be waiting here.
        QTest::qWait(50);
        QCOMPARE(sent.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 2000);
        QCOMPARE(sent.writes[1], testFrame());
        // The bound is 5 ms under the configured 150 ms, which leaves room for timer inaccuracy.
        // Only coming too early is an error; the upper limit is the 2 s timeout above.
        QVERIFY2(sent.sentAtNs[1] - sent.sentAtNs[0] >= 145'000'000, "frame came before the frame delay");
        QVERIFY(!protocol.framePending());

        // Longer than another full frame delay, so a frame sent twice would be counted.
        QTest::qWait(200);
        QCOMPARE(sent.count(), 2);
        for (SendMode mode : sent.modes)
            QCOMPARE(mode, SendMode::Reliable);
        QCOMPARE(protocol.requestsReceived(), 1);
    }

    // The rows differ in what the second request interrupts: the wait for a whole frame, the wait
    // for the first of several pieces, or an answer with two of its four pieces already out.
    void newRequestRestartsTheAnswer_data()
    {
        QTest::addColumn<int>("frameDelayMs");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("piecesBeforeRestart");
        QTest::addColumn<QList<int>>("piecesAfterRestart");
        QTest::newRow("pending frame") << 100 << 0 << 0 << QList<int>{kFrameSize};
        QTest::newRow("pending first piece") << 100 << 300 << 0 << QList<int>{300, 300, 300, 128};
        QTest::newRow("pieces under way") << 0 << 300 << 2 << QList<int>{300, 300, 300, 128};
    }

    void newRequestRestartsTheAnswer()
    {
        QFETCH(int, frameDelayMs);
        QFETCH(int, pieceSize);
        QFETCH(int, piecesBeforeRestart);
        QFETCH(QList<int>, piecesAfterRestart);
        Faults faults;
        faults.pieceSize = pieceSize;
        faults.pieceGapMs = 40;
        IdentityProtocol &protocol = make(frameDelayMs, faults);
        StandInPort &sent = *m_recorder;

        // With `piecesBeforeRestart` at 2 the wait is for three writes, the echo and two pieces.
        // At 0 there is no wait, so the second request arrives within the 100 ms frame delay.
        protocol.receive(request());
        if (piecesBeforeRestart > 0)
            QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 1 + piecesBeforeRestart, 2000);
        QVERIFY(protocol.framePending());
        // Index the second echo will have in `writes`; everything from 1 up to it belongs to the
        // first answer.
        const qsizetype secondEcho = sent.count();
        const QByteArray firstAnswer = sent.joined(1);
        // The first answer must still be incomplete, or the second request would interrupt
        // nothing. What did go out has to be a correct beginning of the frame.
        QVERIFY(firstAnswer.size() < kFrameSize);
        QCOMPARE(firstAnswer, testFrame().left(firstAnswer.size()));

        protocol.receive(request());
        QCOMPARE(sent.writes[size_t(secondEcho)], request());
        QVERIFY(settle());
        QTest::qWait(200); // long enough for any piece of the first answer to show
        // The second answer starts again at the frame's first byte instead of continuing: after
        // two pieces of 300 a continuation would bring only the last 428 bytes.
        QCOMPARE(sent.joined(secondEcho + 1), testFrame());
        QCOMPARE(sent.sizes(secondEcho + 1), piecesAfterRestart);
        QCOMPARE(protocol.requestsReceived(), 2);
    }

    // Every request in the chunk is echoed by a write of its own, but each one restarts the
    // answer, so a single frame follows the three echoes. The trailing 0x01 is ignored.
    void requestsInOneBurstAnswerOnce()
    {
        IdentityProtocol &protocol = make(20, {});
        StandInPort &sent = *m_recorder;
        protocol.receive(QByteArray(3, kRequest) + "\x01");
        QCOMPARE(sent.joined(), QByteArray(3, kRequest));
        QVERIFY(settle());
        QTest::qWait(60);
        QCOMPARE(sent.joined(3), testFrame());
        QCOMPARE(protocol.requestsReceived(), 3);
    }

    void piecesCarryTheFrameInOrder_data()
    {
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("truncate"); // -1: whole frame
        QTest::addColumn<QList<int>>("sizes");

        // Ten full pieces cover 1000 bytes, which leaves 28 for the last one.
        QList<int> hundreds(10, 100);
        QTest::newRow("whole frame") << 0 << 0 << -1 << QList<int>{kFrameSize};
        QTest::newRow("piece of the frame's size") << kFrameSize << 0 << -1 << QList<int>{kFrameSize};
        QTest::newRow("all but one byte") << kFrameSize - 1 << 0 << -1 << QList<int>{kFrameSize - 1, 1};
        QTest::newRow("hundreds") << 100 << 0 << -1 << hundreds + QList<int>{28};
        QTest::newRow("single bytes") << 1 << 0 << -1 << QList<int>(kFrameSize, 1);
        // Extra bytes lengthen the last piece instead of forming a new one: 28 + 3 = 31.
        QTest::newRow("extra with the last piece") << 100 << 3 << -1 << hundreds + QList<int>{31};
        QTest::newRow("extra with the whole frame") << 0 << 5 << -1 << QList<int>{kFrameSize + 5};
        QTest::newRow("truncated in pieces") << 100 << 0 << 250 << QList<int>{100, 100, 50};
        // 300 is an exact multiple of the piece size, so no empty fourth write may follow.
        QTest::newRow("truncated at a piece's end") << 100 << 0 << 300 << QList<int>{100, 100, 100};
        QTest::newRow("truncated inside the first piece") << 500 << 0 << 20 << QList<int>{20};
    }

    void piecesCarryTheFrameInOrder()
    {
        QFETCH(int, pieceSize);
        QFETCH(int, extra);
        QFETCH(int, truncate);
        QFETCH(QList<int>, sizes);
        Faults faults;
        faults.pieceSize = pieceSize;
        faults.pieceGapMs = 0;
        faults.extra = extra;
        // For -1 the fault keeps its default. Zero is a real truncation, so it could not stand for
        // a whole frame.
        if (truncate >= 0)
            faults.truncate = truncate;
        IdentityProtocol &protocol = make(0, faults);
        StandInPort &sent = *m_recorder;

        protocol.receive(request());
        QVERIFY(settle());
        QCOMPARE(sent.writes[0], request());
        QCOMPARE(sent.sizes(1), sizes);
        // No row combines both faults, so the truncated case needs no noise bytes.
        const QByteArray expected = truncate >= 0 ? testFrame().left(truncate) : testFrame() + QByteArray(extra, kNoise);
        QCOMPARE(sent.joined(1), expected);
    }

    void piecesKeepTheirGap()
    {
        Faults faults;
        faults.pieceSize = 400;
        faults.pieceGapMs = 120;
        IdentityProtocol &protocol = make(0, faults);
        StandInPort &sent = *m_recorder;
        protocol.receive(request());
        QVERIFY(settle());
        // The echo is never split or merged here; 1028 bytes in pieces of 400 leave 228.
        QCOMPARE(sent.sizes(), (QList<int>{1, 400, 400, 228}));
        // Starts at the second piece. Write 1 follows the echo after a frame delay of zero, so the
        // gap applies from write 2 on. The bound allows 5 ms of timer inaccuracy.
        for (size_t i = 2; i < sent.sentAtNs.size(); ++i)
            QVERIFY2(sent.sentAtNs[i] - sent.sentAtNs[i - 1] >= 115'000'000, qPrintable(QStringLiteral("piece %1 came early").arg(i)));
    }

    // The cuts cover both ends of the range: 0 leaves only the echo, and 1027 withholds just the
    // last byte.
    void truncatedFrameNeverCompletes_data()
    {
        QTest::addColumn<int>("truncate");
        QTest::newRow("nothing of it") << 0;
        QTest::newRow("first byte") << 1;
        QTest::newRow("half") << 514;
        QTest::newRow("all but the checksum") << kFrameSize - 1;
    }

    void truncatedFrameNeverCompletes()
    {
        QFETCH(int, truncate);
        Faults faults;
        faults.truncate = truncate;
        IdentityProtocol &protocol = make(10, faults);
        StandInPort &sent = *m_recorder;
        // Asked twice, because the truncation has to hold for each answer, and a new request must
        // not bring the withheld rest of the one before.
        for (int answer = 0; answer < 2; ++answer) {
            const qsizetype echo = sent.count();
            protocol.receive(request());
            QCOMPARE(sent.writes[size_t(echo)], request());
            QVERIFY(settle());
            QTest::qWait(60);
            QCOMPARE(sent.joined(echo + 1), testFrame().left(truncate));
        }
    }

    // The first size includes the echo, since it shares a write with the first piece: 1 + 500,
    // then 500, then 28. The echo does not reduce that piece's share of the frame.
    void gluedAnswersComeInOneWriteWithoutDelay_data()
    {
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("truncate"); // -1: whole frame
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("whole frame") << 0 << -1 << QList<int>{1 + kFrameSize};
        QTest::newRow("in pieces") << 500 << -1 << QList<int>{1 + 500, 500, 28};
        QTest::newRow("truncated") << 0 << 10 << QList<int>{1 + 10};
        QTest::newRow("nothing but the echo") << 0 << 0 << QList<int>{1};
    }

    void gluedAnswersComeInOneWriteWithoutDelay()
    {
        QFETCH(int, pieceSize);
        QFETCH(int, truncate);
        QFETCH(QList<int>, sizes);
        Faults faults;
        // Only the first two answers are glued; the loop below uses them up.
        faults.glued = 2;
        faults.pieceSize = pieceSize;
        faults.pieceGapMs = 0;
        if (truncate >= 0)
            faults.truncate = truncate;
        // A frame delay no glued answer could wait out within the test.
        IdentityProtocol &protocol = make(60000, faults);
        StandInPort &sent = *m_recorder;
        const QByteArray frame = truncate >= 0 ? testFrame().left(truncate) : testFrame();

        for (int answer = 0; answer < 2; ++answer) {
            const qsizetype first = sent.count();
            protocol.receive(request());
            // Checked before any event loop runs, so echo and first piece must leave inside
            // `receive`.
            QCOMPARE(sent.count(), first + 1); // the first write at once
            QVERIFY(settle(2000));
            QCOMPARE(sent.sizes(first), sizes);
            QCOMPARE(sent.joined(first), request() + frame);
        }

        // The third answer is a normal one: the echo alone, the frame waits.
        const qsizetype third = sent.count();
        protocol.receive(request());
        QCOMPARE(sent.sizes(third), QList<int>{1});
        // A truncation to zero bytes leaves nothing to wait for. In the other rows the frame now
        // sits out its 60 s delay, and `cleanup` ends it.
        QCOMPARE(protocol.framePending(), !frame.isEmpty());
    }

    // The first two requests get neither echo nor frame, yet they count as received, which is why
    // the total is 3 with one answer.
    void echoAfterLetsTheFirstRequestsGoUnheard()
    {
        Faults faults;
        faults.echoAfter = 2;
        IdentityProtocol &protocol = make(0, faults);
        StandInPort &sent = *m_recorder;
        protocol.receive(request());
        protocol.receive(request());
        QVERIFY(!protocol.framePending());
        QTest::qWait(30);
        QCOMPARE(sent.count(), 0);

        protocol.receive(request());
        QVERIFY(settle());
        QCOMPARE(sent.joined(), request() + testFrame());
        QCOMPARE(protocol.requestsReceived(), 3);
    }

    // Flooding also means no answer at protocol level: this class writes nothing of its own then.
    void neverAnswers_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("flood");
        QTest::newRow("silent") << true << false;
        QTest::newRow("flood") << false << true;
    }

    void neverAnswers()
    {
        QFETCH(bool, silent);
        QFETCH(bool, flood);
        Faults faults;
        faults.silent = silent;
        faults.flood = flood;
        IdentityProtocol &protocol = make(0, faults);
        protocol.receive(QByteArray(3, kRequest));
        QTest::qWait(30);
        QCOMPARE(m_recorder->count(), 0);
        QCOMPARE(protocol.requestsReceived(), 3);
    }

    // The second row checks that the sum stays within one byte: 0xFF + 1 becomes 0x00.
    void badChecksumIsOneMore_data()
    {
        QTest::addColumn<int>("checksum");
        QTest::addColumn<int>("sent");
        QTest::newRow("plain") << 0x10 << 0x11;
        QTest::newRow("wraps around") << 0xFF << 0x00;
    }

    void badChecksumIsOneMore()
    {
        QFETCH(int, checksum);
        QFETCH(int, sent);
        QByteArray frame = testFrame();
        // The value need not match the frame's content. The fault is expected to add one to
        // whatever the last byte holds, such as 0x10 to 0x11.
        frame[kFrameSize - 1] = char(checksum);
        Faults faults;
        faults.badChecksum = true;
        IdentityProtocol &protocol = make(0, faults, frame);
        protocol.receive(request());
        QVERIFY(settle());
        QByteArray expected = frame;
        expected[kFrameSize - 1] = char(sent);
        QCOMPARE(m_recorder->joined(1), expected);
    }

    void vanishStopsEverything_data()
    {
        QTest::addColumn<int>("frameDelayMs");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("piecesBeforeVanish");
        QTest::newRow("frame pending") << 50 << 0 << 0;
        QTest::newRow("pieces under way") << 0 << 100 << 2;
    }

    void vanishStopsEverything()
    {
        QFETCH(int, frameDelayMs);
        QFETCH(int, pieceSize);
        QFETCH(int, piecesBeforeVanish);
        Faults faults;
        // The second request is the fatal one: it is counted but not echoed.
        faults.vanishAfter = 2;
        faults.pieceSize = pieceSize;
        faults.pieceGapMs = 30;
        IdentityProtocol &protocol = make(frameDelayMs, faults);
        StandInPort &sent = *m_recorder;

        protocol.receive(request());
        if (piecesBeforeVanish > 0)
            QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 1 + piecesBeforeVanish, 2000);
        const qsizetype before = sent.count();
        // The fatal request; what follows it in the same burst is never heard.
        protocol.receive(request() + request() + "\x01");
        QCOMPARE(sent.vanishes, 1);
        QVERIFY(!protocol.framePending());
        protocol.receive(request());
        // Longer than the 50 ms frame delay and several 30 ms gaps, so any timer left running
        // would show as a write.
        QTest::qWait(150);
        QCOMPARE(sent.count(), before);
        QCOMPARE(sent.vanishes, 1);
        // The first request and the fatal one. Neither the request behind it in the same chunk nor
        // the later one is counted.
        QCOMPARE(protocol.requestsReceived(), 2);
    }
};

// Runs on a QCoreApplication, enough for the timers and without a display. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(IdentityProtocolTest)
#include "tst_devicesim_identityprotocol.moc"
