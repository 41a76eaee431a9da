#pragma once

#include "platform/tcpclient.h"
#include "service/remoteservice.h"
#include "service/reportmail.h"
#include "service/terminal.h"

class RemoteServiceView;
class TerminalScreen;
struct Session;

// The service channel of one main window, or of one terminal on the command
// line: the service socket, the report mail, the terminal and the remote
// service, wired to each other. Session, screen and view belong to the
// caller and outlive it.
class ServiceChannel {
public:
    ServiceChannel(Session &session, TerminalScreen &screen, RemoteServiceView &view,
                   TcpClientOptions socketOptions = {});
    ServiceChannel(const ServiceChannel &) = delete;
    ServiceChannel &operator=(const ServiceChannel &) = delete;

    Terminal &terminal() { return m_terminal; }
    RemoteService &remote() { return m_remote; }
    // The socket to the service server; the window knows it as `Winsock1`.
    TcpClient &serviceSocket() { return m_serviceSocket; }

    // The report mails of "BERICHT SENDEN" and "SENDEEPROM".
    ReportMail &mail() { return m_mail; }

    // "BERICHT SENDEN".
    TerminalReportResult sendTerminalReport() { return m_mail.sendTerminalReport(m_terminal); }

private:
    TcpClient m_serviceSocket;
    ReportMail m_mail;
    Terminal m_terminal;
    RemoteService m_remote;
};
