#pragma once

#include "platform/byteconnection.h"
#include "platform/flowlinks.h"
#include "platform/relayflow.h"
#include "platform/serialstream.h"
#include "tunnel/canlog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class SerialPort;
class TcpClient;
class WebClient;
struct Session;

// What the tunnel window holds and shows, as the relay reads and changes it.
// The window implements it with its controls; the command line with plain
// values printed to standard output.
class TunnelControls {
public:
    virtual ~TunnelControls() = default;

    virtual QString connectId() const = 0;
    virtual QString host() const = 0;
    virtual void setHost(const QString &host) = 0;
    virtual QString tcpPort() const = 0;
    virtual void setTcpPort(const QString &port) = 0;
    // The selected entry of the port list; 0 when there is none.
    virtual int comPort() const = 0;
    virtual bool loopback() const = 0;
    virtual void setLoopback(bool on) = 0;
    virtual void setConnectEnabled(bool enabled) = 0;
    virtual void setDisconnectEnabled(bool enabled) = 0;

    // Adds CR LF and `text` to the end of the window log.
    virtual void appendLog(const QString &text) = 0;
    // Brings the newest log line into view.
    virtual void showLogEnd() = 0;
    // The status line under the log.
    virtual void setStateLine(const QString &text) = 0;
    virtual void lightTxLamp() = 0;
    virtual void lightRxLamp() = 0;
    // Lets pending window events run once.
    virtual void pumpOnce() = 0;
};

// The CAN-bus tunnel: relays `TunnelFrame`s from the tunnel port to the
// relay server as relay messages, and what the relay server sends to the
// device, and writes CAN_LOG.txt while a connection is up. "QUERY",
// "CONNECT!" and "DISCONNECT" are its three public steps; the state timer
// (`Timer1`, 100 ms) runs from construction and reports each change of the
// socket's state once.
//
// Left out of its links, the tunnel port is one of the relay's own.
// Going away the relay closes the tunnel port, the socket and the log file,
// so a later relay can open them again.
//
// Its handlers (the state timer, the port's and the socket's events) pass
// through the handler gate, so none runs while another handler of the tool
// waits in a local event loop. What is queued for the device and for the
// server is bounded (RelayFlow); the first time in a connection that the
// device falls behind, the window log says kDeviceBehindLine.
class TunnelRelay : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kDeviceBehindLine = "++DEVICE TOO SLOW - SERVER DATA HELD BACK!";

    TunnelRelay(Session &session, TunnelControls &controls, QObject *parent = nullptr);
    TunnelRelay(Session &session, TunnelControls &controls, FlowLinks links, QObject *parent = nullptr);
    ~TunnelRelay() override;

    // "QUERY": fetches the connection data named by the connect ID.
    void query();
    // "CONNECT!"
    void connectRelay();
    // "DISCONNECT"
    void disconnectRelay();
    // One tick of the state timer.
    void reportSocketState();

    // The socket state number seen at the last tick; 100 before the first.
    int lastStatus() const { return m_laststatus; }
    SerialStream &port() { return m_port; }
    ByteConnection &socket() { return m_socket; }
    QTimer &stateTimer() { return m_stateTimer; }
    const RelayFlow &flow() const { return m_flow; }

Q_SIGNALS:
    // The tick saw the peer close (8) or an error (9) and is about to run
    // "DISCONNECT"; `errorText` says why for 9.
    void socketEnded(int state, const QString &errorText);

private:
    void portEvent(SerialEvent event);
    void frameArrived();
    void chunkArrived(const QByteArray &chunk);
    void peerClosed();
    void applyConnectionData(const QByteArray &text);
    void noConnectionData();
    void logBoth(const QString &text);
    void tellLogProblem();

    Session &m_session;
    TunnelControls &m_controls;
    std::unique_ptr<SerialPort> m_ownPort;
    std::unique_ptr<TcpClient> m_ownSocket;
    WebClient &m_web;
    SerialStream &m_port;
    ByteConnection &m_socket;
    RelayFlow m_flow;
    CanLog m_canLog;
    QTimer m_stateTimer;
    int m_laststatus = 100;
};
