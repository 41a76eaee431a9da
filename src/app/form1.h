#pragma once

#include "app/hiddenfields.h"
#include "app/mainview.h"
#include "app/startup.h"
#include "device/connect.h"

#include <QMainWindow>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTimer;
class InstallerSignatureCheck;
class SerialPort;
class WebDownload;
struct AppSettings;

// The adapters and values the main window works with; main() owns them.
struct Form1Context {
    SerialPort &devicePort;
    SerialPort &terminalPort;
    WebDownload &web;
    const AppSettings &settings;
    InstallerSignatureCheck &signatureCheck;
    QString programDirectory;
};

// The main window: connection frame, device frame, terminal frame, event list
// and status bar. Its controls carry their fixed object names, so tests and
// users' automation find them. It shows what the core flows report and runs
// them from its buttons; it holds no protocol of its own.
class Form1 : public QMainWindow, public MainView, public ConnectReport, public EventLog {
    Q_OBJECT
public:
    explicit Form1(Form1Context context, QWidget *parent = nullptr);
    ~Form1() override;

    // Runs the start-up routine (also what a refresh does).
    void runStartup();

    MainState &state() { return m_state; }
    QString statusText() const;
    const Startup &startup() const { return m_startup; }
    const ConnectResult &lastConnect() const { return m_lastConnect; }

    // MainView
    void clearPortList() override;
    void addPortLine(const QString &line) override;
    void selectPortLine(int index) override;
    void scanning(int com, int lastCom) override;
    void yieldToEvents() override;
    void setStatus(const QString &text) override;
    bool askYesNo(const QString &title, const QString &text) override;
    void layoutStartWindow() override;
    void setRefreshEnabled(bool enabled) override;
    void layoutFrames() override;
    void setWindowEnabled(bool enabled) override;
    void closeMainWindow() override;
    void showDownloadProgress(qint64 received, qint64 total) override;

    // ConnectReport
    void setConnectEnabled(bool enabled) override;
    void showSerialNumber(const QString &serialNumber) override;
    void showConnected(const DeviceIdentity &identity) override;
    void startUpdateBlink() override;

    // EventLog
    void Add_Item(const QString &text) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int px(int twips) const;
    void place(QWidget *widget, int left, int top, int width, int height) const;
    void buildConnectionFrame();
    void buildDeviceFrame();
    void buildTerminalFrame();
    void buildTimers();
    void applyGeometry();
    void portSelected(int index);
    void refresh();
    void disconnectDevice();
    void connectDevice();
    void checkProgramUpdate();

    Form1Context m_context;
    MainState m_state;
    Startup m_startup;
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
    QTextEdit *m_terminalView = nullptr;
    QLineEdit *m_terminalInput = nullptr;

    QListWidget *m_eventList = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusText = nullptr;
    QProgressBar *m_progress = nullptr;   // the scan's and the downloads'

    QTimer *m_restoreTimer = nullptr;    // Timer2
    QTimer *m_blinkTimer = nullptr;      // Timer3
    QTimer *m_countdownTimer = nullptr;  // Timer5
};
