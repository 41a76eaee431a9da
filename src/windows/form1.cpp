#include "windows/form1.h"

#include "service/programupdate.h"
#include "windows/terminalview.h"
#include "windows/windowkit.h"
#include "windows/form2.h"
#include "windows/form3.h"
#include "core/session.h"
#include "device/configupload.h"
#include "device/firmwareupdate.h"
#include "device/identitytooltip.h"
#include "platform/handlergate.h"
#include "platform/secretstore.h"
#include "service/servicechannel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <limits>

namespace {

constexpr int kStartWidth = 3800;
constexpr int kStartHeight = 4380;
// The window while the terminal is open, and after "BEENDEN".
constexpr int kTerminalWidth = 10200;
constexpr int kTerminalClosedWidth = 3780;
constexpr int kDeviceButtonLeft = 120;
constexpr int kDeviceButtonWidth = 3375;
constexpr int kDeviceButtonHeight = 255;
// A frame, as a screen refreshes; a flash logs a line every few hundred µs.
constexpr int kFrameMs = 20;

// Texts from servers and devices reach these boxes: never as markup.
QMessageBox::StandardButton showPlainBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

Form1::Form1(Session &session, InstallerSignatureCheck &signatureCheck, QWidget *parent)
    : QMainWindow(parent)
    , m_session(session)
    , m_signatureCheck(signatureCheck)
    , m_startup(session, StartupReports{*this, *this, *this, *this, *this, *this})
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("HALDEWIK ZEL_KORVA V1.05"));
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("Form1Client"));
    setCentralWidget(client);

    buildConnectionFrame();
    buildDeviceFrame();
    buildTerminalFrame();

    m_eventList = new QListWidget(client);
    m_eventList->setObjectName(QStringLiteral("List1"));
    m_eventList->setAccessibleName(QStringLiteral("Ereignisliste"));
    // A flash logs thousands of lines, each with a yield: all rows one
    // height keeps the cost of a line flat however long the list grows.
    m_eventList->setUniformItemSizes(true);
    m_eventList->hide();

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setAccessibleName(QStringLiteral("Status"));
    m_statusBar->setSizeGripEnabled(false);
    // No accessible name of its own: a screen reader reads the text itself,
    // and the label announces each new text only while it has none.
    m_statusText = new QLabel(m_statusBar);
    m_statusText->setObjectName(QStringLiteral("StatusBar1Text"));
    m_statusBar->addWidget(m_statusText, 1);
    m_progress = new QProgressBar(m_statusBar);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(QStringLiteral("Fortschritt"));
    m_progress->setMaximumWidth(twipsToPixels(this, 1200));
    m_progress->hide();
    m_statusBar->addPermanentWidget(m_progress);
    setStatusBar(m_statusBar);

    buildTimers();
    applyGeometry();
    m_startup.setProgramUpdateCheck([this] { checkProgramUpdate(); });
    // No click may start a connect inside the first scan's yields.
    setEnabled(false);
}

Form1::~Form1()
{
    // An open configuration window must never call back into a gone main window.
    delete m_configWindow;
    delete m_tunnelWindow;
}

void Form1::buildConnectionFrame()
{
    m_connectionFrame = new QGroupBox(QStringLiteral("Verbindung mit ZEL_KORVA herstellen:"), centralWidget());
    m_connectionFrame->setObjectName(QStringLiteral("Frame_verbinden"));
    QWidget *frame = m_connectionFrame;

    placeInTwips(makeLabel(frame, "Label1", QStringLiteral("COM-PORT:")), 120, 300, 3000, 255);
    m_portList = new QComboBox(frame);
    m_portList->setObjectName(QStringLiteral("Comboport"));
    m_portList->setAccessibleName(QStringLiteral("COM-Port"));
    placeInTwips(m_portList, 80, 600, 3495, 375);
    connect(m_portList, &QComboBox::currentIndexChanged, this, &Form1::portSelected);

    m_refreshButton = makeButton(frame, "Command100", QStringLiteral("LISTE AKTUALISIEREN"), false);
    placeInTwips(m_refreshButton, 80, 1140, 2175, 375);
    connect(m_refreshButton, &QPushButton::clicked, this, &Form1::refresh);
    m_recoveryButton = makeButton(frame, "Command17", QStringLiteral("RECOVERY"), false);
    placeInTwips(m_recoveryButton, 2295, 1140, 1280, 375);
    connect(m_recoveryButton, &QPushButton::clicked, this, &Form1::recover);

    m_connectButton = makeButton(frame, "verbinden", QStringLiteral("VERBINDEN"), true);
    placeInTwips(m_connectButton, 95, 2880, 3465, 495);
    m_connectButton->setEnabled(false);
    connect(m_connectButton, &QPushButton::clicked, this, &Form1::connectDevice);
}

void Form1::buildDeviceFrame()
{
    m_deviceFrame = new QGroupBox(QStringLiteral("Konfiguration"), centralWidget());
    m_deviceFrame->setObjectName(QStringLiteral("frame_config"));
    m_deviceFrame->hide();
    QWidget *frame = m_deviceFrame;

    m_firmwareLabel = makeLabel(frame, "vers", QStringLiteral("FIRMWARE V1.66"));
    placeInTwips(m_firmwareLabel, 120, 240, 1800, 255);
    m_updateLabel = makeLabel(frame, "Label2", QStringLiteral("UPDATE VERFÜGBAR"));
    m_updateLabel->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    placeInTwips(m_updateLabel, 1920, 240, 1620, 255);
    m_updateLabel->hide();
    m_serialLabel = makeLabel(frame, "Label5", QStringLiteral("SERIENNUMMER: "));
    placeInTwips(m_serialLabel, 120, 480, 3375, 255);
    m_hardwareLabel = makeLabel(frame, "hwversion", QStringLiteral("HARDWARE: "));
    placeInTwips(m_hardwareLabel, 120, 720, 3375, 255);
    for (QLabel *identityLine : {m_firmwareLabel, m_serialLabel, m_hardwareLabel}) {
        identityLine->setMouseTracking(true);
        identityLine->installEventFilter(this);
    }

    struct DeviceButton {
        QPushButton *Form1::*member;
        const char *name;
        const char *caption;
        bool enabled;
    };
    // Upload, tunnel and terminal wait for a connect to offer them.
    const DeviceButton buttons[] = {
        {&Form1::m_firmwareUpdateButton, "Command7", "FIRMWARE-UPDATE", true},
        {&Form1::m_configUploadButton, "Command4", "CONFIG-UPLOAD", false},
        {&Form1::m_configureButton, "Command10", "DISPLAY KONFIGURIEREN", true},
        {&Form1::m_terminalButton, "Command1", "TELNET TERMINAL", false},
        {&Form1::m_tunnelButton, "Command6", "CAN-BUS TUNNEL", false},
        {&Form1::m_disconnectButton, "Command8", "VERBINDUNG TRENNEN", true},
    };
    const int tops[] = {960, 1320, 1680, 2070, 2430, 2820};
    for (int i = 0; i < 6; ++i) {
        QPushButton *button = makeButton(frame, buttons[i].name, QString::fromUtf8(buttons[i].caption), true);
        placeInTwips(button, kDeviceButtonLeft, tops[i], kDeviceButtonWidth, kDeviceButtonHeight);
        button->setEnabled(buttons[i].enabled);
        this->*(buttons[i].member) = button;
    }
    connect(m_disconnectButton, &QPushButton::clicked, this, &Form1::disconnectDevice);
    connect(m_configUploadButton, &QPushButton::clicked, this, &Form1::uploadConfiguration);
    connect(m_firmwareUpdateButton, &QPushButton::clicked, this, &Form1::updateFirmware);
    connect(m_configureButton, &QPushButton::clicked, this, &Form1::configureDisplay);
    connect(m_tunnelButton, &QPushButton::clicked, this, &Form1::openTunnel);
}

void Form1::buildTerminalFrame()
{
    m_terminalFrame = new QGroupBox(QStringLiteral("TELNET - TERMINAL"), centralWidget());
    m_terminalFrame->setObjectName(QStringLiteral("telnet"));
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
    QPushButton *reportButton = makeButton(frame, "Command3", QStringLiteral("BERICHT SENDEN"), true);
    placeInTwips(reportButton, 2240, 3180, 2400, 285);
    QPushButton *closeButton = makeButton(frame, "Command2", QStringLiteral("BEENDEN"), true);
    placeInTwips(closeButton, 7880, 3180, 2000, 285);

    m_service = std::make_unique<ServiceChannel>(m_session, *m_terminalView, *this);
    m_service->serviceSocket().setObjectName(QStringLiteral("Winsock1"));
    connect(m_terminalButton, &QPushButton::clicked, this, &Form1::openTerminal);
    connect(m_remoteButton, &QPushButton::clicked, this, [this] { m_service->remote().start(); });
    connect(reportButton, &QPushButton::clicked, this, [this] {
        // The mail holds the window until the server has answered.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_service->sendTerminalReport();
        QGuiApplication::restoreOverrideCursor();
    });
    connect(closeButton, &QPushButton::clicked, this, &Form1::closeTerminal);
}

void Form1::openTerminal()
{
    setFixedWidth(twipsToPixels(this, kTerminalWidth));
    m_terminalFrame->show();
    m_terminalFrame->raise();
    m_terminalInput->setFocus();
    m_service->terminal().open();
}

void Form1::closeTerminal()
{
    setFixedSize(twipsToPixels(this, kTerminalClosedWidth), twipsToPixels(this, kStartHeight));
    m_terminalFrame->hide();
    m_service->terminal().close();
}

bool Form1::terminalKey(QEvent *event)
{
    if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // A held key also repeats its release; only the real one counts.
        if (!key->isAutoRepeat())
            m_service->terminal().keyReleased(key->key(), key->modifiers());
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    m_service->terminal().enterPressed(m_terminalInput->text());
    m_terminalInput->clear();
    m_terminalInput->setFocus();
    return true;
}

void Form1::setRemoteEnabled(bool enabled)
{
    m_remoteButton->setEnabled(enabled);
}

void Form1::buildTimers()
{
    m_restoreTimer = new QTimer(this);
    m_restoreTimer->setObjectName(QStringLiteral("Timer2"));
    m_restoreTimer->setInterval(4000);
    connect(m_restoreTimer, &QTimer::timeout, this, handlergate::gated(this, [this] {
                m_eventList->hide();
                m_deviceFrame->setTitle(QStringLiteral("Konfiguration"));
                m_restoreTimer->stop();
            }));

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setObjectName(QStringLiteral("Timer3"));
    m_blinkTimer->setInterval(500);
    connect(m_blinkTimer, &QTimer::timeout, this,
            handlergate::gated(this, [this] { m_updateLabel->setVisible(m_updateLabel->isHidden()); }));

    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(kFrameMs);
    connect(m_frameTimer, &QTimer::timeout, this, &Form1::showFrame);

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setObjectName(QStringLiteral("Timer5"));
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, handlergate::gated(this, [this] {
                const int value = m_session.fields.Label3.toInt() - 1;
                m_session.fields.Label3 = QString::number(value);
                m_deviceFrame->setTitle(QStringLiteral("Warten ... (%1)").arg(value));
                if (value == 1) {
                    m_session.fields.Label3 = QStringLiteral("4");
                    m_countdownTimer->stop();
                }
            }));
}

void Form1::applyGeometry()
{
    layoutStartWindow();
    layoutFrames();
}

void Form1::runStartup()
{
    m_startup.run();
}

void Form1::checkProgramUpdate()
{
    ProgramUpdate(m_session, m_signatureCheck, *this, *this, *this).run();
}

QString Form1::statusText() const
{
    return m_status;
}

void Form1::clearPortList()
{
    m_portList->clear();
    m_connectButton->setEnabled(false);
}

void Form1::addPortLine(const QString &line)
{
    // A drop-down list selects its first line by itself; here only the scan
    // or the user selects.
    const int selected = m_portList->currentIndex();
    const QSignalBlocker blocker(m_portList);
    m_portList->addItem(line);
    m_portList->setCurrentIndex(selected);
}

void Form1::selectPortLine(int index)
{
    m_portList->setCurrentIndex(index);
}

void Form1::portSelected(int index)
{
    if (index >= 0)
        m_connectButton->setEnabled(true);
}

void Form1::pump()
{
    if (!m_frameClock.isValid() || m_frameClock.elapsed() >= kFrameMs)
        showFrame();
    else
        holdPainting();
    QCoreApplication::processEvents();
}

void Form1::holdPainting()
{
    if (!m_paintingHeld) {
        setUpdatesEnabled(false);
        m_paintingHeld = true;
    }
    if (!m_frameTimer->isActive())
        m_frameTimer->start();
}

void Form1::showFrame()
{
    m_frameClock.restart();
    m_frameTimer->stop();
    if (!m_pendingEvents.isEmpty()) {
        // Adding a line lays the whole list out again: once a frame, not once a line.
        m_eventList->addItems(m_pendingEvents);
        m_pendingEvents.clear();
        m_eventList->setCurrentRow(m_eventList->count() - 1);
        m_eventList->scrollToItem(m_eventList->currentItem());
        m_eventList->clearSelection();
    }
    if (m_paintingHeld) {
        m_statusText->setText(m_status);
        applyProgress();
        setUpdatesEnabled(true);
        m_paintingHeld = false;
    }
}

void Form1::setStatus(const QString &text)
{
    // Each new text lays the status bar out again: during a burst of
    // messages only the frame's last one is shown.
    m_status = text;
    if (!m_paintingHeld)
        m_statusText->setText(text);
}

bool Form1::askYesNo(const QString &title, const QString &text)
{
    showFrame();
    return showPlainBox(this, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

void Form1::showMessage(const QString &title, const QString &text)
{
    showFrame();
    showPlainBox(this, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

std::optional<QString> Form1::askText(const QString &title, const QString &prompt)
{
    showFrame();
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> Form1::chooseOpenFile()
{
    showFrame();
    const QString path = QFileDialog::getOpenFileName(this);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void Form1::showProgress(qint64 done, qint64 total)
{
    m_progressShown = {done, total};
    if (!m_paintingHeld)
        applyProgress();
}

void Form1::applyProgress()
{
    auto [done, total] = m_progressShown;
    if (total == 0) {
        m_progress->hide();
        return;
    }
    // Large totals (bytes of a download) are scaled into the bar's int
    // range; an unknown total shows a busy bar.
    while (total > std::numeric_limits<int>::max()) {
        total /= 1024;
        done /= 1024;
    }
    m_progress->setFormat(QStringLiteral("%p %"));
    m_progress->setRange(0, total < 0 ? 0 : int(total));
    m_progress->setValue(total < 0 ? 0 : int(qMin(done, total)));
    m_progress->show();
}

void Form1::layoutStartWindow()
{
    placeInTwips(m_eventList, 90, 210, 3555, 3150);
    setFixedSize(twipsToPixels(this, kStartWidth), twipsToPixels(this, kStartHeight));
}

void Form1::setRefreshEnabled(bool enabled)
{
    m_refreshButton->setEnabled(enabled);
    m_recoveryButton->setEnabled(enabled);
}

void Form1::layoutFrames()
{
    placeInTwips(m_connectionFrame, 30, 30, 3655, 3555);
    placeInTwips(m_deviceFrame, 30, 3, 3655, 3555);
    placeInTwips(m_terminalFrame, 30, 3, 10000, 3555);
}

void Form1::setWindowEnabled(bool enabled)
{
    setEnabled(enabled);
}

void Form1::closeMainWindow()
{
    close();
}

void Form1::Add_Item(const QString &text)
{
    m_pendingEvents << text;
    pump();
}

void Form1::refresh()
{
    m_startup.refresh();
}

void Form1::disconnectDevice()
{
    SerialPort &devicePort = m_session.devicePort;
    devicePort.setInputMode(SerialInputMode::RawBytes);
    m_deviceFrame->hide();
    m_connectionFrame->show();
    setStatus(QStringLiteral("READY"));
    m_blinkTimer->stop();
    m_updateLabel->hide();
    if (devicePort.isOpen())
        devicePort.close();
}

void Form1::connectDevice()
{
    // The exchange takes input only when it is done; until then the pointer
    // says that the tool is busy.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_lastConnect = ConnectFlow(m_session, *this, *this).runOnLine(m_portList->currentIndex());
    QApplication::restoreOverrideCursor();
}

void Form1::setConnectEnabled(bool enabled)
{
    m_connectButton->setEnabled(enabled);
}

void Form1::showSerialNumber(const QString &serialNumber)
{
    m_serialLabel->setText(QStringLiteral("SERIENNUMMER: ") + serialNumber);
}

void Form1::showConnected(const DeviceIdentity &identity)
{
    m_connectionFrame->hide();
    m_deviceFrame->show();
    m_firmwareLabel->setText(QStringLiteral("FIRMWARE V") + identity.firmwareVersion);
    m_hardwareLabel->setText(QStringLiteral("HARDWAREVERSION: V") + identity.hardwareRevision);
    m_configUploadButton->setEnabled(true);
    m_tunnelButton->setEnabled(true);
    m_terminalButton->setEnabled(true);
}

void Form1::startUpdateBlink()
{
    m_blinkTimer->start();
}

DeviceOperationReports Form1::operationReports()
{
    return DeviceOperationReports{*this, *this, *this, *this, *this, *this, *this};
}

void Form1::uploadConfiguration()
{
    ConfigUpload(m_session, operationReports()).runOnLine(m_portList->currentIndex());
}

void Form1::updateFirmware()
{
    FirmwareUpdate(m_session, operationReports(), *this).runOnLine(m_portList->currentIndex());
}

void Form1::configureDisplay()
{
    const SecretResult key = SecretStore().catalogueKey();
    if (!key.ok) {
        showMessage(QStringLiteral("ZEL-KORVA KONFIGURATION"), key.errorText);
        return;
    }
    m_configWindow = new Form2(m_session, key.value, [this] { uploadConfiguration(); }, [this] { setEnabled(true); });
    m_configWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_configWindow->open();
    setEnabled(false);
}

void Form1::openTunnel()
{
    // Not a child, as the configuration window: it lives beside this one.
    m_tunnelWindow = new Form3(m_session, [this] { m_deviceFrame->setEnabled(true); });
    m_tunnelWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_tunnelWindow->open(m_session.fields.fwupdateser, m_session.devicePort.portNumber());
    m_deviceFrame->setEnabled(false);
}

void Form1::recover()
{
    Recovery(m_session, *this, *this).run();
}

void Form1::clearEventList()
{
    m_pendingEvents.clear();
    m_eventList->clear();
}

void Form1::showEventList()
{
    m_eventList->show();
    m_eventList->raise();
}

void Form1::setDeviceFrameCaption(const QString &caption)
{
    m_deviceFrame->setTitle(caption);
}

void Form1::setUploadEnabled(bool enabled)
{
    m_configUploadButton->setEnabled(enabled);
}

void Form1::setFirmwareUpdateEnabled(bool enabled)
{
    m_firmwareUpdateButton->setEnabled(enabled);
}

void Form1::startCountdown()
{
    m_countdownTimer->start();
}

void Form1::startRestoreTimer()
{
    m_restoreTimer->start();
}

void Form1::stopUpdateBlink()
{
    m_blinkTimer->stop();
    m_updateLabel->hide();
}

void Form1::showRecoveryFrame()
{
    m_firmwareLabel->setText(QStringLiteral("RECOVERY"));
    m_deviceFrame->show();
    m_tunnelButton->setEnabled(false);
    m_terminalButton->setEnabled(true);
    m_configUploadButton->setEnabled(true);
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminalInput && terminalKey(event))
        return true;
    // The identity lines explain the serial number on every hover, from the
    // texts as they are now.
    if (event->type() == QEvent::MouseMove) {
        if (auto *line = qobject_cast<QLabel *>(watched)) {
            const std::optional<QString> text = identityTooltip(m_session.fields.fwupdateser, m_session.fields.btversion);
            line->setToolTip(text.value_or(QString()));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    // A start-up under way ends at its next yield.
    m_closing = true;
    QMainWindow::closeEvent(event);
}
