/*
 * Builds one service channel, taking socket, port and web client from `links` where given, else
 * its own socket and the session's port and web client.
 */
#include "service/servicechannel.h"

#include "core/session.h"

ServiceChannel::ServiceChannel(Session &session, TerminalScreen &screen, RemoteServiceView &view,
                               TcpClientOptions socketOptions, FlowLinks links)
    : m_ownSocket(links.socket ? nullptr : std::make_unique<TcpClient>(socketOptions))
    , m_serviceSocket(links.socket ? *links.socket : *m_ownSocket)
    , m_mail(session)
    , m_terminal(session, links.port ? *links.port : session.terminalPort, screen, m_serviceSocket, m_mail)
    , m_remote(session, links.web ? *links.web : session.web, m_terminal, m_serviceSocket, m_mail, view)
{
}
