// The terminal's flows against the device simulator's text console on a
// real pseudo-terminal: what goes to the device is what the simulator
// recorded, byte for byte; what the terminal shows is compared whole.
#include "device/connect.h"
#include "support/floodtext.h"
#include "support/recordedreports.h"
#include "terminalfixture.h"

#include <QKeyCombination>
#include <QtTest>

#include <algorithm>

namespace {

// Drives a Terminal through TerminalFixture: a test makes a channel, opens the terminal, feeds it
// key releases and lines, then compares both ends, the bytes the device recorded and the text the
// screen was given. What has to cross the port is awaited with the QTRY macros for up to kWaitMs,
// while the effect of a direct call is compared at once. The fixture is the shared state, and
// cleanup resets it between data rows, which lets a test compare the whole text from its first
// character.
constexpr int kWaitMs = TerminalFixture::kWaitMs;
const QString kBanner = TerminalFixture::kBanner;

} // namespace

class ServiceTerminalTest : public QObject {
    Q_OBJECT
private:
    TerminalFixture m_fixture;

    Terminal &terminal() { return m_fixture.terminal(); }

    // The device has to run before open(), which fails without it, as openFailureIsALine shows. A
    // QVERIFY that fails in here returns from this helper alone: the test is marked as failed, but
    // its next line still runs.
    void openOnDevice()
    {
        QVERIFY(m_fixture.startDevice());
        m_fixture.makeChannel(m_fixture.settings());
        QVERIFY(terminal().open());
    }

private Q_SLOTS:
    void cleanup() { m_fixture.reset(); }

    void openShowsTheBanner()
    {
        openOnDevice();
        QVERIFY(terminal().isOpen());
        QCOMPARE(terminal().text(), kBanner);
        QCOMPARE(m_fixture.screen().shown, kBanner);
        // One colouring step so far, noted as the length the text had reached.
        QCOMPARE(m_fixture.screen().colouredAt, QList<qsizetype>{kBanner.size()});
        const SerialPort &port = m_fixture.session().terminalPort;
        QCOMPARE(port.lineSettings().toText(), QStringLiteral("921600,n,8,1"));
        QCOMPARE(port.inputMode(), SerialInputMode::Text);
        QCOMPARE(port.receiveThreshold(), 1);
    }

    void enterSendsTheLine_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("released");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("sent");

        const QKeyCombination escape(Qt::Key_Escape);
        QTest::newRow("line and CR") << QList<QKeyCombination>{} << "ver" << QByteArray("ver\r");
        // A plain Escape as the last key released takes the CR away.
        QTest::newRow("after Escape without CR") << QList<QKeyCombination>{escape} << "ver" << QByteArray("ver");
        // Modifiers count: this release is noted as 27-1 instead of 27-0, and the CR stays.
        QTest::newRow("Shift+Escape keeps the CR")
            << QList<QKeyCombination>{QKeyCombination(Qt::ShiftModifier, Qt::Key_Escape)} << "ver" << QByteArray("ver\r");
        QTest::newRow("only the last key counts")
            << QList<QKeyCombination>{escape, QKeyCombination(Qt::Key_R)} << "ver" << QByteArray("ver\r");
        QTest::newRow("empty line is a CR") << QList<QKeyCombination>{} << "" << QByteArray("\r");
        QTest::newRow("empty line after Escape is nothing") << QList<QKeyCombination>{escape} << "" << QByteArray();
        QTest::newRow("lower case is no command") << QList<QKeyCombination>{} << "sendeeprom" << QByteArray("sendeeprom\r");
        // One character short of the ten that are compared, so it goes to the device like other
        // text.
        QTest::newRow("nine characters are no command") << QList<QKeyCombination>{} << "SENDEEPRO" << QByteArray("SENDEEPRO\r");
        // Latin-1 on the wire: ü is the byte fc, ß is df and ÿ is ff, where UTF-8 would need two
        // bytes for each. The literal is split after df because the e behind it would be read as a
        // further hex digit.
        QTest::newRow("one byte per character")
            << QList<QKeyCombination>{} << QString::fromUtf8("Grüße\u00ff") << QByteArray("Gr\xfc\xdf" "e\xff\r");
    }

    void enterSendsTheLine()
    {
        QFETCH(QList<QKeyCombination>, released);
        QFETCH(QString, line);
        QFETCH(QByteArray, sent);
        openOnDevice();
        // The releases come before Enter and in the listed order, since the last one decides about
        // the CR.
        for (const QKeyCombination key : released)
            terminal().keyReleased(key.key(), key.keyboardModifiers());
        terminal().enterPressed(line);
        // A line sent after it shows that nothing else went before it.
        m_fixture.typeLine(QStringLiteral("x"));
        // The x line is expected with its CR in the Escape rows too. For the empty line after
        // Escape the whole record is x and CR.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.recorded(), sent + "x\r", kWaitMs);
    }

    void sendEepromIsALocalCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("exact") << "SENDEEPROM";
        // The ten characters SENDEEPROM decide, and the 123 behind them changes nothing.
        QTest::newRow("first ten characters") << "SENDEEPROM123";
    }

    void sendEepromIsALocalCommand()
    {
        QFETCH(QString, line);
        openOnDevice();
        terminal().enterPressed(line);
        // No mail account: the mail fails, and its result is not shown.
        QCOMPARE(terminal().text(), kBanner + QStringLiteral("\r\n++SEND DEVICE EEPROM TO SERVER..."));
        // Still the banner's step alone: the command's own line is added without colouring.
        QCOMPARE(m_fixture.screen().colouredAt.size(), 1);
        m_fixture.typeLine(QStringLiteral("x"));
        // Had the command gone to the device as well, its bytes would stand before the x.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.recorded(), QByteArray("x\r"), kWaitMs);
    }

    void deviceOutputJoinsExactly()
    {
        openOnDevice();
        m_fixture.typeLine(QStringLiteral("dump"));
        // The device echoes the line, sends 4096 characters and ends with its prompt. A piece
        // lost, doubled or swapped at a buffer boundary would break the comparison.
        const QString expected = kBanner + QString::fromLatin1("dump\r\n" + floodtext::text(4096) + "ZK> ");
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), expected, kWaitMs);
        QCOMPARE(m_fixture.screen().shown, expected);
        // The 512-byte buffer splits the dump into pieces; each ends with
        // the colouring step.
        const QList<qsizetype> &steps = m_fixture.screen().colouredAt;
        // One step for the banner and at least 4096 / 512 = 8 for the dump. More are allowed,
        // because the bytes may arrive in smaller pieces.
        QVERIFY2(steps.size() >= 1 + 8, qPrintable(QString::number(steps.size())));
        QCOMPARE(steps.last(), expected.size());
        // Text is only appended here, so a position lower than the one before it would mean a step
        // that ran on an older length.
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
    }

    void reopeningAppendsASecondBanner()
    {
        openOnDevice();
        terminal().close();
        QVERIFY(!terminal().isOpen());
        // Closing adds no line and keeps the text, so the second banner lands right behind the
        // first.
        QCOMPARE(terminal().text(), kBanner);
        QVERIFY(terminal().open());
        QCOMPARE(terminal().text(), kBanner + kBanner);
        m_fixture.typeLine(QStringLiteral("ver"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.recorded(), QByteArray("ver\r"), kWaitMs);
    }

    void openFailureIsALine()
    {
        // The channel is made without starting the device, so there is nothing to open behind the
        // port.
        m_fixture.makeChannel(m_fixture.settings());
        QVERIFY(!terminal().open());
        QVERIFY(!terminal().isOpen());
        const QString text = terminal().text();
        QVERIFY2(text.startsWith(QStringLiteral("\r++COM-PORT 3 NICHT GEÖFFNET: ")) && text.endsWith(u'\r'), qPrintable(text));
        // The port keeps its reason after the failed open, and the terminal's line has to quote
        // it.
        const QString reason = m_fixture.session().terminalPort.errorText();
        QVERIFY(!reason.isEmpty());
        QVERIFY(text.contains(reason));
        // Nothing is left behind: once the device is there, the terminal opens.
        QVERIFY(m_fixture.startDevice());
        QVERIFY(terminal().open());
        QCOMPARE(terminal().text(), text + kBanner);
    }

    void unpluggedDeviceClosesThePort()
    {
        openOnDevice();
        // The spy has to exist before the device goes, or the signal could pass unseen.
        QSignalSpy lost(&terminal(), &Terminal::portLost);
        m_fixture.typeLine(QStringLiteral("ver"));
        const QString answered = kBanner + QStringLiteral("ver\r\nZEL_KORVA FW V166\r\nZK> ");
        // Waits for the full answer first, so that the text after answered.size() can be nothing
        // but the line about the closed port.
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), answered, kWaitMs);
        m_fixture.unplugDevice();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
        QVERIFY(!terminal().isOpen());
        const QString line = terminal().text().mid(answered.size());
        // Two CRs, one at the front and one at the end, mean exactly one line was added.
        QVERIFY2(line.startsWith(QStringLiteral("\r++COM-PORT 3 GESCHLOSSEN: ")) && line.endsWith(u'\r')
                     && line.count(u'\r') == 2,
                 qPrintable(line));
        QCOMPARE(m_fixture.screen().colouredAt.last(), terminal().text().size());
        // Lines typed now go nowhere, and nothing breaks.
        m_fixture.typeLine(QStringLiteral("ver"));
        QCOMPARE(terminal().text(), answered + line);
    }

    void terminalPortFollowsTheConnect()
    {
        QVERIFY(m_fixture.startDevice());
        m_fixture.makeChannel(m_fixture.settings(), false);
        Session &session = m_fixture.session();
        // Before the connect the port still has number 1; the run below has to move it to kCom.
        QCOMPARE(session.terminalPort.portNumber(), 1);
        RecordedReports status;
        const ConnectResult connected = ConnectFlow(session, status).run(TerminalFixture::kCom);
        QCOMPARE(connected.outcome, ConnectResult::Outcome::Connected);
        QCOMPARE(session.terminalPort.portNumber(), TerminalFixture::kCom);
        QVERIFY(terminal().open());
        QCOMPARE(terminal().text(), kBanner);
    }

    void lastKeyNamesTheReleasedKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("lastkey");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "27-0";
        QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "27-1";
        // The part after the dash is a sum: Shift 1, Ctrl 2, Alt 4, so Ctrl+Alt gives 2 + 4 = 6.
        QTest::newRow("Ctrl+Alt+Escape")
            << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << "27-6";
        QTest::newRow("Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "65-1";
        QTest::newRow("digit") << int(Qt::Key_5) << Qt::KeyboardModifiers() << "53-0";
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << "13-0";
        // Qt has separate codes for the two Enter keys, yet both are noted as 13, and the keypad
        // modifier adds nothing to the sum.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "13-0";
        // Qt's own code for F1 is far larger; 112 is the Windows virtual key code, as 17 is for
        // Ctrl.
        QTest::newRow("F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers() << "112-0";
        QTest::newRow("Ctrl") << int(Qt::Key_Control) << Qt::KeyboardModifiers(Qt::ControlModifier) << "17-2";
    }

    void lastKeyNamesTheReleasedKey()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, lastkey);
        m_fixture.makeChannel(m_fixture.settings());
        // The field's value before a key was released. The port is not opened in this test, so
        // noting a key does not depend on it.
        QCOMPARE(m_fixture.session().fields.lastkey, QStringLiteral("Label3"));
        terminal().keyReleased(key, modifiers);
        QCOMPARE(m_fixture.session().fields.lastkey, lastkey);
    }
};

QTEST_GUILESS_MAIN(ServiceTerminalTest)
#include "tst_serviceterminal.moc"
