#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

// What a chunk from the service server asks for. The commands count only at
// the very start of a chunk, exactly as written; anything else, a command
// split over two chunks too, is the device's.
enum class RemoteCommand {
    SendEeprom,   // "SENDEEPROM": mail the configuration image
    GetEeprom,    // "GETEEPROM"
    Device,       // relayed to the device as it came
};
RemoteCommand remoteCommand(const QByteArray &chunk);

class ByteConnection;
class RemoteServiceView;
class ReportMail;
class Terminal;
class WebClient;
struct Session;

// "REMOTE": hands the terminal to the service server named by the
// connection data file "/CAN/R_<serial>.dat" on the update server. While the
// service socket is connected, the terminal sends the device's output to the
// server; what the server sends goes to the device, except the remote
// commands "SENDEEPROM" and "GETEEPROM" at the very start of a chunk, which
// the tool answers itself. Progress and socket states (`Timer4`, 50 ms, with
// `laststatus`) are written into the terminal text.
//
// Its handlers (`Timer4`, the server's chunks) pass through the handler
// gate: while another handler waits in a local event loop (a fetch, the
// credential store), they come after it, so a chunk behind "SENDEEPROM"
// reaches the device only once the command is acknowledged.
//
// The socket is never closed here except by the next "REMOTE"; closing the
// terminal leaves it. Session, web client, terminal, socket, mail and view
// belong to the caller and outlive it.
class RemoteService : public QObject {
    Q_OBJECT
public:
    RemoteService(Session &session, WebClient &web, Terminal &terminal, ByteConnection &serviceSocket,
                  const ReportMail &mail, RemoteServiceView &view, QObject *parent = nullptr);

    // "REMOTE": fetches the connection data (synchronously) and starts
    // connecting. A reply that is no connection data, or a fetch that fails,
    // reads "++NO CONNECTIONDATA FOUND!".
    void start();

    bool stateTimerRunning() const { return m_stateTimer.isActive(); }

private:
    void reportSocketState();
    void takeServerData(const QByteArray &chunk);

    Session &m_session;
    WebClient &m_web;
    Terminal &m_terminal;
    ByteConnection &m_serviceSocket;
    const ReportMail &m_mail;
    RemoteServiceView &m_view;
    QTimer m_stateTimer;   // Timer4
};
