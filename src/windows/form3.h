#pragma once

#include "tunnel/tunnelrelay.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTimer;
class TunnelLamp;
struct Session;

// The tunnel window "CAN-BUS TUNNEL": the controls of a TunnelRelay, which
// does the work. Its controls carry their fixed object names.
//
// Log lines that come within one turn of the event loop join the log in one
// insertion, so a flood of frames does not stall the window.
//
// `closed` is called once when the window closes. The session belongs to
// the caller and outlives the window; closing the window ends a running
// connection and releases the port and CAN_LOG.txt.
class Form3 : public QWidget, public TunnelControls {
    Q_OBJECT
public:
    Form3(Session &session, std::function<void()> closed, QWidget *parent = nullptr);
    ~Form3() override;

    // Shows the window with `connectId` and the port `com` as the only
    // entry of the port list, then runs "QUERY".
    void open(const QString &connectId, int com);

    TunnelRelay &relay() { return m_relay; }

    // TunnelControls
    QString connectId() const override;
    QString host() const override;
    void setHost(const QString &host) override;
    QString tcpPort() const override;
    void setTcpPort(const QString &port) override;
    int comPort() const override;
    bool loopback() const override;
    void setLoopback(bool on) override;
    void setConnectEnabled(bool enabled) override;
    void setDisconnectEnabled(bool enabled) override;
    void appendLog(const QString &text) override;
    void showLogEnd() override;
    void setStateLine(const QString &text) override;
    void lightTxLamp() override;
    void lightRxLamp() override;
    void pumpOnce() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void flushLog();

    std::function<void()> m_closed;
    bool m_closedReported = false;

    QLineEdit *m_connectId = nullptr;
    QPushButton *m_queryButton = nullptr;      // Command4
    QLineEdit *m_host = nullptr;
    QLineEdit *m_tcpPort = nullptr;
    QComboBox *m_portList = nullptr;           // Comboport
    QCheckBox *m_loopback = nullptr;           // loopbacktest
    QPushButton *m_connectButton = nullptr;    // Command1
    QPushButton *m_disconnectButton = nullptr; // Command3
    QTextEdit *m_log = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_lastStatus = nullptr;            // laststatus
    TunnelLamp *m_txLamp = nullptr;            // tx1
    QLabel *m_txLabel = nullptr;               // tx2
    TunnelLamp *m_rxLamp = nullptr;            // rx1
    QLabel *m_rxLabel = nullptr;               // rx2
    QTimer *m_txTimer = nullptr;               // TXTIMER
    QTimer *m_rxTimer = nullptr;               // rxtimer
    QTimer *m_logTimer = nullptr;
    QString m_pendingLog;
    bool m_scrollPending = false;

    // Last: it reports to the controls above until it goes.
    TunnelRelay m_relay;
};
