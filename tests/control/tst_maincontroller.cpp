// The main window's controller without a window: the state it publishes as
// the flows run, with simulated devices on real pseudo-terminals, a real
// local HTTPS server, and timers that tick when the test says so. The port
// list follows devices that come and go in the COM port directory, watched
// for real.
#include "control/maincontroller.h"
#include "core/session.h"
#include "platform/installersignature.h"
#include "platform/portwatcher.h"
#include "platform/secretstore.h"
#include "recordedreports.h"
#include "service/servicereports.h"
#include "simulateddevice.h"
#include "testcertificate.h"
#include "testwebserver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// Timers that run only when the test ticks them.
class ManualTicks final : public TickSource {
public:
    struct Timer final : Tick {
        std::function<void()> onTick;
        int intervalMs = 0;
        bool active = false;
        void start() override { active = true; }
        void stop() override { active = false; }
        bool isActive() const override { return active; }
    };

    std::unique_ptr<Tick> makeTick(QObject *, const QString &name, int intervalMs, std::function<void()> onTick) override
    {
        auto timer = std::make_unique<Timer>();
        timer->onTick = std::move(onTick);
        timer->intervalMs = intervalMs;
        timers[name] = timer.get();
        return timer;
    }

    bool active(const QString &name) const { return timers.at(name)->active; }
    int interval(const QString &name) const { return timers.at(name)->intervalMs; }
    // One tick, as the timer would give it while it runs.
    void tick(const QString &name)
    {
        Timer *timer = timers.at(name);
        if (timer->active)
            timer->onTick();
    }
    // Ticks until the timer stops itself; the number of ticks, or -1 when it ran on.
    int runOut(const QString &name)
    {
        for (int ticks = 0; ticks < 100; ++ticks) {
            if (!active(name))
                return ticks;
            tick(name);
        }
        return -1;
    }

    std::map<QString, Timer *> timers;
};

// The window's yield during a scan: events run in it, and the test may do
// something at one chosen yield, as a user could.
class EventPump final : public Pump {
public:
    int pumps = 0;
    int atPump = 0;
    std::function<void()> onThatPump;

    void pump() override
    {
        if (++pumps == atPump && onThatPump)
            onThatPump();
        QCoreApplication::processEvents();
    }
    bool closing() const override { return false; }
};

// The recorder, whose text question may wait as a modal box does, with
// events running meanwhile.
class ModalReports final : public RecordedReports {
public:
    std::function<void()> whileAsked;
    std::optional<QString> askText(const QString &title, const QString &prompt) override
    {
        if (whileAsked)
            whileAsked();
        return RecordedReports::askText(title, prompt);
    }
};

// Longer than a burst of port events is given to settle, so that a rescan
// that was to come has come.
constexpr int kSettledMs = 800;
// The port list follows a device within this time.
constexpr int kFollowMs = 2000;

class RecordedScreen final : public TerminalScreen {
public:
    QString text;
    void appendTerminalText(const QString &more) override { text += more; }
    void colourTerminal() override {}
    void moveCaretToEnd() override {}
    void showNow() override {}
};

} // namespace

class MainControllerTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_ports;
    std::unique_ptr<QTemporaryDir> m_programDir;
    TestCertificate m_certificate;
    TestWebServer m_maker;
    AppSettings m_settings;

    std::unique_ptr<Session> m_session;
    std::unique_ptr<InstallerSignatureCheck> m_signatureCheck;
    const SecretStore m_secrets{};
    ManualTicks *m_ticks = nullptr;
    std::unique_ptr<ManualTicks> m_ownTicks;
    ModalReports m_reports;
    RecordedScreen m_screen;
    std::unique_ptr<MainController> m_controller;
    QList<MainWindowState> m_published;
    std::unique_ptr<PortWatcher> m_watcher;
    QStringList m_madeEntries;

    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

    // With `pump` the window's yields; the recorder's, which runs no events, without.
    void makeController(Pump *pump = nullptr)
    {
        m_controller.reset();
        m_session = std::make_unique<Session>(m_settings, m_programDir->path());
        m_signatureCheck = makeInstallerSignatureCheck(m_session->web, InstallerKey{});
        m_ownTicks = std::make_unique<ManualTicks>();
        m_ticks = m_ownTicks.get();
        m_controller = std::make_unique<MainController>(*m_session, *m_signatureCheck, m_secrets, m_ticks);
        m_controller->attach(MainWindowReports{m_reports, m_reports, m_reports, m_reports, pump ? *pump : m_reports, m_screen});
        connect(m_controller.get(), &MainController::stateChanged, this,
                [this](const MainWindowState &state) { m_published << state; });
    }

    // The controller follows the real watcher of the COM port directory.
    void followPorts()
    {
        m_watcher = makePortWatcher(m_ports.path());
        QVERIFY2(m_watcher->watching(), qPrintable(m_watcher->errorText()));
        m_controller->followPorts(*m_watcher);
    }

    // The scans begun so far, as the state shows them: the refresh button
    // goes off at each one's start.
    int scans() const
    {
        int count = 0;
        bool refreshOn = true;
        for (const MainWindowState &published : m_published) {
            if (refreshOn && !published.refreshEnabled)
                ++count;
            refreshOn = published.refreshEnabled;
        }
        return count;
    }

    // COM `com` of the port directory as a link to `target`, removed after the test.
    bool linkPort(int com, const QString &target)
    {
        const QString entry = m_ports.filePath(QStringLiteral("com%1").arg(com));
        m_madeEntries << entry;
        return QFile::link(target, entry);
    }

    int programUpdateChecks() const
    {
        return int(m_maker.requestedPaths().count(QStringLiteral("/fwupdate/ZEL_KORVA.txt")));
    }

    const MainWindowState &state() const { return m_controller->state(); }

    // Started, and connected to the device on the only port; false when that failed.
    bool connectDevice()
    {
        m_controller->runStartup();
        if (state().selectedPort != 0)
            return false;
        m_controller->connectDevice();
        return state().connection == MainWindowState::Connection::Device;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));
    }

    void init()
    {
        m_programDir = std::make_unique<QTemporaryDir>();
        m_settings = AppSettings{};
        m_settings.ComPortDirectory = m_ports.path();
        m_settings.MakerWebServerHost = QStringLiteral("127.0.0.1");
        m_settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        m_settings.HttpsPort = m_maker.port();
        m_settings.CaCertificates = m_certificate.certificateFile();
        m_settings.PollMicroseconds = kTestPollMicroseconds;
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "5,1.05");
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "100,1.00");
        m_reports = ModalReports{};
        m_screen = RecordedScreen{};
        m_published.clear();
        makeController();
    }

    void cleanup()
    {
        m_controller.reset();
        m_watcher.reset();
        m_signatureCheck.reset();
        m_session.reset();
        for (const QString &entry : std::as_const(m_madeEntries))
            QFile::remove(entry);
        m_madeEntries.clear();
    }

    void startsDisabledWithTheWindowsTimers()
    {
        const MainWindowState &initial = state();
        QVERIFY(!initial.windowEnabled);
        QCOMPARE(initial.windowWidth, mainwindowsize::kStartWidth);
        QVERIFY(initial.connectionFrameVisible && !initial.deviceFrameVisible && !initial.terminalOpen);
        QCOMPARE(initial.deviceFrameCaption, QStringLiteral("Konfiguration"));
        QVERIFY(!initial.connectEnabled);
        QCOMPARE(m_ticks->interval(QStringLiteral("Timer2")), 4000);
        QCOMPARE(m_ticks->interval(QStringLiteral("Timer3")), 500);
        QCOMPARE(m_ticks->interval(QStringLiteral("Timer5")), 1000);
    }

    void startupListsThePortsThenEnablesTheWindow()
    {
        auto wrong = startDevice(2, {"--bad-checksum"});
        auto device = startDevice(3);
        m_controller->runStartup();
        QCOMPARE(state().portLines, (QStringList{"COM 2 verfügbar", "ZELKORVA FW V166 (COMPORT: 3)"}));
        QCOMPARE(state().selectedPort, 1);
        QVERIFY(state().connectEnabled);
        QVERIFY(state().refreshEnabled);
        QVERIFY(state().windowEnabled);
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
        // During the scan: the refresh off, the window still disabled.
        QVERIFY(!m_published.isEmpty());
        QVERIFY(!m_published.first().refreshEnabled);
        QVERIFY(!m_published.first().windowEnabled);
        // The user's choice of a line without a device still offers the connect.
        m_controller->selectPort(0);
        QCOMPARE(state().selectedPort, 0);
        QVERIFY(state().connectEnabled);
    }

    void connectShowsTheDevice_data()
    {
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<bool>("blinks");
        QTest::newRow("newer firmware") << QByteArray("167,1.67") << true;
        QTest::newRow("current firmware") << QByteArray("166,1.66") << false;
    }
    void connectShowsTheDevice()
    {
        QFETCH(QByteArray, information);
        QFETCH(bool, blinks);
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, information);
        auto device = startDevice(3, {"--serial", "0F0B1705", "--hw", "3", "--stage", "180", "--fw", "166"});
        QVERIFY2(connectDevice(), qPrintable(m_reports.statuses.join(u'|').right(200)));
        const MainWindowState &now = state();
        QVERIFY(!now.connectionFrameVisible);
        QVERIFY(now.deviceFrameVisible);
        QCOMPARE(now.firmwareLine, QStringLiteral("FIRMWARE V166"));
        QCOMPARE(now.serialLine, QStringLiteral("SERIENNUMMER: 0F0B1705"));
        QCOMPARE(now.hardwareLine, QStringLiteral("HARDWAREVERSION: V3"));
        QVERIFY(now.uploadEnabled && now.tunnelEnabled && now.terminalEnabled);
        QVERIFY(now.connectEnabled);
        QVERIFY(!now.busy);
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
        // Busy for the exchange, the connect off meanwhile; the device frame
        // shows before the maker's server answers.
        const auto busy = std::find_if(m_published.cbegin(), m_published.cend(), [](const MainWindowState &s) { return s.busy; });
        QVERIFY(busy != m_published.cend());
        QVERIFY(!busy->connectEnabled);
        QVERIFY(std::any_of(m_published.cbegin(), m_published.cend(),
                            [](const MainWindowState &s) { return s.busy && s.deviceFrameVisible; }));

        QCOMPARE(m_ticks->active(QStringLiteral("Timer3")), blinks);
        if (blinks) {
            m_ticks->tick(QStringLiteral("Timer3"));
            QVERIFY(state().updateLabelVisible);
            m_ticks->tick(QStringLiteral("Timer3"));
            QVERIFY(!state().updateLabelVisible);
            m_ticks->tick(QStringLiteral("Timer3"));
            QVERIFY(state().updateLabelVisible);
        }

        m_session->devicePort.setInputMode(SerialInputMode::Text);
        m_controller->disconnectDevice();
        QCOMPARE(state().connection, MainWindowState::Connection::None);
        QVERIFY(state().connectionFrameVisible);
        QVERIFY(!state().deviceFrameVisible);
        QVERIFY(!state().updateLabelVisible);
        QVERIFY(!m_ticks->active(QStringLiteral("Timer3")));
        QCOMPARE(m_session->devicePort.inputMode(), SerialInputMode::RawBytes);
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
    }

    void rejectedFrameShowsOnlyItsSerialNumber()
    {
        auto device = startDevice(3, {"--serial", "01020304", "--bad-checksum"});
        m_controller->runStartup();
        m_controller->selectPort(0);
        m_controller->connectDevice();
        QCOMPARE(state().connection, MainWindowState::Connection::None);
        QCOMPARE(state().serialLine, QStringLiteral("SERIENNUMMER: 01020304"));
        QCOMPARE(state().firmwareLine, QStringLiteral("FIRMWARE V1.66"));
        QVERIFY(state().connectionFrameVisible);
        QVERIFY(!state().deviceFrameVisible);
        QVERIFY(state().connectEnabled);
    }

    void firmwareUpdateAnsweredNoCountsDown()
    {
        m_reports.answers = {false};
        const int clears = state().eventListClears;
        m_controller->updateFirmware();
        QCOMPARE(m_reports.questions.size(), 1);
        QCOMPARE(m_reports.questions.first().title, QStringLiteral("Firmware-Update suchen?"));
        QCOMPARE(state().eventListClears, clears + 1);
        QVERIFY(std::any_of(m_published.cbegin(), m_published.cend(),
                            [](const MainWindowState &s) { return !s.firmwareUpdateEnabled && !s.windowEnabled; }));
        QVERIFY(state().firmwareUpdateEnabled);
        QVERIFY(state().windowEnabled);
        QVERIFY(!state().eventListVisible);
        QCOMPARE(m_session->fields.fwupdateser, QStringLiteral("KJS"));

        // The caption counts down to 1 and the counter starts again at 4 ...
        QVERIFY(m_ticks->active(QStringLiteral("Timer2")));
        QStringList captions;
        connect(m_controller.get(), &MainController::stateChanged, this,
                [&captions](const MainWindowState &s) { captions << s.deviceFrameCaption; });
        QCOMPARE(m_ticks->runOut(QStringLiteral("Timer5")), 3);
        QCOMPARE(captions, (QStringList{"Warten ... (3)", "Warten ... (2)", "Warten ... (1)"}));
        QCOMPARE(m_session->fields.Label3, QStringLiteral("4"));
        // ... and after 4 s the frame is called "Konfiguration" again.
        QCOMPARE(m_ticks->runOut(QStringLiteral("Timer2")), 1);
        QCOMPARE(state().deviceFrameCaption, QStringLiteral("Konfiguration"));
        QVERIFY(!state().eventListVisible);
    }

    void uploadWithTheFileChoiceCancelled()
    {
        auto device = startDevice(3);
        QVERIFY2(connectDevice(), qPrintable(m_reports.statuses.join(u'|').right(200)));
        m_reports.fileAnswer = std::nullopt;
        m_controller->uploadConfiguration();
        QCOMPARE(m_reports.calls.count(QStringLiteral("chooseOpenFile")), 1);
        // The caption stays, no countdown, the list never shown.
        QCOMPARE(state().deviceFrameCaption, QStringLiteral("Konfiguration auf Controller laden"));
        QVERIFY(!m_ticks->active(QStringLiteral("Timer5")));
        QVERIFY(!m_ticks->active(QStringLiteral("Timer2")));
        QVERIFY(!state().eventListVisible);
        QVERIFY(state().uploadEnabled);
        QVERIFY(state().windowEnabled);
    }

    void uploadThatFailsShowsTheListAndCountsDown()
    {
        auto device = startDevice(3);
        QVERIFY2(connectDevice(), qPrintable(m_reports.statuses.join(u'|').right(200)));
        m_reports.fileAnswer = m_programDir->filePath(QStringLiteral("missing.eep"));
        m_controller->uploadConfiguration();
        QVERIFY(state().eventListVisible);
        QVERIFY(m_ticks->active(QStringLiteral("Timer5")));
        QVERIFY(m_ticks->active(QStringLiteral("Timer2")));
        QVERIFY(state().uploadEnabled);
        m_ticks->runOut(QStringLiteral("Timer2"));
        QVERIFY(!state().eventListVisible);
    }

    void flashDisconnectsAndListsThePortsAgain()
    {
        const QString received = m_ports.filePath(QStringLiteral("flashed.bin"));
        QFile::remove(received);
        auto device = startDevice(3, {"--loader-out", received});
        QVERIFY2(connectDevice(), qPrintable(m_reports.statuses.join(u'|').right(200)));
        m_ticks->timers.at(QStringLiteral("Timer3"))->active = true;   // as after an update was found
        m_maker.setRoute(QStringLiteral("/fwupdate/0F0B1705"), 200, QByteArray(300, 'f'));
        m_reports.yes = true;
        const int raises = state().eventListRaises;
        m_published.clear();
        m_controller->updateFirmware();
        QCOMPARE(m_reports.events.last(), QStringLiteral("Erfolgreich geflasht!"));
        QVERIFY(state().eventListRaises > raises);
        // Disconnected, the ports listed anew, with the window disabled until
        // the start-up's end; the countdown runs.
        QCOMPARE(state().connection, MainWindowState::Connection::None);
        QVERIFY(state().connectionFrameVisible);
        QVERIFY(!m_ticks->active(QStringLiteral("Timer3")));
        QCOMPARE(state().portLines, QStringList{"ZELKORVA FW V166 (COMPORT: 3)"});
        const auto scanning = std::find_if(m_published.cbegin(), m_published.cend(),
                                           [](const MainWindowState &s) { return !s.refreshEnabled; });
        QVERIFY(scanning != m_published.cend());
        QVERIFY(!scanning->windowEnabled);
        QVERIFY(state().windowEnabled);
        QVERIFY(state().firmwareUpdateEnabled);
        QVERIFY(m_ticks->active(QStringLiteral("Timer5")));
        QVERIFY(m_ticks->active(QStringLiteral("Timer2")));
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
        QVERIFY(!QFile::exists(m_programDir->filePath(QStringLiteral("jdwiii.hzg"))));
    }

    void recovery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a number") << "123" << true;
        QTest::newRow("a path") << "../123" << false;
    }
    void recovery()
    {
        QFETCH(QString, typed);
        QFETCH(bool, shown);
        m_controller->runStartup();
        m_reports.textAnswer = typed;
        m_controller->recover();
        QCOMPARE(state().deviceFrameVisible, shown);
        QCOMPARE(state().connection, shown ? MainWindowState::Connection::Recovery : MainWindowState::Connection::None);
        QCOMPARE(state().firmwareLine, shown ? QStringLiteral("RECOVERY") : QStringLiteral("FIRMWARE V1.66"));
        QCOMPARE(state().terminalEnabled, shown);
        QCOMPARE(state().uploadEnabled, shown);
        QVERIFY(!state().tunnelEnabled);
        // The connection frame stays behind the device frame.
        QVERIFY(state().connectionFrameVisible);
    }

    void terminalWidths()
    {
        auto device = startDevice(3, {"--terminal"});
        QVERIFY2(connectDevice(), qPrintable(m_reports.statuses.join(u'|').right(200)));
        m_controller->openTerminal();
        QVERIFY(state().terminalOpen);
        QCOMPARE(state().windowWidth, mainwindowsize::kTerminalWidth);
        QVERIFY(m_session->terminalPort.isOpen());
        QVERIFY(!m_screen.text.isEmpty());
        m_controller->closeTerminal();
        QVERIFY(!state().terminalOpen);
        QCOMPARE(state().windowWidth, mainwindowsize::kTerminalClosedWidth);
        QVERIFY(!m_session->terminalPort.isOpen());
        // A start-up brings the window back to its start size.
        m_controller->refresh();
        QCOMPARE(state().windowWidth, mainwindowsize::kStartWidth);
    }

    void portListFollowsTheDevices()
    {
        const int updateChecks = programUpdateChecks();
        m_controller->runStartup();
        QVERIFY(state().portLines.isEmpty());
        followPorts();
        const QString first = QStringLiteral("ZELKORVA FW V166 (COMPORT: 4)");
        const QString other = QStringLiteral("COM 7 verfügbar");

        auto device = startDevice(4);
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines, QStringList{first}, kFollowMs);
        QCOMPARE(state().selectedPort, 0);
        QVERIFY(state().connectEnabled);
        auto second = startDevice(7, {"--bad-checksum"});
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines, (QStringList{first, other}), kFollowMs);
        device->stop();
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines, QStringList{other}, kFollowMs);
        QCOMPARE(m_session->List3, QStringList{"7"});
        second->stop();
        QTRY_VERIFY_WITH_TIMEOUT(state().portLines.isEmpty(), kFollowMs);
        QVERIFY(!state().connectEnabled);

        // One rescan for each device that came or went, each as the refresh
        // runs it; the window stays enabled, and only the start-up asked
        // about the tool's own update.
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), 1 + 4);
        QVERIFY(state().refreshEnabled);
        QVERIFY(state().windowEnabled);
        QVERIFY(!m_reports.windowEnabled.contains(false));
        QCOMPARE(programUpdateChecks(), updateChecks + 1);
    }

    void burstOfChangesGivesOneRescan()
    {
        m_controller->runStartup();
        followPorts();
        const int before = scans();
        // Five entries, 50 ms apart: links to devices that are not there.
        for (int com = 20; com < 25; ++com) {
            QVERIFY(linkPort(com, QStringLiteral("/dev/pts/no-such-pty-%1").arg(com)));
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(scans(), before + 1, kFollowMs);
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), before + 1);
        QVERIFY(state().portLines.isEmpty());

        // Files beside the ports are none of them.
        QFile beside(m_ports.filePath(QStringLiteral("flashed.bin")));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write("x");
        beside.close();
        m_madeEntries << beside.fileName();
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), before + 1);
    }

    void changeDuringAConnectWaitsUntilTheListShows()
    {
        auto device = startDevice(3, {"--hw", "3", "--stage", "180"});
        QTemporaryDir elsewhere;
        auto moved = SimulatedDevice::started(elsewhere.path(), 7);
        QVERIFY(moved->running());
        m_controller->runStartup();
        QCOMPARE(state().selectedPort, 0);
        followPorts();
        // The maker's server answers the update check slowly; meanwhile a
        // second device is plugged in.
        m_maker.setTrickleRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), "100,1.00", 1, 150);
        bool plugged = false;
        QTimer::singleShot(100, this, [&] { plugged = linkPort(7, moved->linkPath()); });
        const int before = scans();
        m_controller->connectDevice();
        QVERIFY(plugged);
        QCOMPARE(state().connection, MainWindowState::Connection::Device);
        QCOMPARE(scans(), before);
        // Nor while the device frame hides the list.
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), before);

        m_controller->disconnectDevice();
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines,
                                  (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "ZELKORVA FW V166 (COMPORT: 7)"}), kFollowMs);
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), before + 1);
    }

    void changeDuringAQuestionWaitsForItsAnswer()
    {
        m_controller->runStartup();
        followPorts();
        QTemporaryDir elsewhere;
        auto plugged = SimulatedDevice::started(elsewhere.path(), 7);
        QVERIFY(plugged->running());
        const int before = scans();
        int scansDuring = -1;
        m_reports.whileAsked = [&] {
            QVERIFY(linkPort(7, plugged->linkPath()));
            QTest::qWait(kSettledMs);
            scansDuring = scans();
        };
        m_reports.textAnswer = QString();   // the recovery's box cancelled
        m_controller->recover();
        QCOMPARE(scansDuring, before);
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines, QStringList{"ZELKORVA FW V166 (COMPORT: 7)"}, kFollowMs);
        QCOMPARE(scans(), before + 1);
    }

    void changeDuringAScanRescansAfterIt()
    {
        EventPump pump;
        makeController(&pump);
        m_controller->runStartup();
        followPorts();
        auto device = startDevice(4);
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines, QStringList{"ZELKORVA FW V166 (COMPORT: 4)"}, kFollowMs);
        const int before = scans();

        // The user refreshes; while the scan is at COM 50 a device appears on
        // COM 10, behind it, and the scan goes on long past the settling time.
        QTemporaryDir elsewhere;
        auto late = SimulatedDevice::started(elsewhere.path(), 10);
        QVERIFY(late->running());
        int scansDuring = -1;
        pump.atPump = pump.pumps + 50;
        pump.onThatPump = [&] {
            QVERIFY(linkPort(10, late->linkPath()));
            QTest::qWait(kSettledMs);
            scansDuring = scans();
        };
        m_controller->refresh();
        QCOMPARE(scansDuring, before + 1);
        QCOMPARE(state().portLines, QStringList{"ZELKORVA FW V166 (COMPORT: 4)"});
        QTRY_COMPARE_WITH_TIMEOUT(state().portLines,
                                  (QStringList{"ZELKORVA FW V166 (COMPORT: 4)", "ZELKORVA FW V166 (COMPORT: 10)"}), kFollowMs);
        QTest::qWait(kSettledMs);
        QCOMPARE(scans(), before + 2);
    }

    // udev's monitor needs the system's netlink socket; where a sandbox
    // offers none the watcher says so and the tool goes on without it.
    void systemWatcherOpens()
    {
        const std::unique_ptr<PortWatcher> missing = makePortWatcher(m_ports.filePath(QStringLiteral("no-such-dir")));
        QVERIFY(!missing->watching());
        QVERIFY(!missing->errorText().isEmpty());
        const std::unique_ptr<PortWatcher> system = makePortWatcher(QString());
        if (!system->watching())
            QSKIP(qPrintable(QStringLiteral("no udev monitor here: ") + system->errorText()));
    }
};

QTEST_GUILESS_MAIN(MainControllerTest)
#include "tst_maincontroller.moc"
