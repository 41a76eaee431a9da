#pragma once

#include "platform/flowlinks.h"
#include "platform/tcpclient.h"
#include "service/remoteservice.h"
#include "service/reportmail.h"
#include "service/terminal.h"

#include <memory>

class RemoteServiceView;
class TerminalScreen;
struct Session;

// The service channel of one main window, or of one terminal on the command
// line: the service socket, the report mail, the terminal and the remote
// service, wired to each other. The terminal's port is the session's
// terminal port unless `links` names another. Session, screen and view
// belong to the caller and outlive it.
class ServiceChannel {
public:
    ServiceChannel(Session &session, TerminalScreen &screen, RemoteServiceView &view,
                   TcpClientOptions socketOptions = {}, FlowLinks links = {});
    ServiceChannel(const ServiceChannel &) = delete;
    ServiceChannel &operator=(const ServiceChannel &) = delete;

    Terminal &terminal() { return m_terminal; }
    RemoteService &remote() { return m_remote; }
    // The socket to the service server; the window knows it as `Winsock1`.
    ByteConnection &serviceSocket() { return m_serviceSocket; }

    // The report mails of "BERICHT SENDEN" and "SENDEEPROM".
    ReportMail &mail() { return m_mail; }

    // "BERICHT SENDEN".
    TerminalReportResult sendTerminalReport() { return m_mail.sendTerminalReport(m_terminal); }

private:
    std::unique_ptr<TcpClient> m_ownSocket;
    ByteConnection &m_serviceSocket;
    ReportMail m_mail;
    Terminal m_terminal;
    RemoteService m_remote;
};
