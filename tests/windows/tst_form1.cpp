// The main window, headless, driven through its controls' object names, with
// simulated devices on real pseudo-terminals and real local web servers.
#include "windows/form1.h"
#include "windows/eventlistpanel.h"
#include "windows/windowquestions.h"
#include "windows/twips.h"
#include "windows/windowkit.h"
#include "dialoganswers.h"
#include "samplecatalogue.h"
#include "screenreader.h"
#include "simulateddevice.h"
#include "testcertificate.h"
#include "testmainwindow.h"
#include "testwebserver.h"

#include <QAccessible>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace dialoganswers;

// Drives the main window through start-up, connecting, logging and its secondary windows, with
// simulated devices on ports in m_ports and two local web servers. The servers start once for the
// whole run, while init() rebuilds the settings and the two default replies before each test. A
// test starts its devices first and then calls startWindow(), or makeWindow() and runStartup()
// separately when something has to be set up between them. Dialogs block the call that opens them,
// so their answers are arranged beforehand. cleanup() destroys the window and fails the test if
// the watchdog noted a dialog nobody expected.
class Form1Test : public QObject {
    Q_OBJECT
private:
    // Stands in for the place where the program looks for its COM ports, through ComPortDirectory.
    // All tests share it, so a port left behind by one would turn up in the next scan;
    // noPortLeavesConnectDisabled() counts on finding none.
    QTemporaryDir m_ports;
    // Kept for the whole run, not per test: files such as the catalogue copied in by one test can
    // still be there for the tests after it.
    QTemporaryDir m_programDir;
    TestCertificate m_certificate;
    // Answers over HTTPS with the version information of the program and the firmware. init() sets
    // both replies anew, so a test may replace them without affecting the next one.
    TestWebServer m_maker;
    // Answers over plain HTTP, here with the tunnel settings under /CAN/. init() sets no route on
    // it, so a test that needs a reply sets it itself.
    TestWebServer m_updates;
    AppSettings m_settings;
    // Null until makeWindow() and again after cleanup().
    std::unique_ptr<TestMainWindow> m_main;
    dialoganswers::Watchdog m_watchdog;

    // The returned pointer owns the device, so the caller must keep it in a variable for as long
    // as the port is to answer. Resetting it takes the device away, which is how the refresh test
    // moves one from port 3 to port 9. Start devices before the window's start-up, or the scan
    // does not see them.
    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

    // Looks a control up by its object name in the current window. It dereferences m_main
    // unchecked, so it may be called only once makeWindow() has run.
    template<typename T>
    T *control(const char *name) const
    {
        return m_main->control<T>(name);
    }

    // The window over a session of the current settings, shown, before its start-up.
    void makeWindow()
    {
        // The old window has to go first: make_unique builds the new object before the assignment
        // destroys the old one, so without this line two windows would briefly exist over the same
        // ports.
        m_main.reset();
        m_main = std::make_unique<TestMainWindow>(m_settings, m_programDir.path());
        m_main->window.show();
    }

    // Returns when the whole start-up is over, with the scan done and the update question
    // answered, so tests check the result straight away. An answer to that question must be
    // arranged before this call.
    void startWindow()
    {
        makeWindow();
        m_main->controller.runStartup();
    }

private Q_SLOTS:
    // Runs once before the first test; if a check here fails, Qt Test runs none of the test
    // functions. The certificate is checked first because the HTTPS server is started with it.
    void initTestCase()
    {
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));
        QVERIFY(m_updates.startHttp());
    }

    // Runs before each test function and each data row. Starting from a fresh AppSettings drops
    // what the last test changed, such as the shorter poll of failedConnectEndsOnError(). A test
    // that wants other settings changes them before it makes the window.
    void init()
    {
        m_settings = AppSettings{};
        m_settings.ComPortDirectory = m_ports.path();
        m_settings.MakerWebServerHost = QStringLiteral("127.0.0.1");
        m_settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        // The port numbers are asked of the servers, which initTestCase() has started by now.
        m_settings.HttpsPort = m_maker.port();
        m_settings.HttpPort = m_updates.port();
        m_settings.CaCertificates = m_certificate.certificateFile();
        m_settings.PollMicroseconds = kTestPollMicroseconds;
        m_watchdog.reset();
        // Number 5 counts as up to date, so start-up asks nothing by default; a test that wants
        // the question sends 6.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "5,1.05");
        // Firmware number 100 is below the 166 the simulated device shows.
        // connectShowsTheIdentityAndDisconnectReturns() replaces it with 167, one above, to get
        // the update notice.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "100,1.00");
    }

    void cleanup()
    {
        // The window goes before the watchdog is read, so that a dialog raised while it is being
        // destroyed still fails the test.
        m_main.reset();
        QVERIFY2(m_watchdog.unexpected().isEmpty(),
                 qPrintable(QStringLiteral("unexpected dialog: ") + m_watchdog.unexpected().join(u'|')));
    }

    // The device on port 5 answers with a wrong checksum, so its port is listed as merely
    // available. Of the two real devices on 3 and 7 the last one found is selected, which is row
    // 2.
    void startupListsPortsAndSelectsTheLastDevice()
    {
        auto first = startDevice(3);
        auto wrong = startDevice(5, {"--bad-checksum"});
        auto second = startDevice(7, {"--fw", "170"});
        startWindow();

        QCOMPARE(m_main->window.objectName(), QStringLiteral("Form1"));
        QCOMPARE(m_main->window.windowTitle(), QStringLiteral("HALDEWIK ZEL_KORVA V1.05"));
        auto *ports = control<QComboBox>("Comboport");
        QVERIFY(ports);
        QCOMPARE(comboLines(ports),
                 (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verfügbar", "ZELKORVA FW V170 (COMPORT: 7)"}));
        QCOMPARE(ports->currentIndex(), 2);
        // List3 runs parallel to the rows of the combo box: the selected row 2 stands for port 7.
        // Both lists must therefore be filled and cleared together.
        QCOMPARE(m_main->session.List3, (QStringList{"3", "5", "7"}));
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
        QVERIFY(control<QPushButton>("Command100")->isEnabled());
        QVERIFY(control<QPushButton>("Command17")->isEnabled());
        QCOMPARE(m_main->statusText(), QStringLiteral("READY"));
        QVERIFY(m_main->window.isEnabled());

        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(!control<QGroupBox>("frame_config")->isVisible());
        QVERIFY(!control<QGroupBox>("telnet")->isVisible());
        QVERIFY(!control<QListWidget>("List1")->isVisible());
        // The expected sizes are worked out from the screen's own resolution, so the test does not
        // depend on the display. A twip is 1/1440 inch: at 96 dpi Command7 stands at 8, 64 and
        // measures 225 by 17 pixels.
        const qreal dpi = m_main->window.screen()->logicalDotsPerInch();
        QCOMPARE(m_main->window.size(), QSize(twipsToPixels(3800, dpi), twipsToPixels(4380, dpi)));
        QCOMPARE(control<QPushButton>("Command7")->geometry(),
                 QRect(twipsToPixels(120, dpi), twipsToPixels(960, dpi), twipsToPixels(3375, dpi), twipsToPixels(255, dpi)));
        QCOMPARE(control<QPushButton>("Command8")->text(), QStringLiteral("VERBINDUNG TRENNEN"));
    }

    void noSecondStartupInsideTheFirst()
    {
        auto device = startDevice(3);
        auto wrong = startDevice(5, {"--bad-checksum"});
        makeWindow();
        // The scan yields between ports; what runs then sees the refresh
        // disabled, and a start-up asked for then does not start.
        bool refreshEnabledDuringScan = true;
        // A zero timer fires the first time events are processed, which happens inside the scan
        // started below. The nested runStartup() is thus called while the outer one is still on
        // the stack.
        QTimer::singleShot(0, &m_main->window, [&] {
            refreshEnabledDuringScan = control<QPushButton>("Command100")->isEnabled();
            m_main->controller.runStartup();
        });
        m_main->controller.runStartup();
        // The flag starts as true, so this also fails if the timer never fired during the scan.
        QVERIFY(!refreshEnabledDuringScan);
        // A second scan inside the first would show up here as repeated or missing rows.
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verfügbar"}));
        QCOMPARE(m_main->session.List3, (QStringList{"3", "5"}));
        QVERIFY(control<QPushButton>("Command100")->isEnabled());
    }

    void noPortLeavesConnectDisabled()
    {
        startWindow();
        QCOMPARE(control<QComboBox>("Comboport")->count(), 0);
        QVERIFY(m_main->session.List3.isEmpty());
        QVERIFY(!control<QPushButton>("verbinden")->isEnabled());
        QCOMPARE(m_main->statusText(), QStringLiteral("READY"));
    }

    void portsWithoutDeviceSelectNothing()
    {
        auto wrong = startDevice(4, {"--bad-checksum"});
        startWindow();
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), QStringList{"COM 4 verfügbar"});
        // QComboBox by itself makes the first item added to an empty box the current one, so
        // having no selection is something the window must bring about. Otherwise connecting would
        // be offered for a port where no device answered.
        QCOMPARE(control<QComboBox>("Comboport")->currentIndex(), -1);
        QVERIFY(!control<QPushButton>("verbinden")->isEnabled());
        // The user's choice enables it.
        control<QComboBox>("Comboport")->setCurrentIndex(0);
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
    }

    void refreshFollowsAMovedDeviceAndConnectUsesIt()
    {
        auto device = startDevice(3);
        startWindow();
        QCOMPARE(m_main->session.List3, QStringList{"3"});
        // Port 3 must be gone before the refresh, or the scan would list both ports.
        device.reset();
        auto moved = startDevice(9);
        // mouseClick() returns only after the click's handler has finished, so the new scan is
        // complete when the lists are compared. They must hold port 9 alone: a refresh replaces
        // the old rows and does not add to them.
        QTest::mouseClick(control<QPushButton>("Command100"), Qt::LeftButton);
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), QStringList{"ZELKORVA FW V166 (COMPORT: 9)"});
        QCOMPARE(m_main->session.List3, QStringList{"9"});
        QVERIFY(control<QPushButton>("Command100")->isEnabled());

        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_main->controller.state().connection, MainWindowState::Connection::Device);
        // Both port objects have to follow the refreshed List3. A number remembered from the first
        // scan would give 3 here.
        QCOMPARE(m_main->session.devicePort.portNumber(), 9);
        QCOMPARE(m_main->session.terminalPort.portNumber(), 9);
    }

    void connectShowsTheIdentityAndDisconnectReturns()
    {
        // One above the device's 166, which is what makes the update notice appear. It has to be
        // set before the connect.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "167,1.67");
        auto device = startDevice(3, {"--serial", "0F0B1705", "--hw", "3", "--stage", "180", "--fw", "166"});
        startWindow();
        auto *vers = control<QLabel>("vers");
        // A bare mouse move sent straight to the label, with no real pointer involved. The labels
        // get their tooltip when such a move arrives, so the same event serves before and after
        // the connect.
        QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vers, &hover);
        QVERIFY2(vers->toolTip().isEmpty(), "no tooltip before a connect");

        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_main->statusText(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
        QVERIFY(!control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(control<QGroupBox>("frame_config")->isVisible());
        QCOMPARE(vers->text(), QStringLiteral("FIRMWARE V166"));
        QCOMPARE(control<QLabel>("Label5")->text(), QStringLiteral("SERIENNUMMER: 0F0B1705"));
        QCOMPARE(control<QLabel>("hwversion")->text(), QStringLiteral("HARDWAREVERSION: V3"));
        for (const char *name : {"Command4", "Command6", "Command1"})
            QVERIFY2(control<QPushButton>(name)->isEnabled(), name);
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
        QVERIFY(QFile::exists(m_programDir.filePath(QStringLiteral("0F0B1705.eep"))));

        // The date agrees with the first three bytes of the serial number 0F0B1705 read as
        // hexadecimal: 0F is 15, 0B is 11 and 17 is 23.
        const QString tooltip = QStringLiteral("Herstellungsdatum des ZEL-KORVA Interfaces: 15.11.23! Das Gerät wurde in der Ausbaustufe HB4 ausgeliefert!");
        for (const char *name : {"vers", "Label5", "hwversion"}) {
            auto *line = control<QLabel>(name);
            QApplication::sendEvent(line, &hover);
            QCOMPARE(line->toolTip(), tooltip);
        }

        auto *blink = control<QTimer>("Timer3");
        QVERIFY(blink->isActive());
        QCOMPARE(blink->interval(), 500);
        auto *update = control<QLabel>("Label2");
        QCOMPARE(update->text(), QStringLiteral("UPDATE VERFÜGBAR"));
        // Two waits in a row see one full blink, on and then off again. QTRY_VERIFY processes
        // events while it waits; a plain check would never let the timer fire.
        QTRY_VERIFY(update->isVisible());
        QTRY_VERIFY(!update->isVisible());

        QTest::mouseClick(control<QPushButton>("Command8"), Qt::LeftButton);
        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(!control<QGroupBox>("frame_config")->isVisible());
        QCOMPARE(m_main->statusText(), QStringLiteral("READY"));
        // Hiding the label alone would not be enough, as a timer still running would show it again
        // at its next tick.
        QVERIFY(!blink->isActive());
        QVERIFY(!update->isVisible());
        // The identity stays until the next connect.
        QCOMPARE(m_main->session.fields.fwupdateser, QStringLiteral("0F0B1705"));
    }

    // Both the scan and the connect have to give up on a device that never answers. The poll
    // setting is changed before startWindow() builds the window. After the error the connect
    // button stays enabled, so the user can try again.
    void failedConnectEndsOnError()
    {
        // No echo window to make: the shortest poll runs the counts out sooner.
        m_settings.PollMicroseconds = kSilencePollMicroseconds;
        auto silent = startDevice(3, {"--silent"});
        startWindow();
        // The scan found no device there; the user picks the port anyway.
        auto *ports = control<QComboBox>("Comboport");
        QCOMPARE(ports->itemText(0), QStringLiteral("COM 3 verfügbar"));
        ports->setCurrentIndex(0);
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_main->statusText(), QStringLiteral("ERROR"));
        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
    }

    void eventListKeepsEveryLine()
    {
        startWindow();
        auto *list = control<QListWidget>("List1");
        for (const char *line : {"eins", "zwei", "drei"})
            m_main->window.eventList().Add_Item(QString::fromLatin1(line));
        // Lines that come faster than a frame show with the next one.
        QTRY_COMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), QStringLiteral("drei"));
        // The newest line is made current so that the list follows it, yet it is not selected. The
        // two states are separate in a QListWidget and both are checked.
        QCOMPARE(list->currentRow(), 2);
        QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(m_main->window.updatesEnabled());

        // Thousands of lines, as a flash logs them: every one is kept, in order,
        // the newest in view, and the window paints again when they stop.
        for (int line = 1; line <= 5000; ++line)
            m_main->window.eventList().Add_Item(QString::number(line));
        // The 3 lines from above plus 5000 new ones. Rows count from 0, so "1" is in row 3 and
        // "5000" in row 5002.
        QTRY_COMPARE(list->count(), 5003);
        QCOMPARE(list->item(3)->text(), QStringLiteral("1"));
        QCOMPARE(list->item(5002)->text(), QStringLiteral("5000"));
        QCOMPARE(list->currentRow(), 5002);
        QTRY_VERIFY(m_main->window.updatesEnabled());
        const QRect view = list->viewport()->rect();
        QVERIFY(view.intersects(list->visualItemRect(list->item(5002))));
    }

    // While a flow streams its reports, frames are spaced by their cost; what
    // the last frame left waiting shows with the window's next state at once,
    // or by itself when the stream stops, and a line after a pause at once.
    void streamedReportsShowWhenTheStreamStops()
    {
        startWindow();
        auto *list = control<QListWidget>("List1");
        auto *text = control<QLabel>("StatusBar1Text");
        auto *bar = control<QProgressBar>("progress");
        EventListPanel &panel = m_main->window.eventList();
        m_main->controller.showList();
        // showList() may find lines already in the list, so the checks count from here.
        const int before = list->count();
        constexpr int kLines = 3000;
        for (int line = 1; line <= kLines; ++line) {
            panel.setStatus(QStringLiteral("%1 % übertragen!").arg(line * 100 / kLines));
            panel.Add_Item(QStringLiteral("sende Blocknummer: %1").arg(line));
            panel.showProgress(line, kLines);
        }
        // No events are processed between the loop and the checks, so showList() itself must bring
        // out everything still waiting. That is why plain QCOMPARE is used here and not
        // QTRY_COMPARE.
        m_main->controller.showList();
        QCOMPARE(list->count(), before + kLines);
        QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("sende Blocknummer: %1").arg(kLines));
        QCOMPARE(list->currentRow(), list->count() - 1);
        QCOMPARE(text->text(), QStringLiteral("100 % übertragen!"));
        QCOMPARE(bar->maximum(), kLines);
        QCOMPARE(bar->value(), kLines);

        panel.Add_Item(QStringLiteral("Erfolgreich geflasht!"));
        panel.setStatus(QStringLiteral("READY"));
        panel.showProgress(0, 0);
        // Only the status text is waited for; the line and the bar are checked right after it. All
        // three must therefore come out in the same frame.
        QTRY_COMPARE(text->text(), QStringLiteral("READY"));
        QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("Erfolgreich geflasht!"));
        QVERIFY(!bar->isVisible());

        // A pause longer than the frame spacing. The next line must then appear within Add_Item()
        // itself, with no wait for a frame.
        QTest::qWait(3 * kFrameMs);
        panel.Add_Item(QStringLiteral("Controllerreset empfangen"));
        QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("Controllerreset empfangen"));
    }

    // The list paints its rows itself where the style would lay each out
    // three times: pixel for pixel what the style paints, for plain rows,
    // the current and a selected one, text cut short, two lines, a list
    // that has the focus and one that is disabled.
    void eventListRowsLookAsTheStylePaintsThem()
    {
        startWindow();
        auto *list = control<QListWidget>("List1");
        // The list is hidden after start-up.
        list->show();
        for (const QString &line : {QStringLiteral("sende Blocknummer: 17"), QStringLiteral("ACK"),
                                    QStringLiteral("Blöcke gesamt: 2049"), QString(300, QLatin1Char('W')),
                                    QStringLiteral("zwei\nZeilen"), QStringLiteral("Erfolgreich geflasht!")})
            m_main->window.eventList().Add_Item(line);
        QTRY_COMPARE(list->count(), 6);
        // Paints the same list twice, with its own delegate and with Qt's standard one.
        // setItemDelegate() does not take ownership, so the own delegate survives the swap; it
        // must be put back before the local one is destroyed at the end of the lambda.
        const auto grabBoth = [list] {
            QAbstractItemDelegate *own = list->itemDelegate();
            const QImage painted = list->viewport()->grab().toImage();
            QStyledItemDelegate styled;
            list->setItemDelegate(&styled);
            const QImage byStyle = list->viewport()->grab().toImage();
            list->setItemDelegate(own);
            return std::pair{painted, byStyle};
        };
        // QVERIFY2 returns only from this lambda. After a failure the remaining states are still
        // checked, and the test is reported as failed all the same.
        const auto check = [&](const char *what) {
            const auto [painted, byStyle] = grabBoth();
            // Two null images compare as equal, so an empty grab has to be ruled out separately.
            QVERIFY2(!painted.isNull() && painted == byStyle, what);
            // The size of a row, which the list asks for at each layout, too.
            for (int row = 0; row < list->count(); ++row) {
                const int own = list->sizeHintForRow(row);
                QAbstractItemDelegate *delegate = list->itemDelegate();
                QStyledItemDelegate styled;
                list->setItemDelegate(&styled);
                const int byStyleSize = list->sizeHintForRow(row);
                list->setItemDelegate(delegate);
                // The own delegate is asked again once it is back in place: its answer must not
                // depend on what was asked in between.
                QVERIFY2(own == byStyleSize && own == list->sizeHintForRow(row), what);
            }
        };
        check("plain rows, the newest current");
        list->item(1)->setSelected(true);
        check("a selected row");
        list->setFocus();
        check("the list focused");
        list->setEnabled(false);
        check("the list disabled");
        list->setEnabled(true);
        list->clearSelection();
    }

    // Both timers start together. The countdown ticks after 1, 2 and 3 seconds and stops; one
    // second later the restore timer puts the title back and hides the list. Each wait stays
    // within the 5 seconds that QTRY_VERIFY allows by default.
    void countdownAfterAnOperation()
    {
        startWindow();
        auto *frame = control<QGroupBox>("frame_config");
        auto *list = control<QListWidget>("List1");
        auto *countdown = control<QTimer>("Timer5");
        auto *restore = control<QTimer>("Timer2");
        QCOMPARE(countdown->interval(), 1000);
        QCOMPARE(restore->interval(), 4000);
        QVERIFY(!countdown->isActive() && !restore->isActive());

        // As the end of a device operation leaves it.
        list->show();
        countdown->start();
        restore->start();
        QStringList captions;
        // Qt calls slots in the order they were connected. The window's own slot was there first,
        // so the title already shows the new number when it is noted here.
        connect(countdown, &QTimer::timeout, this, [&] { captions << frame->title(); });
        QTRY_VERIFY(!countdown->isActive());
        // The tick that shows 1 must also stop the timer; a further tick would add a fourth entry.
        QCOMPARE(captions, (QStringList{"Warten ... (3)", "Warten ... (2)", "Warten ... (1)"}));
        QCOMPARE(m_main->session.fields.Label3, QStringLiteral("4"));
        QTRY_VERIFY(!restore->isActive());
        QCOMPARE(frame->title(), QStringLiteral("Konfiguration"));
        QVERIFY(list->isHidden());
    }

    // The reply is a number, a comma and the version text. The number decides: 6 is newer, 5 is
    // the same. A 6 without a comma has no version to show and must not lead to a question.
    void programUpdateQuestionAtStartup_data()
    {
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<bool>("asked");
        QTest::newRow("newer") << QByteArray("6,1.06") << true;
        QTest::newRow("same") << QByteArray("5,1.05") << false;
        QTest::newRow("no comma") << QByteArray("6") << false;
    }
    void programUpdateQuestionAtStartup()
    {
        QFETCH(QByteArray, information);
        QFETCH(bool, asked);
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, information);
        MessageBoxAnswer seen;
        // In rows that expect no question no answer is arranged, so a dialog that appears anyway
        // is caught by the watchdog in cleanup().
        if (asked)
            answerNextMessageBox(QMessageBox::No, &seen);
        startWindow();
        if (asked) {
            QCOMPARE(seen.title, QStringLiteral("Software-Update runterladen?"));
            QCOMPARE(seen.text, QStringLiteral("Auf dem Server befindet sich Softwareversion 1.06. Soll die aktuelle Version runtergeladen und installiert werden?"));
        }
        QVERIFY(m_main->window.isEnabled());
        QVERIFY(m_main->window.isVisible());
        // Answering No must not fetch the installer.
        QVERIFY(!m_maker.requestedPaths().contains(QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe")));

        // A refresh asks again.
        MessageBoxAnswer again;
        if (asked)
            answerNextMessageBox(QMessageBox::No, &again);
        QTest::mouseClick(control<QPushButton>("Command100"), Qt::LeftButton);
        // In rows without a question both texts are empty and this holds trivially; there the
        // watchdog does the checking.
        QCOMPARE(again.text, seen.text);
    }

    // The window is disabled from the moment it is made, not only once the scan begins, so no
    // click can reach a control before the ports are known.
    void windowStaysDisabledUntilTheFirstStartupEnds()
    {
        auto device = startDevice(3);
        makeWindow();
        QVERIFY(!m_main->window.isEnabled());
        bool enabledDuringScan = true;
        QTimer::singleShot(0, &m_main->window, [&] { enabledDuringScan = m_main->window.isEnabled(); });
        m_main->controller.runStartup();
        QVERIFY(!enabledDuringScan);
        QVERIFY(m_main->window.isEnabled());
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
    }

    // The newer version offered by the server would normally raise a question. No answer is
    // arranged for it, so a start-up that went on after the close would be noticed by the watchdog
    // as well.
    void closingDuringTheStartupEndsIt()
    {
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "6,1.06");
        auto first = startDevice(3);
        auto second = startDevice(7, {"--fw", "170"});
        makeWindow();
        // Closed as soon as the first device is listed.
        QTimer closer;
        // With interval 0 the timer runs each time the scan processes events. It does nothing
        // until port 3 is in the list, then closes the window in the middle of the scan.
        closer.setInterval(0);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (!m_main->session.List3.contains(QStringLiteral("3")))
                return;
            closer.stop();
            m_main->window.close();
        });
        closer.start();
        // The requests made so far. An unchanged count after the close shows that start-up ended
        // before it asked the server, just as the missing port 7 shows that the scan stopped.
        const qsizetype asked = m_maker.requestedPaths().size();
        m_main->controller.runStartup();
        QVERIFY(!m_main->window.isVisible());
        QCOMPARE(m_main->session.List3, QStringList{"3"});
        QCOMPARE(m_maker.requestedPaths().size(), asked);
    }

    // Text after the comma comes from the server and goes into the question. As plain text its
    // tags appear as typed, where Qt's automatic format would render them.
    void serverTextInAQuestionIsPlainText()
    {
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "6,<b>1.06</b><br>sicher");
        MessageBoxAnswer seen;
        answerNextMessageBox(QMessageBox::No, &seen);
        startWindow();
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.text, QStringLiteral("Auf dem Server befindet sich Softwareversion <b>1.06</b><br>sicher. Soll die aktuelle Version runtergeladen und installiert werden?"));
    }

    void questionsAreAnsweredThroughTheWindow()
    {
        startWindow();
        MessageBoxAnswer message;
        answerNextMessageBox(QMessageBox::Ok, &message);
        m_main->window.questions().showMessage(QStringLiteral("Titel"), QStringLiteral("<i>nicht kursiv</i>"));
        QCOMPARE(message.title, QStringLiteral("Titel"));
        QCOMPARE(message.text, QStringLiteral("<i>nicht kursiv</i>"));
        QCOMPARE(message.format, Qt::PlainText);

        answerNextInputBox(QStringLiteral("0F0B1705"));
        QCOMPARE(m_main->window.questions().askText(QStringLiteral("RECOVERY"), QStringLiteral("Seriennummer:")), std::optional<QString>(QStringLiteral("0F0B1705")));
        // Cancelling gives no value at all, which the caller can tell apart from an empty text
        // that was confirmed.
        answerNextInputBox(std::nullopt);
        QCOMPARE(m_main->window.questions().askText(QStringLiteral("RECOVERY"), QStringLiteral("Seriennummer:")), std::nullopt);
    }

    void inputsListsAndTextViewsHaveAccessibleNames()
    {
        startWindow();
        // StatusBar1Text passes without a name of its own, because its text serves as one.
        for (const char *name : {"Comboport", "List1", "terminal", "telnetsendbox", "progress", "StatusBar1", "StatusBar1Text"}) {
            auto *widget = control<QWidget>(name);
            QVERIFY2(widget, name);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(accessible, name);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), name);
        }
    }

    // A screen reader reads the status text itself, old and new: the bar
    // carries the name, and the label, without a name of its own, announces
    // each change of its text.
    void screenReaderReadsTheStatusText()
    {
        startWindow();
        auto *bar = control<QWidget>("StatusBar1");
        auto *text = control<QLabel>("StatusBar1Text");
        QAccessibleInterface *barAccessible = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(barAccessible->role(), QAccessible::StatusBar);
        QCOMPARE(barAccessible->text(QAccessible::Name), QStringLiteral("Status"));
        QAccessibleInterface *textAccessible = QAccessible::queryAccessibleInterface(text);
        QCOMPARE(textAccessible->parent()->object(), bar);
        QCOMPARE(textAccessible->text(QAccessible::Name), QStringLiteral("READY"));
        // A name set on the label would take the place of its text, and a reader would then hear
        // the same words whatever the status says.
        QVERIFY(text->accessibleName().isEmpty());
        m_main->window.eventList().setStatus(QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
        QTRY_COMPARE(textAccessible->text(QAccessible::Name), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    }

    // A screen reader that listens is told of each new status text.
    void statusChangeIsAnnounced()
    {
        if (!ScreenReader::available())
            QSKIP("this build cannot switch Qt's accessibility on");
        // Made before the window, so that the reader is listening while the window is built. It
        // goes at the end of the test and puts the earlier handler back.
        ScreenReader reader;
        startWindow();
        auto *text = control<QLabel>("StatusBar1Text");
        // Lets the output of the start-up finish first. Its late events would otherwise arrive
        // after forget() and spoil the count of exactly one.
        QTRY_VERIFY(m_main->window.updatesEnabled());
        reader.forget();
        m_main->window.eventList().setStatus(QStringLiteral("ERROR"));
        QTRY_COMPARE(text->text(), QStringLiteral("ERROR"));
        QCOMPARE(reader.count(QAccessible::NameChanged, text), 1);
        QCOMPARE(QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name), QStringLiteral("ERROR"));
    }

    void progressShowsHowFarAndHidesAtZero()
    {
        startWindow();
        auto *bar = control<QProgressBar>("progress");
        // Shown at the latest with the next frame.
        m_main->window.eventList().showProgress(3, 12);
        QTRY_COMPARE(bar->maximum(), 12);
        QCOMPARE(bar->value(), 3);
        QVERIFY(bar->isVisible());
        // A download of 5 GB still fits the bar.
        m_main->window.eventList().showProgress(qint64(2) << 31, qint64(5) << 30);
        // The amounts are 4294967296 of 5368709120 bytes, both beyond the 2147483647 that the int
        // range of a QProgressBar can hold, so the window has to scale them down together.
        QTRY_VERIFY(bar->maximum() != 12);
        QVERIFY(bar->maximum() > 0);
        // Four fifths of the bar, compared without division so that nothing is rounded. The
        // products are int too, which limits the scaled maximum to 536870911 for this check.
        QCOMPARE(bar->value() * 5, bar->maximum() * 4);
        m_main->window.eventList().showProgress(0, 0);
        QTRY_VERIFY(!bar->isVisible());
    }

    // Declining the search ends the operation, yet the ending is the usual one: the window is
    // enabled again, the status is READY and both timers of the countdown are started.
    void firmwareUpdateDeclinedEndsAndShowsReady()
    {
        auto device = startDevice(3);
        startWindow();
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QVERIFY(control<QGroupBox>("frame_config")->isVisible());
        MessageBoxAnswer search;
        answerNextMessageBox(QMessageBox::No, &search);
        QTest::mouseClick(control<QPushButton>("Command7"), Qt::LeftButton);
        QCOMPARE(search.title, QStringLiteral("Firmware-Update suchen?"));
        QCOMPARE(search.format, Qt::PlainText);
        QVERIFY(m_main->window.isEnabled());
        QVERIFY(control<QPushButton>("Command7")->isEnabled());
        QCOMPARE(m_main->statusText(), QStringLiteral("READY"));
        QCOMPARE(m_main->session.fields.fwupdateser, QStringLiteral("KJS"));
        QVERIFY(control<QTimer>("Timer5")->isActive());
        QVERIFY(control<QTimer>("Timer2")->isActive());
    }

    // Needs no device: the serial number typed by the user takes the place of one that was read,
    // and it is kept exactly as typed. The tunnel button Command6 stays disabled, while the other
    // device operations are offered.
    void recoveryShowsTheDeviceFrame()
    {
        startWindow();
        answerNextInputBox(QStringLiteral("123"));
        QTest::mouseClick(control<QPushButton>("Command17"), Qt::LeftButton);
        QCOMPARE(m_main->session.fields.fwupdateser, QStringLiteral("123"));
        QVERIFY(control<QGroupBox>("frame_config")->isVisible());
        QCOMPARE(control<QLabel>("vers")->text(), QStringLiteral("RECOVERY"));
        QVERIFY(!control<QPushButton>("Command6")->isEnabled());
        QVERIFY(control<QPushButton>("Command1")->isEnabled());
        QVERIFY(control<QPushButton>("Command4")->isEnabled());
        QVERIFY(control<QPushButton>("Command7")->isEnabled());
    }

    void uploadWithTheFileChoiceCancelled()
    {
        auto device = startDevice(3);
        startWindow();
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        cancelNextFileDialog();
        QTest::mouseClick(control<QPushButton>("Command4"), Qt::LeftButton);
        // The title still names the operation, as cancelling does not start the countdown.
        QCOMPARE(control<QGroupBox>("frame_config")->title(), QStringLiteral("Konfiguration auf Controller laden"));
        QVERIFY(!control<QTimer>("Timer5")->isActive());
        QVERIFY(m_main->window.isEnabled());
        QVERIFY(control<QPushButton>("Command4")->isEnabled());
        QCOMPARE(m_main->statusText(), QStringLiteral("READY"));
        QVERIFY(!m_main->session.devicePort.isOpen());
    }

    void configurationWindowOpensOverADisabledMainWindow()
    {
        QVERIFY(samplecatalogue::copyInto(m_programDir.path()));
        // The key is in the environment only until the window has opened. No check stands before
        // the qunsetenv() below, because a failed one would return early and leave the key set for
        // later tests.
        qputenv("ZELKORVA_CATALOGUE_KEY", samplecatalogue::kKey.toLatin1());
        auto device = startDevice(3, {"--type", "1"});
        startWindow();
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("Command10"), Qt::LeftButton);
        qunsetenv("ZELKORVA_CATALOGUE_KEY");
        QWidget *configuration = nullptr;
        // The window is created by the click and no pointer to it is handed out, so it is searched
        // for by object name. Testing visibility as well skips one that exists but is closed.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("Form2") && window->isVisible())
                configuration = window;
        }
        QVERIFY(configuration);
        QCOMPARE(configuration->windowTitle(), QStringLiteral("ZEL-KORVA KONFIGURATION"));
        QVERIFY(configuration->isEnabled());
        QVERIFY(!m_main->window.isEnabled());
        // The close box writes nothing and gives the main window back.
        configuration->close();
        // The main window may be enabled only on a later pass of the event loop, so this waits.
        QTRY_VERIFY(m_main->window.isEnabled());
        QVERIFY(!QFile::exists(m_programDir.filePath(QStringLiteral("0F0B1705.tmp"))));
    }

    // Unlike the configuration window, the tunnel leaves the main window enabled and blocks only
    // the device frame, which closing the tunnel gives back.
    void tunnelWindowOpensWithTheDevicesSerialAndPort()
    {
        // The first four fields are the parts of the host address: 10,0,0,5 appears as 10.0.0.5.
        // The path carries the device's serial number.
        m_updates.setRoute(QStringLiteral("/CAN/0F0B1705.dat"), 200, "10,0,0,5,4000,115200,1\r\n");
        auto device = startDevice(4);
        startWindow();
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QVERIFY(control<QGroupBox>("frame_config")->isEnabled());
        QTest::mouseClick(control<QPushButton>("Command6"), Qt::LeftButton);
        QWidget *tunnel = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("Form3") && window->isVisible())
                tunnel = window;
        }
        QVERIFY(tunnel);
        QCOMPARE(tunnel->windowTitle(), QStringLiteral("CAN-BUS TUNNEL"));
        QCOMPARE(tunnel->findChild<QLineEdit *>(QStringLiteral("connectid"))->text(), QStringLiteral("0F0B1705"));
        QCOMPARE(comboLines(tunnel->findChild<QComboBox *>(QStringLiteral("Comboport"))), QStringList{QStringLiteral("4")});
        QVERIFY(m_updates.requestedPaths().contains(QStringLiteral("/CAN/0F0B1705.dat")));
        QCOMPARE(tunnel->findChild<QLineEdit *>(QStringLiteral("host"))->text(), QStringLiteral("10.0.0.5"));
        QVERIFY(!control<QGroupBox>("frame_config")->isEnabled());
        QVERIFY(m_main->window.isEnabled());
        tunnel->close();
        QTRY_VERIFY(control<QGroupBox>("frame_config")->isEnabled());
    }
};

// Supplies the main() with the QApplication that widgets need. The moc output is included after it
// because a class with Q_OBJECT in a .cpp file must be complete before that code.
QTEST_MAIN(Form1Test)
#include "tst_form1.moc"
