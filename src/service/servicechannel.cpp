#include "service/servicechannel.h"

ServiceChannel::ServiceChannel(Session &session, TerminalScreen &screen, RemoteServiceView &view,
                               TcpClientOptions socketOptions)
    : m_serviceSocket(socketOptions)
    , m_mail(session)
    , m_terminal(session, screen, m_serviceSocket, m_mail)
    , m_remote(session, m_terminal, m_serviceSocket, m_mail, view)
{
}
