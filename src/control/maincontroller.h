#pragma once

#include "control/startup.h"
#include "control/ticks.h"
#include "core/reports.h"
#include "device/connect.h"
#include "device/deviceoperation.h"
#include "device/portscan.h"
#include "service/servicereports.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class InstallerSignatureCheck;
class PortWatcher;
class QTimer;
class SecretStore;
class ServiceChannel;
class TerminalScreen;
struct Session;

// The twips of the main window's sizes.
namespace mainwindowsize {
inline constexpr int kStartWidth = 3800;
inline constexpr int kHeight = 4380;
// While the terminal is open, and after "BEENDEN".
inline constexpr int kTerminalWidth = 10200;
inline constexpr int kTerminalClosedWidth = 3780;
} // namespace mainwindowsize

// Everything the main window shows that is not a flow's report: the window
// renders it as it is, whole, at every change.
struct MainWindowState {
    enum class Connection {
        None,       // the connection frame
        Device,     // a device connected: the device frame with its identity
        Recovery,   // the device frame without a connection, after "RECOVERY"
    };
    Connection connection = Connection::None;
    bool busy = false;            // the pointer says that the tool is working
    bool windowEnabled = false;   // the start-up's end enables it first
    int windowWidth = mainwindowsize::kStartWidth;   // twips

    // The connection frame.
    bool connectionFrameVisible = true;
    QStringList portLines;
    int selectedPort = -1;
    bool connectEnabled = false;
    bool refreshEnabled = true;   // "LISTE AKTUALISIEREN" and "RECOVERY"

    // The device frame.
    bool deviceFrameVisible = false;
    bool deviceFrameEnabled = true;   // off while the tunnel window is open
    QString deviceFrameCaption = QStringLiteral("Konfiguration");
    QString firmwareLine = QStringLiteral("FIRMWARE V1.66");
    QString serialLine = QStringLiteral("SERIENNUMMER: ");
    QString hardwareLine = QStringLiteral("HARDWARE: ");
    bool updateLabelVisible = false;   // "UPDATE VERFÜGBAR", blinking while Timer3 runs
    bool firmwareUpdateEnabled = true;
    bool uploadEnabled = false;
    bool terminalEnabled = false;
    bool tunnelEnabled = false;

    // The terminal frame, over the device frame.
    bool terminalOpen = false;
    bool remoteEnabled = true;

    // The event list, over the device frame while an operation reports.
    bool eventListVisible = false;
    int eventListClears = 0;   // each new operation's list starts empty
    int eventListRaises = 0;   // and comes to the top each time it is brought into view
};

// What the main window lends the controller: where the flows' reports are shown.
struct MainWindowReports {
    StatusReport &status;
    EventLog &log;
    Questions &questions;
    ProgressReport &progress;
    Pump &pump;
    TerminalScreen &terminalScreen;
};

// The main window's state and the flows behind its buttons: the start-up,
// connect, configuration upload, firmware update, recovery, program update
// and the service channel. It chains the flows (after a flash: disconnect,
// start-up again), runs the window's timers, and publishes every change of
// the state. It shows nothing itself: the flows report through the window's
// reports, the rest is the state. Session, signature check, secret store and
// ticks belong to the caller and outlive it.
class MainController : public QObject,
                       public EventLog,
                       public MainWindowControl,
                       public PortListReport,
                       public RemoteServiceView {
    Q_OBJECT
public:
    // Without `ticks` the timers are QTimers (TimerTicks), children of this.
    MainController(Session &session, InstallerSignatureCheck &signatureCheck, const SecretStore &secrets,
                   TickSource *ticks = nullptr, QObject *parent = nullptr);
    ~MainController() override;

    // Once, before anything runs: the window's reports and terminal screen.
    void attach(const MainWindowReports &reports);
    // The window goes: the service channel with its screen, and the reports.
    void detach();

    const MainWindowState &state() const { return m_state; }
    Session &session() { return m_session; }
    ServiceChannel &serviceChannel() { return *m_service; }

    // From now on the port list follows the devices `watcher` reports: while
    // it shows and nothing runs, a device that comes or goes rescans it, a
    // burst of events once. The watcher is the caller's; it outlives this
    // or goes first.
    void followPorts(PortWatcher &watcher);

    // The start-up, also what "LISTE AKTUALISIEREN" runs.
    void runStartup();
    void refresh();
    // The user's choice in the port list.
    void selectPort(int index);
    void connectDevice();
    void disconnectDevice();
    void updateFirmware();
    // "CONFIG-UPLOAD"; also what the configuration window runs after it has
    // named its image in `eepromdirect`. Returns after the whole upload.
    void uploadConfiguration();
    void recover();
    // The key for the configuration window; nothing, after a message that
    // says why, when there is none.
    std::optional<QString> catalogueKey();
    // The tunnel window lives beside the main window and holds the device frame.
    void setDeviceFrameEnabled(bool enabled);
    void openTerminal();
    void closeTerminal();
    void startRemote();
    void sendTerminalReport();
    // What the identity lines explain on a hover, from the texts as they are now.
    QString identityTooltip() const;

    // EventLog, as the flows see it: the lines go to the window's list.
    void Add_Item(const QString &text) override;
    void showList() override;
    // MainWindowControl
    void setWindowEnabled(bool enabled) override;
    void closeMainWindow() override;
    // PortListReport
    void clearPortList() override;
    void addPortLine(const QString &line) override;
    void selectPortLine(int index) override;
    // RemoteServiceView
    void setRemoteEnabled(bool enabled) override;

Q_SIGNALS:
    void stateChanged(const MainWindowState &state);
    // A flow ends the tool (the program update started its installer).
    void closeRequested();

private:
    // Marks an action of the window as running while it lives.
    class Running;

    DeviceOperationReports operationReports();
    // The start-up's scan: the list anew, "LISTE AKTUALISIEREN" off meanwhile.
    // False when the window was closed during it.
    bool scanPortList();
    void notePortsChanged();
    void followPortChanges();
    // Whether a rescan may run now: the port list shows and nothing runs.
    bool portListIdle() const;
    void checkProgramUpdate();
    void showConnected(const DeviceIdentity &identity);
    void countdownTick();
    void stopUpdateBlink();
    void startEndingTimers();
    void publish();

    Session &m_session;
    InstallerSignatureCheck &m_signatureCheck;
    const SecretStore &m_secrets;
    std::unique_ptr<TickSource> m_ownTicks;
    std::optional<MainWindowReports> m_reports;
    std::unique_ptr<Startup> m_startup;
    std::unique_ptr<ServiceChannel> m_service;
    std::unique_ptr<Tick> m_restoreTimer;     // Timer2
    std::unique_ptr<Tick> m_blinkTimer;       // Timer3
    std::unique_ptr<Tick> m_countdownTimer;   // Timer5
    MainWindowState m_state;
    bool m_startupRunning = false;
    int m_running = 0;
    // Ports changed since the last scan began; settled by m_portsSettle.
    bool m_portsChanged = false;
    QTimer *m_portsSettle = nullptr;
    QElapsedTimer m_firstPortChange;
};
