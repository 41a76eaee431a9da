/*
 * Runs the tunnel relay without a window: an object of plain values stands in for the controls,
 * and the relay's calls on it are both its log output and its way of answering. The order is
 * fixed: get a connect ID, query, connect, then an event loop until the socket ends or a stop is
 * requested. After the query and after the connect, the state of one button tells whether to go
 * on.
 */
#include "cli/cli_commands.h"

#include "core/session.h"
#include "platform/stoprequest.h"
#include "tunnel/tunnelrelay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

namespace {

// The tunnel window's controls as plain values; every log line goes to
// standard output as one line.
class PrintedTunnelControls : public TunnelControls {
public:
    PrintedTunnelControls(QTextStream &out, QString connectId, int com)
        : m_out(out)
        , m_connectId(std::move(connectId))
        , m_com(com)
    {
    }

    QString connectId() const override { return m_connectId; }
    QString host() const override { return m_host; }
    void setHost(const QString &host) override { m_host = host; }
    QString tcpPort() const override { return m_tcpPort; }
    void setTcpPort(const QString &port) override { m_tcpPort = port; }
    int comPort() const override { return m_com; }
    bool loopback() const override { return m_loopback; }
    void setLoopback(bool on) override { m_loopback = on; }
    void setConnectEnabled(bool enabled) override { m_connectEnabled = enabled; }
    void setDisconnectEnabled(bool enabled) override { m_disconnectEnabled = enabled; }
    // Flushed line by line, so a reader of the output sees the log while the tunnel is still
    // running.
    void appendLog(const QString &text) override { m_out << text << Qt::endl; }
    void showLogEnd() override {}
    void setStateLine(const QString &) override {}
    void lightTxLamp() override {}
    void lightRxLamp() override {}
    void pumpOnce() override { QCoreApplication::processEvents(); }

    // The command reads these two as the results of query() and connectRelay(). Both start false,
    // so a step that enables nothing counts as failed.
    bool connectEnabled() const { return m_connectEnabled; }
    bool disconnectEnabled() const { return m_disconnectEnabled; }

private:
    QTextStream &m_out;
    QString m_connectId;
    int m_com;
    QString m_host;
    QString m_tcpPort = QStringLiteral("1500");
    bool m_loopback = false;
    bool m_connectEnabled = false;
    bool m_disconnectEnabled = false;
};

} // namespace

int runTunnelCommand(Session &session, int com, const std::optional<QString> &connectId, bool loopback,
                     QTextStream &out, QTextStream &err)
{
    // A given ID skips the connect. Without one the connect has to succeed first, since the ID is
    // then taken from the session's `fwupdateser`; its failure has already been told on `err`.
    if (!connectId && !connectForCommand(session, com, out, err))
        return kExitFailed;
    PrintedTunnelControls controls(out, connectId.value_or(session.fields.fwupdateser), com);
    TunnelRelay relay(session, controls);

    relay.query();
    if (!controls.connectEnabled())
        return kExitFailed;
    // Set after the query, so nothing the query does to this control can undo the option.
    if (loopback)
        controls.setLoopback(true);
    relay.connectRelay();
    if (!controls.disconnectEnabled())
        return kExitFailed;

    QEventLoop loop;
    int code = kExitOk;
    StopRequest stop;
    // A requested stop leaves `code` as it is, so ending a working tunnel this way returns 0.
    QObject::connect(&stop, &StopRequest::requested, &loop, [&] {
        relay.disconnectRelay();
        loop.exit();
    });
    QObject::connect(&relay, &TunnelRelay::socketEnded, &loop, [&](int state, const QString &errorText) {
        // Only the error state turns the exit code to 1; a socket that ends in another state
        // leaves it at 0.
        if (state == int(SocketState::Error)) {
            code = kExitFailed;
            if (!errorText.isEmpty())
                err << errorText << Qt::endl;
        }
        // The tick that saw it runs "DISCONNECT" before the loop ends.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    // Installed once the handlers are connected, so a request finds the loop's handler in place.
    stop.install();
    loop.exec();
    return code;
}
