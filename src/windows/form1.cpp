/*
 * Builds the main window out of three overlapping frames and makes them show the state that the
 * controller publishes. Clicks go to the controller's slots, except the two that open a further
 * window from here; the controller answers with `stateChanged`, and render() turns that state into
 * widget properties. Steps that may run only once per change, such as the wait cursor, the focus
 * or clearing the list, are found by comparing with `m_shown`, the state rendered last. The event
 * filter adds the terminal's keys and the tooltips of the identity lines. render() touches the
 * widgets of all frames, so they must be built before its first call.
 */
#include "windows/form1.h"

#include "core/session.h"
#include "service/servicechannel.h"
#include "windows/eventlistpanel.h"
#include "windows/form2.h"
#include "windows/form3.h"
#include "windows/terminalview.h"
#include "windows/windowkit.h"
#include "windows/windowquestions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// In twips, shared by the column of device buttons: 120 + 3375 = 3495 stays inside the frame's
// width of 3655.
constexpr int kDeviceButtonLeft = 120;
constexpr int kDeviceButtonWidth = 3375;
constexpr int kDeviceButtonHeight = 255;

} // namespace

Form1::Form1(MainController &controller, QWidget *parent)
    : QMainWindow(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("HALDEWIK ZEL_KORVA V1.05"));
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("Form1Client"));
    setCentralWidget(client);

    // The order counts twice: buildTerminalFrame() connects `m_terminalButton`, which
    // buildDeviceFrame() creates, and of sibling widgets the later one lies on top.
    buildConnectionFrame();
    buildDeviceFrame();
    buildTerminalFrame();

    // The panel puts its list into the central widget, so that must be set by now; created after
    // the frames, the list starts above them.
    m_panel = new EventListPanel(this);
    m_eventList = m_panel->list();
    m_questions = std::make_unique<WindowQuestions>(this, *m_panel);
    // The panel fills four of the six places, as status line, event log, progress and pump in one
    // object.
    m_controller.attach(MainWindowReports{*m_panel, *m_panel, *m_questions, *m_panel, *m_panel, *m_terminalView});
    // Only changes from here on arrive by signal; the state the controller already has is rendered
    // by the direct call at the end.
    connect(&m_controller, &MainController::stateChanged, this, &Form1::render);
    connect(&m_controller, &MainController::closeRequested, this, &Form1::close);
    // Disabled until the first start-up ends: no click may start a connect
    // inside the first scan's yields.
    render(m_controller.state());
}

Form1::~Form1()
{
    // An open configuration window must never call back into a gone main window.
    delete m_configWindow;
    delete m_tunnelWindow;
    // Detached here, in the destructor's body, while the panel, the questions and the terminal
    // view still exist: members and child widgets go only after it.
    m_controller.detach();
    // The override cursor belongs to the whole application, not to this window: one pushed by
    // render() and not taken back would outlive it.
    if (m_shown && m_shown->busy)
        QApplication::restoreOverrideCursor();
}

void Form1::buildConnectionFrame()
{
    m_connectionFrame = new QGroupBox(QStringLiteral("Verbindung mit ZEL_KORVA herstellen:"), centralWidget());
    m_connectionFrame->setObjectName(QStringLiteral("Frame_verbinden"));
    placeInTwips(m_connectionFrame, 30, 30, 3655, 3555);
    QWidget *frame = m_connectionFrame;

    placeInTwips(makeLabel(frame, "Label1", QStringLiteral("COM-PORT:")), 120, 300, 3000, 255);
    m_portList = new QComboBox(frame);
    m_portList->setObjectName(QStringLiteral("Comboport"));
    m_portList->setAccessibleName(QStringLiteral("COM-Port"));
    placeInTwips(m_portList, 80, 600, 3495, 375);
    // currentIndexChanged also fires when code changes the index, not just the user;
    // renderPortList() blocks it for that reason.
    connect(m_portList, &QComboBox::currentIndexChanged, &m_controller, &MainController::selectPort);

    m_refreshButton = makeButton(frame, "Command100", QStringLiteral("LISTE AKTUALISIEREN"), false);
    placeInTwips(m_refreshButton, 80, 1140, 2175, 375);
    connect(m_refreshButton, &QPushButton::clicked, &m_controller, &MainController::refresh);
    m_recoveryButton = makeButton(frame, "Command17", QStringLiteral("RECOVERY"), false);
    placeInTwips(m_recoveryButton, 2295, 1140, 1280, 375);
    connect(m_recoveryButton, &QPushButton::clicked, &m_controller, &MainController::recover);

    m_connectButton = makeButton(frame, "verbinden", QStringLiteral("VERBINDEN"), true);
    placeInTwips(m_connectButton, 95, 2880, 3465, 495);
    connect(m_connectButton, &QPushButton::clicked, &m_controller, &MainController::connectDevice);
}

void Form1::buildDeviceFrame()
{
    m_deviceFrame = new QGroupBox(centralWidget());
    m_deviceFrame->setObjectName(QStringLiteral("frame_config"));
    placeInTwips(m_deviceFrame, 30, 3, 3655, 3555);
    m_deviceFrame->hide();
    QWidget *frame = m_deviceFrame;

    m_firmwareLabel = makeLabel(frame, "vers", QString());
    placeInTwips(m_firmwareLabel, 120, 240, 1800, 255);
    // Shares the row of the firmware line and starts where that ends, at 120 + 1800 = 1920.
    m_updateLabel = makeLabel(frame, "Label2", QStringLiteral("UPDATE VERFÜGBAR"));
    m_updateLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    placeInTwips(m_updateLabel, 1920, 240, 1620, 255);
    m_updateLabel->hide();
    m_serialLabel = makeLabel(frame, "Label5", QString());
    placeInTwips(m_serialLabel, 120, 480, 3375, 255);
    m_hardwareLabel = makeLabel(frame, "hwversion", QString());
    placeInTwips(m_hardwareLabel, 120, 720, 3375, 255);
    for (QLabel *identityLine : {m_firmwareLabel, m_serialLabel, m_hardwareLabel}) {
        // Without tracking, a widget gets mouse moves only while a button is held, and the filter
        // would not see a plain hover.
        identityLine->setMouseTracking(true);
        identityLine->installEventFilter(this);
    }

    // Ties each button member to its object name and caption, so that one loop can create them
    // all.
    struct DeviceButton {
        QPushButton *Form1::*member;
        const char *name;
        const char *caption;
    };
    const DeviceButton buttons[] = {
        {&Form1::m_firmwareUpdateButton, "Command7", "FIRMWARE-UPDATE"},
        {&Form1::m_configUploadButton, "Command4", "CONFIG-UPLOAD"},
        {&Form1::m_configureButton, "Command10", "DISPLAY KONFIGURIEREN"},
        {&Form1::m_terminalButton, "Command1", "TELNET TERMINAL"},
        {&Form1::m_tunnelButton, "Command6", "CAN-BUS TUNNEL"},
        {&Form1::m_disconnectButton, "Command8", "VERBINDUNG TRENNEN"},
    };
    // Pairs with `buttons` by index: a new button needs an entry in both arrays and a higher loop
    // bound. Steps of 360 or 390 leave 105 or 135 twips between buttons 255 high.
    const int tops[] = {960, 1320, 1680, 2070, 2430, 2820};
    for (int i = 0; i < 6; ++i) {
        QPushButton *button = makeButton(frame, buttons[i].name, QString::fromUtf8(buttons[i].caption), true);
        placeInTwips(button, kDeviceButtonLeft, tops[i], kDeviceButtonWidth, kDeviceButtonHeight);
        this->*(buttons[i].member) = button;
    }
    // The terminal button is missing here; buildTerminalFrame() connects it.
    connect(m_disconnectButton, &QPushButton::clicked, &m_controller, &MainController::disconnectDevice);
    connect(m_configUploadButton, &QPushButton::clicked, &m_controller, &MainController::uploadConfiguration);
    connect(m_firmwareUpdateButton, &QPushButton::clicked, &m_controller, &MainController::updateFirmware);
    connect(m_configureButton, &QPushButton::clicked, this, &Form1::configureDisplay);
    connect(m_tunnelButton, &QPushButton::clicked, this, &Form1::openTunnel);
}

void Form1::buildTerminalFrame()
{
    m_terminalFrame = new QGroupBox(QStringLiteral("TELNET - TERMINAL"), centralWidget());
    m_terminalFrame->setObjectName(QStringLiteral("telnet"));
    // Far wider than the other two frames, so it is fully seen only when the state's window width
    // makes room for it.
    placeInTwips(m_terminalFrame, 30, 3, 10000, 3555);
    // It lies over the device frame: its own background keeps that frame's
    // caption and border from showing through.
    m_terminalFrame->setAutoFillBackground(true);
    m_terminalFrame->hide();
    QWidget *frame = m_terminalFrame;

    m_terminalView = new TerminalView(frame);
    m_terminalView->setObjectName(QStringLiteral("terminal"));
    m_terminalView->setAccessibleName(QStringLiteral("Terminal"));
    placeInTwips(m_terminalView, 120, 240, 9760, 2520);
    m_terminalInput = makeLineEdit(frame, "telnetsendbox", QString(), QStringLiteral("Terminal-Eingabe"));
    placeInTwips(m_terminalInput, 120, 2820, 9760, 285);
    m_terminalInput->installEventFilter(this);
    m_remoteButton = makeButton(frame, "Command9", QStringLiteral("REMOTE"), false);
    placeInTwips(m_remoteButton, 120, 3180, 2000, 285);
    // The report and close buttons stay local: render() never changes them, and their parent frame
    // owns them.
    QPushButton *reportButton = makeButton(frame, "Command3", QStringLiteral("BERICHT SENDEN"), true);
    placeInTwips(reportButton, 2240, 3180, 2400, 285);
    QPushButton *closeButton = makeButton(frame, "Command2", QStringLiteral("BEENDEN"), true);
    placeInTwips(closeButton, 7880, 3180, 2000, 285);

    connect(m_terminalButton, &QPushButton::clicked, &m_controller, &MainController::openTerminal);
    connect(m_remoteButton, &QPushButton::clicked, &m_controller, &MainController::startRemote);
    connect(reportButton, &QPushButton::clicked, &m_controller, &MainController::sendTerminalReport);
    connect(closeButton, &QPushButton::clicked, &m_controller, &MainController::closeTerminal);
}

void Form1::render(const MainWindowState &state)
{
    // value_or() returns a copy, which the reference keeps alive to the end of the function, so
    // `was` still holds the old state after `m_shown` is overwritten. On the first call it is a
    // default state.
    const MainWindowState &was = m_shown.value_or(MainWindowState{});
    const bool first = !m_shown;
    // Override cursors stack, so one is pushed or popped only when `busy` changes. A first state
    // that is not busy pops nothing, as nothing was pushed.
    if (first || state.busy != was.busy) {
        // The exchange takes input only when it is done; until then the
        // pointer says that the tool is busy.
        if (state.busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else if (!first)
            QApplication::restoreOverrideCursor();
    }
    setEnabled(state.windowEnabled);
    setFixedSize(twipsToPixels(this, state.windowWidth), twipsToPixels(this, mainwindowsize::kHeight));

    m_connectionFrame->setVisible(state.connectionFrameVisible);
    renderPortList(state);
    m_connectButton->setEnabled(state.connectEnabled);
    m_refreshButton->setEnabled(state.refreshEnabled);
    m_recoveryButton->setEnabled(state.refreshEnabled);

    m_deviceFrame->setVisible(state.deviceFrameVisible);
    m_deviceFrame->setEnabled(state.deviceFrameEnabled);
    m_deviceFrame->setTitle(state.deviceFrameCaption);
    m_firmwareLabel->setText(state.firmwareLine);
    m_serialLabel->setText(state.serialLine);
    m_hardwareLabel->setText(state.hardwareLine);
    m_updateLabel->setVisible(state.updateLabelVisible);
    m_firmwareUpdateButton->setEnabled(state.firmwareUpdateEnabled);
    m_configUploadButton->setEnabled(state.uploadEnabled);
    m_terminalButton->setEnabled(state.terminalEnabled);
    m_tunnelButton->setEnabled(state.tunnelEnabled);

    m_terminalFrame->setVisible(state.terminalOpen);
    // Only on the change from closed to open: done at every render, this would pull the focus back
    // to the input line each time.
    if (state.terminalOpen && !was.terminalOpen) {
        m_terminalFrame->raise();
        m_terminalInput->setFocus();
    }
    m_remoteButton->setEnabled(state.remoteEnabled);

    // What counts is that the value differs from the last one rendered, so rendering the same
    // state again keeps the lines.
    if (state.eventListClears != was.eventListClears)
        m_panel->clear();
    m_eventList->setVisible(state.eventListVisible);
    if (state.eventListRaises != was.eventListRaises)
        m_eventList->raise();
    // Set only after renderPortList(), which still needs the old port lines to compare with.
    m_shown = state;
    // A new state ends or begins a step of an operation: what its reports
    // left waiting shows with it, not a frame's spacing later.
    m_panel->showFrame();
}

void Form1::renderPortList(const MainWindowState &state)
{
    // A drop-down list selects its first line by itself; here only the
    // controller does, as the scan or the user chose.
    const QSignalBlocker blocker(m_portList);
    // Empty before the first render, so the first scan's lines all count as added.
    const QStringList shown = m_shown ? m_shown->portLines : QStringList();
    if (state.portLines != shown) {
        // Lines that only grew are appended, which leaves the existing entries alone: from A, B to
        // A, B, C only C is added. From A, B to B, C the start differs and the list is filled
        // anew.
        if (state.portLines.size() > shown.size() && state.portLines.first(shown.size()) == shown) {
            m_portList->addItems(state.portLines.mid(shown.size()));
        } else {
            // Clearing drops the selection and refilling selects the first line; the index check
            // below then sets the controller's choice.
            m_portList->clear();
            m_portList->addItems(state.portLines);
        }
    }
    if (m_portList->currentIndex() != state.selectedPort)
        m_portList->setCurrentIndex(state.selectedPort);
}

// Returns true only when the key is used up here. Releases are reported to the terminal but still
// reach the input line, as do all presses other than Return and the keypad's Enter.
bool Form1::terminalKey(QEvent *event)
{
    Terminal &terminal = m_controller.serviceChannel().terminal();
    if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // A held key also repeats its release; only the real one counts.
        if (!key->isAutoRepeat())
            terminal.keyReleased(key->key(), key->modifiers());
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // The text is handed over before the line is cleared; an empty line is handed over too.
    terminal.enterPressed(m_terminalInput->text());
    m_terminalInput->clear();
    m_terminalInput->setFocus();
    return true;
}

void Form1::configureDisplay()
{
    // Without a key no window opens, and the main window stays as it is.
    const std::optional<QString> key = m_controller.catalogueKey();
    if (!key)
        return;
    m_configWindow = new Form2(
        m_controller.session(), *key, [this] { m_controller.uploadConfiguration(); },
        [this] { m_controller.setWindowEnabled(true); });
    m_configWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_configWindow->open();
    // Disabled as long as the configuration window is at work; the second function given to Form2
    // enables it again.
    m_controller.setWindowEnabled(false);
}

void Form1::openTunnel()
{
    // Not a child, as the configuration window: it lives beside this one.
    Session &session = m_controller.session();
    m_tunnelWindow = new Form3(session, [this] { m_controller.setDeviceFrameEnabled(true); });
    m_tunnelWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_tunnelWindow->open(session.fields.fwupdateser, session.devicePort.portNumber());
    // Only the device frame is locked, and with it the button that leads here, so no second tunnel
    // window can take the place of `m_tunnelWindow`. The function given to Form3 unlocks it.
    m_controller.setDeviceFrameEnabled(false);
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminalInput && terminalKey(event))
        return true;
    // The identity lines explain the serial number on every hover.
    if (event->type() == QEvent::MouseMove) {
        // The input line is filtered too, but it is no QLabel, so the cast leaves it without this
        // tooltip.
        if (auto *line = qobject_cast<QLabel *>(watched))
            line->setToolTip(m_controller.identityTooltip());
    }
    return QMainWindow::eventFilter(watched, event);
}

// Reached from the user's close and from the controller's closeRequested alike, as that signal is
// connected to close().
void Form1::closeEvent(QCloseEvent *event)
{
    // A start-up under way ends at its next yield.
    m_panel->setClosing();
    QMainWindow::closeEvent(event);
}
