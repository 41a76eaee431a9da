/*
 * Runs the tunnel between a device on a serial port and a relay server on a TCP socket. query()
 * loads connection data into the controls, from which connectRelay() takes host and port numbers.
 * Then portEvent() carries frames to the server and chunkArrived() carries chunks to the device,
 * with m_flow told after both. A timer writes out the log, reports changes of the socket's state
 * and ends the tunnel when the server closes or an error occurs.
 */
#include "tunnel/tunnelrelay.h"

#include "core/session.h"
#include "core/settings.h"
#include "platform/handlergate.h"
#include "platform/serialport.h"
#include "platform/tcpclient.h"
#include "platform/webclient.h"
#include "core/connectiondata.h"
#include "tunnel/tunnelcodec.h"

#include <QFile>

using namespace tunnelcodec;

namespace {

// Also the pace at which buffered log lines go to the file.
constexpr int kStateTimerMs = 100;
constexpr int kTunnelBufferBytes = 10240;
// The tunnel port's speed until connection data name one.
const QString kInitialLineSettings = QStringLiteral("38400,n,8,1");

const QString kConnectionClosed = QStringLiteral("++TCP/IP-CONNECTION CLOSED!");

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

TunnelRelay::TunnelRelay(Session &session, TunnelControls &controls, QObject *parent)
    : TunnelRelay(session, controls, FlowLinks{}, parent)
{
}

// A port or socket is created only where no link is given; linked ones stay the caller's and must
// outlive the relay. The own objects have to be declared before the references that may point to
// them, because members are initialised in the order of declaration.
TunnelRelay::TunnelRelay(Session &session, TunnelControls &controls, FlowLinks links, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_controls(controls)
    , m_ownPort(links.port ? nullptr : std::make_unique<SerialPort>(serialPortOptions(session.settings)))
    , m_ownSocket(links.socket ? nullptr : std::make_unique<TcpClient>())
    , m_web(links.web ? *links.web : session.web)
    , m_port(links.port ? *links.port : *m_ownPort)
    , m_socket(links.socket ? *links.socket : *m_ownSocket)
    , m_flow(m_port, m_socket)
    , m_canLog(session.programFile(QStringLiteral("CAN_LOG.txt")))
{
    // Dereferenced without a check, so kInitialLineSettings must stay a text that fromText()
    // accepts.
    m_port.setLineSettings(*LineSettings::fromText(kInitialLineSettings));
    m_port.setReceiveBufferSize(kTunnelBufferBytes);
    m_port.setTransmitBufferSize(kTunnelBufferBytes);
    // One event per frame, and every read takes one frame.
    m_port.setReceiveThreshold(kFrameSize);
    m_port.setInputMode(SerialInputMode::Text);
    connect(&m_port, &SerialStream::serialEvent, this, &TunnelRelay::portEvent);
    connect(&m_socket, &ByteConnection::dataArrived, this, &TunnelRelay::chunkArrived);
    connect(&m_socket, &ByteConnection::peerClosed, this, &TunnelRelay::peerClosed);
    connect(&m_flow, &RelayFlow::deviceFellBehind, this,
            [this] { m_controls.appendLog(QString::fromLatin1(kDeviceBehindLine)); });

    m_stateTimer.setObjectName(QStringLiteral("Timer1"));
    m_stateTimer.setInterval(kStateTimerMs);
    connect(&m_stateTimer, &QTimer::timeout, this, handlergate::gated(this, [this] { reportSocketState(); }));
    // Runs for the relay's whole life, so state changes are reported without a tunnel too.
    m_stateTimer.start();
}

TunnelRelay::~TunnelRelay()
{
    m_socket.close();
    m_port.close();
    m_canLog.close();
}

void TunnelRelay::query()
{
    const QString connectId = m_controls.connectId();
    // Checked before anything is closed: an ID of 7 characters leaves a running tunnel up.
    if (connectId.size() < 8) {
        m_controls.appendLog(QStringLiteral("++CONNECT-ID TO SHORT"));
        m_controls.setConnectEnabled(false);
        return;
    }
    // Runs even when no tunnel is up, so the closing line appears with each query that gets this
    // far.
    disconnectRelay();
    m_controls.pumpOnce();

    if (m_session.settings.UpdateServerHost.isEmpty()) {
        m_controls.appendLog(missingSettingText(QStringLiteral("UpdateServerHost")));
        noConnectionData();
        return;
    }
    const QUrl url = connectiondata::fileUrl(m_session.settings.UpdateServerHost, m_session.settings.HttpPort, connectId);
    const QString localFile = m_session.programFile(QStringLiteral("connectid.sys"));
    if (!m_web.downloadToFile(url, localFile).ok) {
        noConnectionData();
        return;
    }
    QFile file(localFile);
    // Stays empty if the file cannot be opened; the parser then decides what that means.
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    file.close();
    // Nothing of the file stays on disk.
    QFile::remove(localFile);
    applyConnectionData(content);
}

void TunnelRelay::noConnectionData()
{
    m_controls.appendLog(QStringLiteral("++NO CONNECTIONDATA FOUND!"));
    // Takes back the enabling that disconnectRelay() did earlier in query().
    m_controls.setConnectEnabled(false);
}

void TunnelRelay::applyConnectionData(const QByteArray &text)
{
    const connectiondata::TunnelConnectionDataResult parsed = connectiondata::parseTunnelConnectionData(text);
    // Without usable data two lines appear, the parser's reason and the general one. A problem
    // that comes along with data is only logged, at the end.
    if (!parsed.data) {
        m_controls.appendLog(parsed.problem);
        noConnectionData();
        return;
    }
    const connectiondata::TunnelConnectionData &data = *parsed.data;
    m_controls.appendLog(QStringLiteral("++CONNECTIONDATA FOUND!"));
    m_controls.appendLog(QStringLiteral("++BAUDRATE: ") + data.baudRate);
    m_controls.setConnectEnabled(true);
    m_controls.setHost(data.host);
    m_controls.setTcpPort(data.tcpPort);
    // In query() the port is closed by now, so these settings serve the next connectRelay().
    m_port.setLineSettings(data.lineSettings);
    if (data.loopback)
        m_controls.setLoopback(*data.loopback);
    if (!parsed.problem.isEmpty())
        m_controls.appendLog(parsed.problem);
}

void TunnelRelay::connectRelay()
{
    // Closed before the port number is checked, so a wrong number also ends an earlier connection.
    m_socket.close();
    const QString portText = m_controls.tcpPort();
    const std::optional<quint16> tcpPort = connectiondata::portNumber(portText);
    if (!tcpPort) {
        m_controls.appendLog(connectiondata::noPortNumberLine(portText));
        return;
    }
    m_socket.setRemoteHost(m_controls.host().trimmed());
    m_socket.setRemotePort(*tcpPort);
    m_socket.connectToRemote();

    // A port left open is closed first, so that it is opened anew under the number chosen now.
    m_port.close();
    m_port.setPortNumber(m_controls.comPort());
    if (!m_port.open()) {
        // Relaying without the device would only look like a working tunnel.
        m_socket.close();
        m_controls.appendLog(QStringLiteral("++COMPORT %1: %2").arg(m_controls.comPort()).arg(m_port.errorText()));
        return;
    }
    // Reached only with the serial port open; the earlier returns leave the buttons and the log
    // file untouched.
    m_flow.restart();
    m_controls.setConnectEnabled(false);
    m_controls.setDisconnectEnabled(true);

    // Has to come before writeLine(), which drops lines while the log is closed.
    m_canLog.open();
    m_controls.appendLog(QStringLiteral("++TRY TO CONNECT TO SERVER..."));
    m_canLog.writeLine("++TRY TO CONNECT TO SERVER...");
    // Tells at once if the log file could not be opened; a failed write shows only after a flush.
    tellLogProblem();
}

void TunnelRelay::disconnectRelay()
{
    m_socket.close();
    m_port.close();
    m_controls.setDisconnectEnabled(false);
    m_controls.setConnectEnabled(true);
    m_controls.appendLog(kConnectionClosed);
    // Closing writes out the waiting lines and can fail, so the problem is asked for afterwards.
    m_canLog.close();
    tellLogProblem();
}

// Leaves the socket and the log file alone; reportSocketState() ends them through
// disconnectRelay() once it sees the state PeerClosing.
void TunnelRelay::peerClosed()
{
    m_controls.setConnectEnabled(true);
    m_port.close();
    m_controls.setDisconnectEnabled(false);
}

void TunnelRelay::reportSocketState()
{
    m_canLog.flush();
    tellLogProblem();
    const int state = m_socket.stateNumber();
    // Compares the states at two ticks, so one that comes and goes in between is not reported.
    if (state != m_laststatus) {
        const QString text = socketStateText(state);
        m_controls.setStateLine(QStringLiteral("Status: ") + text);
        m_controls.appendLog(text);
        m_canLog.writeLine(text.toLatin1());
        if (state == int(SocketState::Closed)) {
            // Also writes out the state line just added.
            m_canLog.close();
        } else if (state == int(SocketState::PeerClosing) || state == int(SocketState::Error)) {
            // Emitted before disconnectRelay() closes the socket, while its error text still
            // belongs to this end.
            Q_EMIT socketEnded(state, m_socket.errorText());
            disconnectRelay();
        }
        tellLogProblem();
        m_flow.update();
    }
    // Read again rather than copied from `state`: disconnectRelay() may have changed it above, and
    // the state it left then counts as already reported.
    m_laststatus = m_socket.stateNumber();
}

void TunnelRelay::portEvent(SerialEvent event)
{
    switch (event) {
    case SerialEvent::DataReceived:
        frameArrived();
        break;
    case SerialEvent::ReceiveOverflow:
        logBoth(QStringLiteral("RECEIVE-BUFFER OVERUN"));
        break;
    case SerialEvent::TransmitBufferFull:
        logBoth(QStringLiteral("TRANSMIT-BUFFER OVERUN"));
        break;
    }
    m_controls.showLogEnd();
}

void TunnelRelay::frameArrived()
{
    m_controls.lightTxLamp();
    // May give fewer than 17 bytes; classifyFrame() then reads the missing ones as 0.
    const QByteArray frame = m_port.read(kFrameSize);
    switch (classifyFrame(frame)) {
    case FrameKind::DataFrame:
        // A whole frame goes out as 18 bytes, "CAN" and 15 payload bytes, while the log file gets
        // all 17 frame bytes. Without a connection the frame is logged and shown in hex, not kept
        // for later.
        if (m_socket.state() == SocketState::Connected) {
            m_socket.send(relayMessage(framePayload(frame)));
            m_canLog.writeLine("TX TO SERVER:", frame);
            m_flow.update();
        } else {
            m_canLog.writeLine("NO TX:", frame);
            m_controls.appendLog(StrToHex(framePayload(frame), QLatin1Char(' ')));
        }
        break;
    case FrameKind::ChecksumErrorReport:
        logBoth(QStringLiteral("CKS-ERROR"));
        break;
    case FrameKind::TransmitErrorReport: {
        // Shown in decimal: a byte 0x1F reads "31".
        const QString code = QString::number(transmitErrorCode(frame));
        m_controls.appendLog(QStringLiteral("CAN TX-ERROR CLIENT: ") + code);
        m_canLog.writeLine("CAN TX-ERROR" + code.toLatin1());
        break;
    }
    case FrameKind::CommandError:
        m_controls.appendLog(QStringLiteral("COMMAND-ERROR: ") + latin1(frame));
        m_canLog.writeLine("COMMAND-ERROR:", frame);
        break;
    case FrameKind::Ignored:
        break;
    }
}

void TunnelRelay::chunkArrived(const QByteArray &chunk)
{
    const QList<QByteArray> pieces = splitRelayChunk(chunk);
    // One write for the whole chunk, so the device gets a single start byte before all the pieces.
    m_port.queueWrite(deviceInput(pieces));
    // Read once, so all pieces of a chunk are treated alike. Loopback sends them back in addition
    // to passing them to the device.
    const bool loopback = m_controls.loopback();
    for (const QByteArray &piece : pieces) {
        m_canLog.writeLine("RX FROM SERVER:", piece);
        if (loopback)
            m_socket.send(loopbackMessage(piece));
    }
    // Called once, after both the port and the socket have got their bytes.
    m_flow.update();
    m_controls.lightRxLamp();
}

void TunnelRelay::logBoth(const QString &text)
{
    m_controls.appendLog(text);
    // Dropped while the log file is closed; the line above shows the text in either case.
    m_canLog.writeLine(text.toLatin1());
}

void TunnelRelay::tellLogProblem()
{
    // takeProblem() empties what it returns, so repeated calls from the timer tell a failure once.
    if (const QString problem = m_canLog.takeProblem(); !problem.isEmpty())
        m_controls.appendLog(problem);
}
