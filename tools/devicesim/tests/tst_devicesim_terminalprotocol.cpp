// Drives the terminal mode without any port: the protocol alone and beside
// the identity exchange inside the device, with a port stand-in that writes
// everything at once or holds it until told.

#include "device.h"
#include "identityprotocol.h"
#include "loaderprotocol.h"
#include "recordfile.h"
#include "terminalprotocol.h"

#include "floodtext.h"
#include "standinport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using devicesim::Device;
using devicesim::Faults;
using devicesim::IdentityProtocol;
using devicesim::LoaderProtocol;
using devicesim::Protocol;
using devicesim::RecordFile;
using devicesim::TerminalProtocol;
using devicesim::TerminalSettings;

namespace {

// The cast is needed because 0xC8 is above 127 and so outside the range of a signed char.
constexpr char kRequest = char(0xC8);
constexpr char kPrompt[] = "ZK> ";

QByteArray identityFrame()
{
    return QByteArray(1028, '\x22');
}

// An unreadable file yields a marker text, so a check that expects particular content fails on it
// instead of mistaking it for an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Each test builds its own protocol or device, ties a StandInPort to it, feeds it bytes through
// receive, and compares what the port collected. Answers to plain lines are there when receive
// returns. Flood pieces and the identity frame come later from the event loop, so those checks
// poll with a timeout.
class TerminalProtocolTest : public QObject {
    Q_OBJECT

private:
    QString recordPath() const { return m_dir->filePath(QStringLiteral("record.bin")); }

    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so no record file carries
    // over from one to the next.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_dir.reset(); }

    void answersEachLine_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // The answer holds everything written: the echoed line with its CR turned into CR LF, then
        // the reply, then the prompt. Pending is what was heard since the last CR, which has not
        // been echoed yet.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("pending");
        QTest::newRow("version") << 166 << QList<QByteArray>{"ver\r"} << QByteArray("ver\r\nZEL_KORVA FW V166\r\nZK> ") << QByteArray();
        QTest::newRow("negative version") << -2 << QList<QByteArray>{"ver\r"} << QByteArray("ver\r\nZEL_KORVA FW V-2\r\nZK> ") << QByteArray();
        // The prompt follows the 4096 bytes directly, with no line end put in between.
        QTest::newRow("dump") << 166 << QList<QByteArray>{"dump\r"} << ("dump\r\n" + floodtext::text(4096) + kPrompt) << QByteArray();
        QTest::newRow("empty line") << 166 << QList<QByteArray>{"\r"} << QByteArray("\r\nZK> ") << QByteArray();
        QTest::newRow("unknown, echoed as it came")
            << 166 << QList<QByteArray>{"Ver \x01\xE4\r"} << QByteArray("Ver \x01\xE4\r\n?\r\nZK> ") << QByteArray();
        QTest::newRow("a line in pieces") << 166 << QList<QByteArray>{"v", "e", "r\r"} << QByteArray("ver\r\nZEL_KORVA FW V166\r\nZK> ") << QByteArray();
        // Both complete lines are answered in order within one receive. The trailing "du" stays
        // unechoed until its own CR comes.
        QTest::newRow("two lines and a start in one chunk")
            << 166 << QList<QByteArray>{"ver\rfoo\rdu"} << QByteArray("ver\r\nZEL_KORVA FW V166\r\nZK> foo\r\n?\r\nZK> ") << QByteArray("du");
        // What is sent without a line end waits for one.
        QTest::newRow("no line end") << 166 << QList<QByteArray>{"ver", "\n"} << QByteArray() << QByteArray("ver\n");
        // The LF becomes part of the line, so the command is "ver\n" and matches nothing. It is
        // still echoed as it came.
        QTest::newRow("LF is not a line end") << 166 << QList<QByteArray>{"ver\n\r"} << QByteArray("ver\n\r\n?\r\nZK> ") << QByteArray();
    }

    void answersEachLine()
    {
        QFETCH(int, firmware);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, pending);
        TerminalSettings settings;
        settings.firmwareVersion = qint16(firmware);
        TerminalProtocol terminal(settings, nullptr);
        StandInPort port(terminal);
        for (const QByteArray &chunk : chunks)
            terminal.receive(chunk);
        // At once, from inside receive.
        QCOMPARE(port.joined(), answer);
        QCOMPARE(terminal.pendingLine(), pending);
    }

    void takesTheLineOnAnyByteButTheRequest()
    {
        TerminalProtocol terminal(TerminalSettings{}, nullptr);
        // The counter is an int because a quint8 would wrap from 255 to 0 and the loop would never
        // end.
        for (int byte = 0; byte < 256; ++byte)
            QCOMPARE(terminal.takesLineOn(quint8(byte)), byte != 0xC8);
        QVERIFY(terminal.sharesLine());
    }

    // The request and all after it go back to the identity exchange; the line so far waits.
    void theRequestEndsItsTurn()
    {
        RecordFile record;
        QString error;
        QVERIFY2(record.open(recordPath(), QStringLiteral("terminal-record"), &error), qPrintable(error));
        TerminalProtocol terminal(TerminalSettings{}, &record);
        StandInPort port(terminal);
        QList<QByteArray> released;
        connect(&terminal, &Protocol::lineReleased, this, [&released](const QByteArray &unheard) { released.append(unheard); });
        // The sum starts from a QByteArray so that the request is appended as a byte; a plain
        // literal plus a char would be pointer arithmetic.
        terminal.receive(QByteArray("ve") + kRequest + "r\r");
        // One release carries the request itself as its first byte, followed by the "r\r" the
        // terminal did not take.
        QCOMPARE(released, QList<QByteArray>{QByteArray(1, kRequest) + "r\r"});
        QCOMPARE(terminal.pendingLine(), QByteArray("ve"));
        QVERIFY(port.writes.empty());
        // The record holds what the terminal kept as its own. The released bytes are absent here
        // and, after the line is completed, still absent from "ver\r".
        QCOMPARE(readFile(recordPath()), QByteArray("ve"));
        terminal.receive("r\r");
        QCOMPARE(port.joined(), QByteArray("ver\r\nZEL_KORVA FW V166\r\nZK> "));
        QCOMPARE(readFile(recordPath()), QByteArray("ver\r"));
    }

    void floodComesInPiecesAsTheLineTakesThem()
    {
        TerminalSettings settings;
        settings.floodBytes = 1300;
        settings.floodPiece = 512;
        TerminalProtocol terminal(settings, nullptr);
        StandInPort port(terminal);
        port.free = false;
        terminal.receive("flood\r");
        QCOMPARE(port.joined(), QByteArray("flood\r\n"));
        // 7 is the echo "flood" plus CR LF, and 512 the first piece. The second piece has to wait
        // for lineDrained.
        QTRY_COMPARE_WITH_TIMEOUT(port.sizes(), (QList<int>{7, 512}), 2000);
        QVERIFY(terminal.flooding());
        // Answered behind the flood, not in the middle of it.
        terminal.receive("ver\r");
        // Nothing can signal that a write did not happen, so the test gives the event loop time to
        // produce a wrong one.
        QTest::qWait(50);
        QCOMPARE(port.sizes(), (QList<int>{7, 512}));
        terminal.lineDrained();
        QTRY_COMPARE_WITH_TIMEOUT(port.sizes(), (QList<int>{7, 512, 512}), 2000);
        // The port is set free before the drain is reported, so the remaining pieces and the held
        // answer run through without further calls.
        port.free = true;
        terminal.lineDrained();
        const QByteArray expected = "flood\r\n" + floodtext::text(1300) + kPrompt + "ver\r\nZEL_KORVA FW V166\r\nZK> ";
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), expected, 2000);
        // 1300 bytes in pieces of 512 leave 1300 - 1024 = 276 for the last. Later writes are
        // compared by content alone, through joined.
        QCOMPARE(port.sizes().mid(0, 4), (QList<int>{7, 512, 512, 276}));
        QVERIFY(!terminal.flooding());
        // A second flood starts over at line 1.
        terminal.receive("flood\r");
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), expected + "flood\r\n" + floodtext::text(1300) + kPrompt, 2000);
    }

    // 10240 bytes a second in pieces of 512: 50 ms a piece.
    void floodRateSpacesThePieces()
    {
        TerminalSettings settings;
        settings.floodBytes = 4 * 512;
        settings.floodRate = 10240;
        TerminalProtocol terminal(settings, nullptr);
        StandInPort port(terminal);
        terminal.receive("flood\r");
        // Six writes: the echo, four pieces of 512 and the prompt.
        QTRY_COMPARE_WITH_TIMEOUT(port.writes.size(), size_t(6), 3000);
        QCOMPARE(port.joined(), "flood\r\n" + floodtext::text(2048) + kPrompt);
        // Index 0 is the echo and index 1 the first piece, so times count from there. With 1 ms of
        // slack, pieces 2, 3 and 4 may come no sooner than 49, 99 and 149 ms after it. There is no
        // upper bound, since a busy machine may run late.
        for (size_t piece = 2; piece <= 4; ++piece)
            QVERIFY2(port.sentAtNs[piece] - port.sentAtNs[1] >= (qint64(piece - 1) * 50 - 1) * 1'000'000, qPrintable(QString::number(piece)));
    }

    void floodAtStartOnTheFirstOpenOnly()
    {
        TerminalSettings settings;
        settings.floodBytes = 700;
        settings.floodAtStart = true;
        TerminalProtocol terminal(settings, nullptr);
        StandInPort port(terminal);
        QTest::qWait(30);
        QVERIFY(port.writes.empty());
        terminal.clientOpened();
        terminal.clientOpened();
        // A flood at start has no command behind it: no echo comes before the text and no prompt
        // after it. The later comparison would also show a second flood from the second open.
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), floodtext::text(700), 2000);
        QTest::qWait(50);
        QCOMPARE(port.joined(), floodtext::text(700));
    }

    // Text beside the identity exchange: its frame goes out whatever text crosses it.
    void deviceSharesTheLineWithTheIdentityExchange()
    {
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(identityFrame(), 30, Faults{});
        auto terminal = std::make_unique<TerminalProtocol>(TerminalSettings{}, nullptr);
        // Taken before the move, which empties the unique_ptr but leaves the object where it is,
        // so the address can still be compared with lineHolder.
        const Protocol *identityHolder = identity.get();
        const Protocol *terminalHolder = terminal.get();
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(terminal));
        StandInPort port(device);
        device.start();

        // The line changes hands twice within this chunk: "ve" goes to the terminal, the request
        // to the identity exchange, which echoes it at once, and "r" to the terminal again.
        device.receive(QByteArray("ve") + kRequest + "r");
        QCOMPARE(device.lineHolder(), terminalHolder);
        QCOMPARE(port.joined(), QByteArray(1, kRequest));
        device.receive("\r");
        const QByteArray answer("ver\r\nZEL_KORVA FW V166\r\nZK> ");
        QCOMPARE(port.joined(), kRequest + answer);
        // The text answer has overtaken the frame, which still follows whole and with no text
        // inside it.
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), kRequest + answer + identityFrame(), 2000);
        device.receive(QByteArray(1, kRequest));
        QCOMPARE(device.lineHolder(), identityHolder);
    }

    // The whole device: each line is a turn of the terminal's, so a reset
    // byte that starts a line calls the loader, and one inside a line is text.
    void wholeDeviceGivesAResetAtALineStartToTheLoader()
    {
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(identityFrame(), 30, Faults{});
        auto loader = std::make_unique<LoaderProtocol>(QString(), 2, Faults{});
        TerminalSettings settings;
        // With this set the terminal gives the line up after each CR, so the next byte is offered
        // afresh and a reset can reach the loader.
        settings.releaseAfterLine = true;
        auto terminal = std::make_unique<TerminalProtocol>(settings, nullptr);
        const Protocol *identityHolder = identity.get();
        const Protocol *loaderHolder = loader.get();
        const Protocol *terminalHolder = terminal.get();
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(loader));
        device.addProtocol(std::move(terminal));
        StandInPort port(device);
        device.start();

        // The "{" is the reset byte, but the terminal already holds the line from "v", so it is
        // echoed as part of an unknown command.
        device.receive("v{r");
        QCOMPARE(device.lineHolder(), terminalHolder);
        device.receive("\r");
        QCOMPARE(port.joined(), QByteArray("v{r\r\n?\r\nZK> "));
        QCOMPARE(device.lineHolder(), identityHolder);
        // A line and a reset in one read: the reset after the CR starts the loader.
        device.receive("ver\r{");
        QCOMPARE(device.lineHolder(), loaderHolder);
        // The loader's own output, the echoed reset and then 0x15, comes after the complete answer
        // to "ver".
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), QByteArray("v{r\r\n?\r\nZK> ver\r\nZEL_KORVA FW V166\r\nZK> {\x15"), 2000);
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop the timed writes need
// without requiring a display.
QTEST_GUILESS_MAIN(TerminalProtocolTest)
#include "tst_devicesim_terminalprotocol.moc"
