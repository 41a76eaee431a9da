#pragma once

#include "control/startup.h"
#include "core/reports.h"
#include "device/connect.h"
#include "device/deviceoperation.h"
#include "device/portscan.h"
#include "service/servicereports.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <utility>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class Form2;
class Form3;
class InstallerSignatureCheck;
class ServiceChannel;
class TerminalView;
struct Session;

// The main window: connection frame, device frame, terminal frame, event list
// and status bar. Its controls carry their fixed object names, so tests and
// users' automation find them. It shows what the core flows report and runs
// them from its buttons; it holds no protocol of its own. The session and
// the signature check belong to the caller and outlive the window.
//
// The window starts disabled; the start-up's last step enables it.
class Form1 : public QMainWindow,
              public StatusReport,
              public EventLog,
              public Questions,
              public ProgressReport,
              public Pump,
              public MainWindowControl,
              public PortListReport,
              public StartupView,
              public ConnectReport,
              public DeviceOperationView,
              public ConnectionView,
              public RemoteServiceView {
    Q_OBJECT
public:
    Form1(Session &session, InstallerSignatureCheck &signatureCheck, QWidget *parent = nullptr);
    ~Form1() override;

    // "CONFIG-UPLOAD"; also called by the configuration window after it has
    // named its image in `eepromdirect`. Returns after the whole upload.
    void uploadConfiguration();

    Session &session() { return m_session; }
    QString statusText() const;
    const Startup &startup() const { return m_startup; }
    const ConnectResult &lastConnect() const { return m_lastConnect; }
    // The terminal, the remote service and the report mail behind the terminal frame.
    ServiceChannel &serviceChannel() { return *m_service; }

    // StatusReport
    void setStatus(const QString &text) override;
    // EventLog
    void Add_Item(const QString &text) override;
    // Questions
    bool askYesNo(const QString &title, const QString &text) override;
    void showMessage(const QString &title, const QString &text) override;
    std::optional<QString> askText(const QString &title, const QString &prompt) override;
    std::optional<QString> chooseOpenFile() override;
    // ProgressReport
    void showProgress(qint64 done, qint64 total) override;
    // Pump
    void pump() override;
    bool closing() const override { return m_closing; }
    // MainWindowControl
    void setWindowEnabled(bool enabled) override;
    void closeMainWindow() override;
    // PortListReport
    void clearPortList() override;
    void addPortLine(const QString &line) override;
    void selectPortLine(int index) override;
    // StartupView
    void layoutStartWindow() override;
    void setRefreshEnabled(bool enabled) override;
    void layoutFrames() override;
    // ConnectReport
    void setConnectEnabled(bool enabled) override;
    void showSerialNumber(const QString &serialNumber) override;
    void showConnected(const DeviceIdentity &identity) override;
    void startUpdateBlink() override;
    // DeviceOperationView
    void clearEventList() override;
    void showEventList() override;
    void setDeviceFrameCaption(const QString &caption) override;
    void setUploadEnabled(bool enabled) override;
    void setFirmwareUpdateEnabled(bool enabled) override;
    void startCountdown() override;
    void startRestoreTimer() override;
    // ConnectionView; `runStartup` is also what a refresh does.
    void stopUpdateBlink() override;
    void disconnectDevice() override;
    void runStartup() override;
    void showRecoveryFrame() override;
    // RemoteServiceView
    void setRemoteEnabled(bool enabled) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildConnectionFrame();
    void buildDeviceFrame();
    void buildTerminalFrame();
    void openTerminal();
    void closeTerminal();
    bool terminalKey(QEvent *event);
    void buildTimers();
    void applyGeometry();
    void portSelected(int index);
    void refresh();
    void connectDevice();
    void updateFirmware();
    void recover();
    void configureDisplay();
    void openTunnel();
    DeviceOperationReports operationReports();
    void showFrame();
    void holdPainting();
    void applyProgress();
    void checkProgramUpdate();

    Session &m_session;
    InstallerSignatureCheck &m_signatureCheck;
    Startup m_startup;
    bool m_closing = false;
    // Not a child: disabling this window must not disable it.
    QPointer<Form2> m_configWindow;
    QPointer<Form3> m_tunnelWindow;
    ConnectResult m_lastConnect;

    QGroupBox *m_connectionFrame = nullptr;
    QComboBox *m_portList = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_recoveryButton = nullptr;
    QPushButton *m_connectButton = nullptr;

    QGroupBox *m_deviceFrame = nullptr;
    QLabel *m_firmwareLabel = nullptr;
    QLabel *m_updateLabel = nullptr;
    QLabel *m_serialLabel = nullptr;
    QLabel *m_hardwareLabel = nullptr;
    QPushButton *m_firmwareUpdateButton = nullptr;
    QPushButton *m_configUploadButton = nullptr;
    QPushButton *m_configureButton = nullptr;
    QPushButton *m_terminalButton = nullptr;
    QPushButton *m_tunnelButton = nullptr;
    QPushButton *m_disconnectButton = nullptr;

    QGroupBox *m_terminalFrame = nullptr;
    TerminalView *m_terminalView = nullptr;
    QLineEdit *m_terminalInput = nullptr;
    QPushButton *m_remoteButton = nullptr;
    std::unique_ptr<ServiceChannel> m_service;

    QListWidget *m_eventList = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusText = nullptr;
    QProgressBar *m_progress = nullptr;   // how far the scan or a transfer is

    QTimer *m_restoreTimer = nullptr;    // Timer2
    QTimer *m_blinkTimer = nullptr;      // Timer3
    QTimer *m_countdownTimer = nullptr;  // Timer5

    // While lines pour in, the window paints once a frame: lines wait here
    // until then, and painting is held in between. Every yield still lets
    // input and timers run.
    QStringList m_pendingEvents;
    QElapsedTimer m_frameClock;
    QTimer *m_frameTimer = nullptr;
    bool m_paintingHeld = false;
    QString m_status;                                  // the status text, shown at the next frame
    std::pair<qint64, qint64> m_progressShown{0, 0};   // done and total, likewise
};
