// The main window's terminal frame, headless, driven through its controls'
// object names: the device simulator's text console on a real
// pseudo-terminal, the connection data from a local web server and a
// service server on 127.0.0.1.
#include "windows/form1.h"
#include "windows/twips.h"
#include "service/servicechannel.h"
#include "dialoganswers.h"
#include "simulateddevice.h"
#include "support/floodtext.h"
#include "support/serviceserver.h"
#include "testmainwindow.h"
#include "testwebserver.h"
#include "support/testfiles.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <memory>

namespace {

// kWaitMs bounds the waits that depend on the device or a socket; the plain QTRY_ macros keep Qt's
// shorter default.
constexpr int kCom = 3;
constexpr int kWaitMs = 10000;
// The device's greeting on each opening of the terminal. Its lines are split by a lone CR, unlike
// the CR LF of the command answers.
const QString kBanner = QStringLiteral("\rTERMINAL READY...\rSERIALNUMBER: 0F0B1705\r");
// The path carries the serial number that the banner reports. init() answers it with 404, so a
// test that needs connection data has to set its own route.
const QString kDataPath = QStringLiteral("/CAN/R_0F0B1705.dat");
const QColor kGreen(0, 255, 0);

// The terminal text as the view shows it: CR, LF and CR LF each one line break.
QString shownAs(QString text)
{
    // The pair has to go first: "a\r\nb" becomes "a\nb" here, while replacing the single CR first
    // would give "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// The characters of the view that are not green, line breaks left out;
// uncoloured text anywhere but at the end reads as such.
QString uncolouredText(const QPlainTextEdit *view)
{
    QString uncoloured;
    // Each line of the view is a text block of its own, so the fragments hold no line breaks and
    // the result needs no trimming.
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool green = format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().color() == kGreen;
            // Green text after an uncoloured fragment ends the walk with a marker string. Green
            // "A", plain "B", green "C" gives "uncoloured before green: B", which matches neither
            // an empty result nor an expected last line.
            if (!green)
                uncoloured += fragment.text();
            else if (!uncoloured.isEmpty())
                return QStringLiteral("uncoloured before green: ") + uncoloured;
        }
    }
    return uncoloured;
}

} // namespace

using namespace dialoganswers;

// Qt Test runs init() and cleanup() around every test function and every data row, so each gets a
// new device and window, while the two directories and the web server last for the whole run.
class TerminalWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_ports;
    QTemporaryDir m_programDir;
    TestWebServer m_updates;
    // File in which the device records what it receives. init() picks the name, and
    // connectWindow() hands it to the device.
    QString m_record;
    std::unique_ptr<SimulatedDevice> m_device;
    std::unique_ptr<TestMainWindow> m_main;
    Watchdog m_watchdog;

    template<typename T>
    T *control(const char *name) const
    {
        return m_main->control<T>(name);
    }

    // Needs m_main, because the result depends on the window's screen. A twip is 1/1440 inch, so
    // at 96 dpi 10200 twips come to 680 pixels.
    int px(int twips) const { return twipsToPixels(twips, m_main->window.screen()->logicalDotsPerInch()); }

    // The window after start-up and a connect to the device on COM 3.
    void connectWindow()
    {
        // The device has to be up before the window looks for a port in the same directory.
        m_device = SimulatedDevice::started(m_ports.path(), kCom, {"--terminal", "--terminal-record", m_record});
        QVERIFY(m_device->running());
        AppSettings settings;
        settings.ComPortDirectory = m_ports.path();
        settings.PollMicroseconds = kTestPollMicroseconds;
        // Host and port lead to the local web server, which initTestCase() must have started for
        // port() to be of use.
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        settings.HttpPort = m_updates.port();
        m_main = std::make_unique<TestMainWindow>(settings, m_programDir.path());
        m_main->window.show();
        // Only a widget in the active window can report hasFocus(), which several tests check on
        // the input line.
        m_main->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_main->window));
        m_main->controller.runStartup();
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        // Compared without waiting: the connect is expected to be complete when the click returns.
        QCOMPARE(m_main->controller.state().connection, MainWindowState::Connection::Device);
    }

    void openTerminal()
    {
        connectWindow();
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(m_main->session.terminalPort.isOpen());
    }

    Terminal &terminal() { return m_main->controller.serviceChannel().terminal(); }
    QPlainTextEdit *view() const { return control<QPlainTextEdit>("terminal"); }
    QLineEdit *input() const { return control<QLineEdit>("telnetsendbox"); }

    // Reads the file anew on each call, so that a QTRY_ macro can poll it while the device is
    // still writing.
    QByteArray recorded() const { return readFile(m_record); }

    void type(const QString &line, bool escapeFirst = false)
    {
        QTest::keyClicks(input(), line);
        if (escapeFirst)
            QTest::keyClick(input(), Qt::Key_Escape);
        QTest::keyClick(input(), Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_updates.startHttp());
        m_updates.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "5,1.05");
    }

    void init()
    {
        // All data rows of a test share one function name; the time in milliseconds keeps their
        // records apart in the shared directory.
        m_record = m_ports.filePath(QStringLiteral("record-%1-%2").arg(QTest::currentTestFunction()).arg(QDateTime::currentMSecsSinceEpoch()));
        // Takes back the route that remoteFollowsTheServiceSocket() sets, as the server outlives
        // the single test.
        m_updates.setRoute(kDataPath, 404, {});
        m_watchdog.reset();
    }

    void cleanup()
    {
        // The window goes before the device, so its port still has a partner while it closes. The
        // dialogs are checked last, after the teardown.
        m_main.reset();
        m_device.reset();
        QVERIFY2(m_watchdog.unexpected().isEmpty(),
                 qPrintable(QStringLiteral("unexpected dialog: ") + m_watchdog.unexpected().join(u'|')));
    }

    void openingWidensTheWindowAndClosingNarrowsIt()
    {
        // Stops short of openTerminal() so that the hidden frame can be checked before the first
        // click.
        connectWindow();
        QVERIFY(!control<QGroupBox>("telnet")->isVisible());
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(m_main->window.size(), QSize(px(10200), px(4380)));
        QVERIFY(control<QGroupBox>("telnet")->isVisible());
        QCOMPARE(control<QGroupBox>("telnet")->title(), QStringLiteral("TELNET - TERMINAL"));
        QTRY_VERIFY(input()->hasFocus());
        QVERIFY(m_main->session.terminalPort.isOpen());
        // The terminal's text is complete when the click returns, but the view catches up later,
        // hence the wait on the next line.
        QCOMPARE(terminal().text(), kBanner);
        QTRY_COMPARE(view()->toPlainText(), shownAs(kBanner));
        QCOMPARE(uncolouredText(view()), QString());

        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        QCOMPARE(m_main->window.size(), QSize(px(3780), px(4380)));
        QVERIFY(!control<QGroupBox>("telnet")->isVisible());
        QVERIFY(!m_main->session.terminalPort.isOpen());

        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(m_main->window.size(), QSize(px(10200), px(4380)));
        // Closing does not clear the text: the second opening adds its banner to the first.
        QCOMPARE(terminal().text(), kBanner + kBanner);
        QTRY_COMPARE(view()->toPlainText(), shownAs(kBanner + kBanner));
    }

    // The terminal frame lies over the device frame and hides it: neither the
    // caption nor the border of the frame below shows through.
    void terminalFrameHidesTheDeviceFrame()
    {
        openTerminal();
        auto *terminalFrame = control<QGroupBox>("telnet");
        auto *deviceFrame = control<QGroupBox>("frame_config");
        QVERIFY(deviceFrame->isVisible());
        // Without an overlap the two pictures would be equal whatever the terminal frame painted.
        QVERIFY(terminalFrame->geometry().intersects(deviceFrame->geometry()));
        // A blinking caret would tell two grabs apart.
        input()->clearFocus();
        // Painting may still be held for the connect's last frame.
        QTRY_VERIFY(m_main->window.updatesEnabled());
        // In window coordinates, as grab() expects, and taken once so that all three pictures
        // cover the same pixels.
        const QRect area(terminalFrame->mapTo(&m_main->window, QPoint(0, 0)), terminalFrame->size());
        const QImage over = m_main->window.grab(area).toImage();
        deviceFrame->hide();
        const QImage alone = m_main->window.grab(area).toImage();
        deviceFrame->show();
        QCOMPARE(over, alone);
        // Both grabs show the terminal frame, not an empty window.
        terminalFrame->hide();
        QVERIFY(m_main->window.grab(area).toImage() != over);
        terminalFrame->show();
    }

    void typingSendsToTheDevice_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("escapeFirst");
        // "sent" holds the exact bytes the device should get for the line; "shown" is the text
        // expected after the banner, and an empty one skips that check.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line and CR") << "ver" << false << QByteArray("ver\r") << QString();
        QTest::newRow("Escape before Enter") << "ver" << true << QByteArray("ver") << QString();
        QTest::newRow("empty line") << "" << false << QByteArray("\r") << QString();
        // Handled in the window: nothing goes to the device, and the answer appears in the
        // terminal text.
        QTest::newRow("local command") << "SENDEEPROM123" << false << QByteArray()
                                       << QStringLiteral("\r\n++SEND DEVICE EEPROM TO SERVER...");
        QTest::newRow("lower case goes out") << "sendeeprom" << false << QByteArray("sendeeprom\r") << QString();
    }

    void typingSendsToTheDevice()
    {
        QFETCH(QString, line);
        QFETCH(bool, escapeFirst);
        QFETCH(QByteArray, sent);
        QFETCH(QString, shown);
        openTerminal();
        type(line, escapeFirst);
        QCOMPARE(input()->text(), QString());
        QVERIFY(input()->hasFocus());
        // The same in every row, since Return is the last key pressed even after Escape.
        QCOMPARE(m_main->session.fields.lastkey, QStringLiteral("13-0"));
        if (!shown.isEmpty())
            QCOMPARE(terminal().text(), kBanner + shown);
        // A second line marks the end. Where nothing should be sent, an empty record would match
        // at once and prove nothing; with the marker the record must be exactly "x\r", and in the
        // Escape row "verx\r".
        type(QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), sent + "x\r", kWaitMs);
    }

    void deviceOutputTurnsGreenOtherTextWaits()
    {
        openTerminal();
        type(QStringLiteral("dump"));
        // The echo of the command, the flood text and the prompt, following directly on the
        // banner.
        const QString dumped = kBanner + QString::fromLatin1("dump\r\n" + floodtext::text(4096) + "ZK> ");
        QTRY_COMPARE_WITH_TIMEOUT(terminal().text(), dumped, kWaitMs);
        QTRY_COMPARE(view()->toPlainText(), shownAs(dumped));
        QCOMPARE(uncolouredText(view()), QString());

        // "REMOTE" without connection data: its line stays uncoloured ...
        QTest::mouseClick(control<QPushButton>("Command9"), Qt::LeftButton);
        QCOMPARE(terminal().text(), dumped + QStringLiteral("\r\n++NO CONNECTIONDATA FOUND!"));
        QTRY_COMPARE(view()->toPlainText(), shownAs(terminal().text()));
        // The CR LF before the message is a block boundary in the view and so not part of the
        // result.
        QCOMPARE(uncolouredText(view()), QStringLiteral("++NO CONNECTIONDATA FOUND!"));
        QVERIFY(control<QPushButton>("Command9")->isEnabled());
        // ... until the device's next output.
        type(QStringLiteral("x"));
        // The text ended with the "++" line before, so this prompt can only be the answer to the
        // "x", not the one left by the dump.
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QStringLiteral("ZK> ")), kWaitMs);
        QTRY_COMPARE(view()->toPlainText(), shownAs(terminal().text()));
        QCOMPARE(uncolouredText(view()), QString());
    }

    void remoteFollowsTheServiceSocket()
    {
        ServiceServer service;
        QVERIFY(service.listen());
        // Has to be in place before the click on "Command9"; it names the port that the service
        // server listens on.
        m_updates.setRoute(kDataPath, 200, serviceConnectionData(service.port()));
        openTerminal();
        auto *remote = control<QPushButton>("Command9");
        QTest::mouseClick(remote, Qt::LeftButton);
        // Disabled from the click on, and it stays so for as long as the connection lasts.
        QVERIFY(!remote->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QStringLiteral("\r\n++CONNECTED TO SERVER!")), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(service.client, kWaitMs);
        QVERIFY(!remote->isEnabled());
        // The command travels from the server through the window to the device, and the echo,
        // version line and prompt come back the same way.
        service.send("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(service.received, QByteArray("ver\r\nZEL_KORVA FW V166\r\nZK> "), kWaitMs);

        // "BEENDEN" leaves the connection up.
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        QCOMPARE(m_main->controller.serviceChannel().serviceSocket().stateNumber(), 7);
        service.client->disconnectFromHost();
        // The message is added to the text although the frame is already closed, and the button is
        // released for another attempt.
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QStringLiteral("\r\n++REMOTE HOST CLOSED CONNECTION!")), kWaitMs);
        QVERIFY(remote->isEnabled());
    }

    void reportWritesTheLogFirst()
    {
        openTerminal();
        type(QStringLiteral("ver"));
        // The prompt ends the device's output. Without this wait, late text could slip in after
        // "before" was taken and upset the exact comparisons.
        QTRY_VERIFY_WITH_TIMEOUT(terminal().text().endsWith(QStringLiteral("ZK> ")), kWaitMs);
        const QString before = terminal().text();
        // No mail account in the settings: the file is written, the mail fails.
        QTest::mouseClick(control<QPushButton>("Command3"), Qt::LeftButton);
        QFile log(m_programDir.filePath(QStringLiteral("terminal_log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log holds the text as it was at the click plus one line break, and none of the
        // messages that the report itself adds.
        QCOMPARE(log.readAll(), before.toLatin1() + "\r\n");
        const QString failed = QStringLiteral("\rDATEI GESPEICHERT!\r\rDATEI SENDEN...\r\rDie Einstellung MailServerHost fehlt.\r");
        QCOMPARE(terminal().text(), before + failed);
        QTRY_COMPARE(view()->toPlainText(), shownAs(before + failed));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here for Q_OBJECT to
// link.
QTEST_MAIN(TerminalWindowTest)
#include "tst_terminal.moc"
