#pragma once

#include "platform/serialline.h"
#include "platform/serialstream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <optional>

// How a port's open failed, as far as its callers care.
enum class SerialOpenError {
    None,
    NotFound,          // no device of that name
    PermissionDenied,  // the device exists but this user may not open it
    Busy,              // another program has it
    Other,
};

struct SerialPortOptions {
    // When set, COM n is `<dir>/com<n>` and no other port exists.
    QString comPortDirectory;
    // Longest time one poll waits for new bytes.
    int pollMicroseconds = 2;
};

// Whether a port can run at `baudRate`: from 50 to 4,000,000 baud, the span
// of the standard line speeds, where serial drivers find a divisor. Settings
// outside it would either fail at open or run the line at another speed.
bool isSupportedBaudRate(qint32 baudRate);

// One serial port of the tool, addressed by COM number.
//
// Settings made while the port is closed take effect at the next open.
// Opening a missing or busy port fails with an error; closing a closed port
// does nothing.
//
// Two kinds of users share it. The device exchanges poll it in counted loops
// through `SerialLine`, without an event loop. Event-driven users (terminal,
// tunnel) read with `read(maxBytes)` when `serialEvent(DataReceived)` fires, and
// send with `queueWrite()`, which never blocks the window. Their receive
// events pass through the handler gate: while another handler waits in a
// local event loop, they come after it.
//
// Flow control for relays: while `holdReceiving(true)` no DataReceived is
// raised, the receive buffer fills and the port takes nothing more from the
// system, so the device meets its own overrun; releasing raises the event
// for what waits. `bytesToSend()` with `bytesSent` tells how far the line
// is behind with what `queueWrite()` queued.
//
// Errors: `open()` returns false and `openError()` says which kind of failure
// it was; `errorText()` is the user's sentence for that kind and
// `errorDetail()` the operating system's own text, for logs and the command
// line.
class SerialPort : public SerialStream, public SerialLine {
    Q_OBJECT
public:
    explicit SerialPort(SerialPortOptions options, QObject *parent = nullptr);
    ~SerialPort() override;

    void setPortNumber(int com) override;
    int portNumber() const override { return m_com; }
    // The platform's name of the selected COM number; empty when it has none.
    QString deviceName() const;

    void setLineSettings(const LineSettings &settings) override { m_lineSettings = settings; }
    LineSettings lineSettings() const override { return m_lineSettings; }
    void setReceiveBufferSize(int bytes) override { m_receiveBufferSize = bytes; }
    void setTransmitBufferSize(int bytes) override { m_transmitBufferSize = bytes; }
    // `serialEvent(DataReceived)` fires while at least this many bytes wait; 0 turns
    // the event off. Reads never depend on it.
    void setReceiveThreshold(int bytes) override { m_receiveThreshold = bytes; }
    int receiveThreshold() const { return m_receiveThreshold; }
    // Kept for the ports' configuration; writes here never wait on it.
    void setSendThreshold(int bytes) { m_sendThreshold = bytes; }
    void setRts(bool on);
    // Bytes pass unchanged in both modes: text on a port is one character per byte.
    void setInputMode(SerialInputMode mode) override { m_inputMode = mode; }
    SerialInputMode inputMode() const { return m_inputMode; }

    bool open() override;
    void close() override;
    bool isOpen() const override;
    SerialOpenError openError() const { return m_openError; }
    QString errorText() const override { return m_errorText; }
    QString errorDetail() const override { return m_errorDetail; }

    // SerialLine: the counted polls of the device exchanges.
    int bytesWaiting() override;
    std::optional<quint8> takeByte() override;
    QByteArray takeWaiting() override { return read(); }
    void writeThrough(const QByteArray &bytes) override;
    void writeAhead(const QByteArray &bytes) override;
    bool lost() const override { return m_lost; }

    // Removes and returns what has arrived, at most `maxBytes` (all when < 0);
    // possibly nothing. Does not wait.
    QByteArray read(qint64 maxBytes = -1) override;
    // Queues the bytes and returns at once; the event loop sends them.
    void queueWrite(const QByteArray &bytes) override;
    // Bytes queued and not yet taken by the system.
    qint64 bytesToSend() const override;

    void holdReceiving(bool hold) override;
    bool receivingHeld() const override { return m_receivingHeld; }

private:
    // Notes why the open failed; returns false for the caller to return.
    bool failOpen(SerialOpenError error, const QString &detail);
    // Waits until new bytes arrive or the poll time has passed.
    void pollForInput();
    void pullArrivedBytes();
    void noteError(QSerialPort::SerialPortError error);
    void announceThroughGate();
    void announceReceived();
    void noteBytesWritten();

    SerialPortOptions m_options;
    QSerialPort m_port;
    QByteArray m_heldBack;  // from writeAhead, for the next write
    int m_com = 0;
    LineSettings m_lineSettings;
    int m_receiveBufferSize = 1500;
    int m_transmitBufferSize = 512;
    int m_receiveThreshold = 1;
    int m_sendThreshold = 1;
    bool m_rts = true;
    SerialInputMode m_inputMode = SerialInputMode::RawBytes;
    SerialOpenError m_openError = SerialOpenError::None;
    QString m_errorText;
    QString m_errorDetail;
    bool m_lost = false;
    bool m_overflowReported = false;
    bool m_transmitFullReported = false;
    bool m_announcing = false;
    bool m_receivingHeld = false;
    // Polls keep to a running schedule: one that overslept is made up by the
    // next ones, so a count of polls stays a clock time.
    QElapsedTimer m_pollClock;
    qint64 m_pollDeadlineNs = 0;
};

// The user's sentence for a kind of open failure; empty for None.
QString serialOpenErrorText(SerialOpenError error);
