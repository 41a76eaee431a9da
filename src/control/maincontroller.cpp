#include "control/maincontroller.h"

#include "core/applog.h"
#include "core/session.h"
#include "device/configupload.h"
#include "device/firmwareupdate.h"
#include "device/identitytooltip.h"
#include "platform/handlergate.h"
#include "platform/portwatcher.h"
#include "platform/secretstore.h"
#include "service/programupdate.h"
#include "service/servicechannel.h"

#include <QTimer>

#include <algorithm>

namespace {

// One plug brings several events (the device, its links, a second
// interface): the rescan waits until they have been quiet this long ...
constexpr int kPortsSettleMs = 300;
// ... but never longer than this after the first, so that a device that
// chatters cannot hold the list back.
constexpr qint64 kPortsSettleLongestMs = 1000;

} // namespace

class MainController::Running {
public:
    explicit Running(MainController &controller)
        : m_controller(controller)
    {
        ++m_controller.m_running;
    }
    ~Running()
    {
        --m_controller.m_running;
        m_controller.followPortChanges();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    MainController &m_controller;
};

MainController::MainController(Session &session, InstallerSignatureCheck &signatureCheck, const SecretStore &secrets,
                               TickSource *ticks, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_signatureCheck(signatureCheck)
    , m_secrets(secrets)
{
    setObjectName(QStringLiteral("MainController"));
    if (!ticks) {
        m_ownTicks = std::make_unique<TimerTicks>();
        ticks = m_ownTicks.get();
    }
    m_restoreTimer = ticks->makeTick(this, QStringLiteral("Timer2"), 4000, [this] {
        m_state.eventListVisible = false;
        m_state.deviceFrameCaption = QStringLiteral("Konfiguration");
        m_restoreTimer->stop();
        publish();
    });
    m_blinkTimer = ticks->makeTick(this, QStringLiteral("Timer3"), 500, [this] {
        m_state.updateLabelVisible = !m_state.updateLabelVisible;
        publish();
    });
    m_countdownTimer = ticks->makeTick(this, QStringLiteral("Timer5"), 1000, [this] { countdownTick(); });
    m_portsSettle = new QTimer(this);
    m_portsSettle->setSingleShot(true);
    connect(m_portsSettle, &QTimer::timeout, this, handlergate::gated(this, [this] {
                if (!m_portsChanged || !portListIdle())
                    return;
                qCDebug(lcApp) << "serial devices changed: the port list is scanned anew";
                const Running running(*this);
                m_startupRunning = true;
                // The list only: a plugged device is no reason to ask about
                // the tool's own update again, as the start-up does.
                scanPortList();
                m_startupRunning = false;
            }));
}

MainController::~MainController() = default;

void MainController::attach(const MainWindowReports &reports)
{
    m_reports.emplace(reports);
    m_startup = std::make_unique<Startup>(m_session, StartupReports{*this, reports.status, reports.progress, reports.pump});
    m_service = std::make_unique<ServiceChannel>(m_session, reports.terminalScreen, *this);
    m_service->serviceSocket().setObjectName(QStringLiteral("Winsock1"));
}

void MainController::detach()
{
    m_service.reset();
    m_startup.reset();
    m_reports.reset();
}

void MainController::publish()
{
    Q_EMIT stateChanged(m_state);
    if (m_portsChanged)
        followPortChanges();
}

void MainController::followPorts(PortWatcher &watcher)
{
    connect(&watcher, &PortWatcher::portsChanged, this, &MainController::notePortsChanged);
}

void MainController::notePortsChanged()
{
    if (!m_portsChanged) {
        m_portsChanged = true;
        m_firstPortChange.start();
    }
    // Each event of a burst puts the rescan back, up to the longest wait.
    const qint64 left = kPortsSettleLongestMs - m_firstPortChange.elapsed();
    m_portsSettle->start(int(std::clamp<qint64>(left, 0, kPortsSettleMs)));
}

void MainController::followPortChanges()
{
    // A change met during an action waits for its end, rather than being
    // dropped: the action may have been the scan that missed it, or a connect
    // or transfer after which the list is shown again; the one rescan then
    // makes the list tell what is plugged in now. Never during the action:
    // the scan would take the port from under it and change the list that
    // the selection and the hidden port numbers are bound to.
    if (m_portsChanged && portListIdle() && !m_portsSettle->isActive())
        m_portsSettle->start(kPortsSettleMs);
}

bool MainController::portListIdle() const
{
    return m_startup && m_running == 0 && m_state.windowEnabled && !m_state.busy && m_state.refreshEnabled
           && m_state.connectionFrameVisible && !m_state.deviceFrameVisible && !m_state.terminalOpen;
}

DeviceOperationReports MainController::operationReports()
{
    return DeviceOperationReports{m_reports->status, *this, m_reports->questions, m_reports->progress, m_reports->pump,
                                  *this};
}

void MainController::runStartup()
{
    // The scan yields to the event loop between ports, and the window is
    // shown during it: a second start-up must not begin inside the first.
    if (m_startupRunning)
        return;
    const Running running(*this);
    m_startupRunning = true;
    if (!scanPortList()) {
        m_startupRunning = false;
        return;
    }
    m_reports->pump.pump();
    if (!m_reports->pump.closing())
        checkProgramUpdate();
    setWindowEnabled(true);
    m_startupRunning = false;
}

bool MainController::scanPortList()
{
    // What changed before the scan begins, the scan sees.
    m_portsChanged = false;
    m_state.refreshEnabled = false;
    m_state.windowWidth = mainwindowsize::kStartWidth;
    publish();
    if (!m_startup->scan())
        return false;
    m_state.refreshEnabled = true;
    publish();
    return true;
}

void MainController::refresh()
{
    m_state.refreshEnabled = false;
    publish();
    runStartup();
}

void MainController::checkProgramUpdate()
{
    ProgramUpdate(m_session, m_signatureCheck, m_reports->questions, m_reports->progress, *this).run();
}

void MainController::selectPort(int index)
{
    m_state.selectedPort = index;
    if (index >= 0)
        m_state.connectEnabled = true;
    publish();
}

void MainController::clearPortList()
{
    m_state.portLines.clear();
    m_state.selectedPort = -1;
    m_state.connectEnabled = false;
    publish();
}

void MainController::addPortLine(const QString &line)
{
    // Only the scan or the user selects a line, never the list by itself.
    m_state.portLines << line;
    publish();
}

void MainController::selectPortLine(int index)
{
    selectPort(index);
}

void MainController::connectDevice()
{
    const Running running(*this);
    m_state.busy = true;
    m_state.connectEnabled = false;
    publish();
    ConnectFlow flow(m_session, m_reports->status);
    const ConnectResult result = flow.identifyOnLine(m_state.selectedPort);
    // A rejected frame shows its serial number too.
    if (result.outcome == ConnectResult::Outcome::Connected || result.outcome == ConnectResult::Outcome::Rejected)
        m_state.serialLine = QStringLiteral("SERIENNUMMER: ") + result.identity.serialNumber;
    if (result.outcome == ConnectResult::Outcome::Connected)
        showConnected(result.identity);
    publish();
    // The device frame shows while the maker's server is asked.
    if (result.outcome == ConnectResult::Outcome::Connected && flow.newerFirmwareKnown(result.identity))
        m_blinkTimer->start();
    m_state.connectEnabled = true;
    m_state.busy = false;
    publish();
}

void MainController::showConnected(const DeviceIdentity &identity)
{
    m_state.connection = MainWindowState::Connection::Device;
    m_state.connectionFrameVisible = false;
    m_state.deviceFrameVisible = true;
    m_state.firmwareLine = QStringLiteral("FIRMWARE V") + identity.firmwareVersion;
    m_state.hardwareLine = QStringLiteral("HARDWAREVERSION: V") + identity.hardwareRevision;
    m_state.uploadEnabled = true;
    m_state.tunnelEnabled = true;
    m_state.terminalEnabled = true;
}

void MainController::disconnectDevice()
{
    SerialPort &devicePort = m_session.devicePort;
    devicePort.setInputMode(SerialInputMode::RawBytes);
    m_state.connection = MainWindowState::Connection::None;
    m_state.deviceFrameVisible = false;
    m_state.connectionFrameVisible = true;
    m_reports->status.setStatus(QStringLiteral("READY"));
    stopUpdateBlink();
    if (devicePort.isOpen())
        devicePort.close();
    publish();
}

void MainController::stopUpdateBlink()
{
    m_blinkTimer->stop();
    m_state.updateLabelVisible = false;
}

void MainController::startEndingTimers()
{
    // After 4 s the caption is "Konfiguration" again and the event list goes;
    // meanwhile the caption counts down.
    m_restoreTimer->start();
    m_countdownTimer->start();
}

void MainController::countdownTick()
{
    const int value = m_session.fields.Label3.toInt() - 1;
    m_session.fields.Label3 = QString::number(value);
    m_state.deviceFrameCaption = QStringLiteral("Warten ... (%1)").arg(value);
    if (value == 1) {
        m_session.fields.Label3 = QStringLiteral("4");
        m_countdownTimer->stop();
    }
    publish();
}

void MainController::updateFirmware()
{
    const Running running(*this);
    ++m_state.eventListClears;
    m_state.firmwareUpdateEnabled = false;
    publish();
    FirmwareUpdate update(m_session, operationReports());
    const FirmwareUpdate::Offer offer = update.search();
    if (!offer.stopped) {
        if (offer.released) {
            m_state.deviceFrameCaption = QStringLiteral("Firmware-Update");
            publish();
        }
        const FirmwareUpdate::Result result =
            update.install(comNumberOfLine(m_session.List3, m_state.selectedPort), offer);
        if (result.flashed()) {
            // The device starts its new firmware: connect anew, to a fresh port list.
            m_countdownTimer->start();
            disconnectDevice();
            runStartup();
        }
    }
    update.finish();
    startEndingTimers();
    m_state.firmwareUpdateEnabled = true;
    publish();
}

void MainController::uploadConfiguration()
{
    const Running running(*this);
    ++m_state.eventListClears;
    m_state.deviceFrameCaption = QStringLiteral("Konfiguration auf Controller laden");
    m_state.uploadEnabled = false;
    publish();
    const ConfigUpload::Result result = ConfigUpload(m_session, operationReports()).runOnLine(m_state.selectedPort);
    m_state.uploadEnabled = true;
    if (result.ending != ConfigUpload::Ending::Cancelled)
        startEndingTimers();
    publish();
}

void MainController::recover()
{
    const Running running(*this);
    if (!Recovery(m_session, m_reports->questions).run())
        return;
    // Over the connection frame, which stays behind it.
    m_state.connection = MainWindowState::Connection::Recovery;
    m_state.firmwareLine = QStringLiteral("RECOVERY");
    m_state.deviceFrameVisible = true;
    m_state.tunnelEnabled = false;
    m_state.terminalEnabled = true;
    m_state.uploadEnabled = true;
    publish();
}

std::optional<QString> MainController::catalogueKey()
{
    const Running running(*this);
    const SecretResult key = m_secrets.catalogueKey();
    if (!key.ok) {
        m_reports->questions.showMessage(QStringLiteral("ZEL-KORVA KONFIGURATION"), key.errorText);
        return std::nullopt;
    }
    return key.value;
}

void MainController::setDeviceFrameEnabled(bool enabled)
{
    m_state.deviceFrameEnabled = enabled;
    publish();
}

void MainController::openTerminal()
{
    const Running running(*this);
    m_state.windowWidth = mainwindowsize::kTerminalWidth;
    m_state.terminalOpen = true;
    publish();
    m_service->terminal().open();
}

void MainController::closeTerminal()
{
    m_state.windowWidth = mainwindowsize::kTerminalClosedWidth;
    m_state.terminalOpen = false;
    publish();
    m_service->terminal().close();
}

void MainController::startRemote()
{
    const Running running(*this);
    m_service->remote().start();
}

void MainController::sendTerminalReport()
{
    const Running running(*this);
    // The mail holds the window until the server has answered.
    m_state.busy = true;
    publish();
    m_service->sendTerminalReport();
    m_state.busy = false;
    publish();
}

QString MainController::identityTooltip() const
{
    return ::identityTooltip(m_session.fields.fwupdateser, m_session.fields.btversion).value_or(QString());
}

void MainController::Add_Item(const QString &text)
{
    m_reports->log.Add_Item(text);
}

void MainController::showList()
{
    m_state.eventListVisible = true;
    ++m_state.eventListRaises;
    publish();
}

void MainController::setWindowEnabled(bool enabled)
{
    m_state.windowEnabled = enabled;
    publish();
}

void MainController::closeMainWindow()
{
    Q_EMIT closeRequested();
}

void MainController::setRemoteEnabled(bool enabled)
{
    m_state.remoteEnabled = enabled;
    publish();
}
