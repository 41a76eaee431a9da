#pragma once

#include "control/maincontroller.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class EventListPanel;
class Form2;
class Form3;
class TerminalView;
class WindowQuestions;

// The main window: connection frame, device frame, terminal frame, event list
// and status bar. Its controls carry their fixed object names, so tests and
// users' automation find them. It renders the controller's state, shows the
// flows' reports through its event-list panel and its dialogs, and runs the
// controller from its buttons. The controller outlives the window.
class Form1 : public QMainWindow {
    Q_OBJECT
public:
    explicit Form1(MainController &controller, QWidget *parent = nullptr);
    ~Form1() override;

    // Where the flows' lines, status and progress are shown, and their questions.
    EventListPanel &eventList() { return *m_panel; }
    WindowQuestions &questions() { return *m_questions; }

    void render(const MainWindowState &state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildConnectionFrame();
    void buildDeviceFrame();
    void buildTerminalFrame();
    void renderPortList(const MainWindowState &state);
    bool terminalKey(QEvent *event);
    void configureDisplay();
    void openTunnel();

    MainController &m_controller;
    std::optional<MainWindowState> m_shown;
    // Not children: disabling this window must not disable them.
    QPointer<Form2> m_configWindow;
    QPointer<Form3> m_tunnelWindow;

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

    QListWidget *m_eventList = nullptr;
    EventListPanel *m_panel = nullptr;
    std::unique_ptr<WindowQuestions> m_questions;
};
