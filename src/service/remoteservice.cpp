/*
 * Links the terminal to a service server through one socket. start() fetches the device's
 * connection data, points the socket at it and starts a timer; each tick compares the socket's
 * state with `laststatus` and writes a changed state into the terminal. Chunks that arrive are
 * either answered here or relayed to the device. The terminal's flow depends on the socket, so it
 * is updated after the socket is closed, after a change of state and after each chunk.
 */
#include "service/remoteservice.h"

#include "core/session.h"
#include "core/settings.h"
#include "platform/handlergate.h"
#include "platform/byteconnection.h"
#include "platform/webclient.h"
#include "service/remoteconnectiondata.h"
#include "service/reportmail.h"
#include "service/servicelog.h"
#include "service/servicereports.h"
#include "service/terminal.h"

namespace {

constexpr int kStateTimerMs = 50;
const QString kLineStart = QStringLiteral("\r\n");
const QByteArray kSendEepromCommand = "SENDEEPROM";
const QByteArray kGetEepromCommand = "GETEEPROM";
const QByteArray kSendEepromAnswer = "++SEND DEVICE EEPROM TO SERVER...";
const QByteArray kGetEepromAnswer = "++DOWNLOAD DEVICE EEPROM...";

} // namespace

RemoteService::RemoteService(Session &session, WebClient &web, Terminal &terminal, ByteConnection &serviceSocket,
                             const ReportMail &mail, RemoteServiceView &view, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_web(web)
    , m_terminal(terminal)
    , m_serviceSocket(serviceSocket)
    , m_mail(mail)
    , m_view(view)
{
    // The timer is only prepared here; until start() sets it going, no socket state is reported.
    m_stateTimer.setObjectName(QStringLiteral("Timer4"));
    m_stateTimer.setInterval(kStateTimerMs);
    connect(&m_stateTimer, &QTimer::timeout, this, handlergate::gated(this, [this] { reportSocketState(); }));
    connect(&m_serviceSocket, &ByteConnection::dataArrived, this, &RemoteService::takeServerData);
}

void RemoteService::start()
{
    // The fetch below runs a local event loop. `Timer4` waits for its end,
    // so the lines of one "REMOTE" stay together and the socket, closed only
    // to be connected again, is not reported closed in between.
    const bool watching = m_stateTimer.isActive();
    m_stateTimer.stop();
    m_serviceSocket.close();
    m_terminal.flow().update();
    const QUrl url = remoteconnectiondata::fileUrl(m_session.settings.UpdateServerHost, m_session.settings.HttpPort,
                                                   m_session.fields.fwupdateser);
    const WebTextResult reply = m_web.fetchText(url);
    // Stays empty both when the fetch fails and when the reply does not parse. The terminal shows
    // the same line for both; only a failed fetch is logged here.
    std::optional<remoteconnectiondata::RemoteConnectionData> data;
    if (reply.ok)
        data = remoteconnectiondata::parseRemoteConnectionData(reply.body);
    else
        qCWarning(lcService) << "connection data" << url.toDisplayString() << "not fetched:" << reply.errorText;

    if (data) {
        m_terminal.append(kLineStart + QStringLiteral("++CONNECTIONDATA FOUND!") + kLineStart
                          + QStringLiteral("++BAUDRATE: ") + data->baudRate);
        m_serviceSocket.setRemoteHost(data->host);
        m_serviceSocket.setRemotePort(data->port);
        m_serviceSocket.close();
        m_serviceSocket.connectToRemote();
        m_terminal.append(kLineStart + QStringLiteral("++TRY TO CONNECT TO SERVER..."));
        // The button stays off while the attempt runs. reportSocketState() turns it on again when
        // the connection ends, so the timer must be started along with this.
        m_view.setRemoteEnabled(false);
        m_stateTimer.start();
    } else {
        // Without a host the fetch has nowhere to go, so the terminal names the missing setting
        // before the general message.
        if (m_session.settings.UpdateServerHost.isEmpty())
            m_terminal.append(kLineStart + missingSettingText(QStringLiteral("UpdateServerHost")));
        m_terminal.append(kLineStart + QStringLiteral("++NO CONNECTIONDATA FOUND!"));
        m_view.setRemoteEnabled(true);
        // A failed attempt starts no watch of its own: the timer goes on only if it ran before
        // this call.
        if (watching)
            m_stateTimer.start();
    }
    m_terminal.moveCaretToEnd();
}

void RemoteService::reportSocketState()
{
    // `laststatus` holds the number as text. Comparing it first gives one terminal line for each
    // change seen, not one for every tick.
    const int state = m_serviceSocket.stateNumber();
    if (QString::number(state) == m_session.fields.laststatus)
        return;
    m_terminal.append(kLineStart + socketStateText(state));
    const auto socketState = static_cast<SocketState>(state);
    // These three states end a connection, so "REMOTE" may be pressed again. In the others the
    // button stays as it is.
    if (socketState == SocketState::Closed || socketState == SocketState::PeerClosing || socketState == SocketState::Error)
        m_view.setRemoteEnabled(true);
    m_session.fields.laststatus = QString::number(m_serviceSocket.stateNumber());
    // A socket no longer connected holds the device's output back no more.
    m_terminal.flow().update();
    m_terminal.moveCaretToEnd();
}

RemoteCommand remoteCommand(const QByteArray &chunk)
{
    // Only the beginning is compared, so "SENDEEPROM" followed by a carriage return still counts.
    // What follows a command in the same chunk is not relayed.
    if (chunk.startsWith(kSendEepromCommand))
        return RemoteCommand::SendEeprom;
    if (chunk.startsWith(kGetEepromCommand))
        return RemoteCommand::GetEeprom;
    return RemoteCommand::Device;
}

void RemoteService::takeServerData(const QByteArray &chunk)
{
    switch (remoteCommand(chunk)) {
    case RemoteCommand::SendEeprom:
        // The acknowledgement goes whether the mail went or not.
        m_mail.sendEepromMail();
        m_terminal.append(kLineStart + QString::fromLatin1(kSendEepromAnswer));
        m_serviceSocket.send(kSendEepromAnswer + '\r');
        break;
    case RemoteCommand::GetEeprom:
        m_terminal.append(kLineStart + QString::fromLatin1(kGetEepromAnswer));
        m_serviceSocket.send(kGetEepromAnswer + '\r');
        break;
    case RemoteCommand::Device:
        m_terminal.relayToDevice(chunk);
        break;
    }
    // An answer queued for a server that does not read holds its next chunks.
    m_terminal.flow().update();
}
