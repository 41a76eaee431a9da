#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>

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
    // Longest time one poll of `bytesWaiting()` waits for new bytes.
    int pollMicroseconds = 2;
};

enum class SerialInputMode { RawBytes, Text };

// One serial port of the tool, addressed by COM number.
//
// The line is 921600 baud, 8 data bits, no parity, 1 stop bit unless set
// otherwise while closed. Settings made while the port is closed take effect
// at the next open. Opening a missing or busy port fails with an error;
// closing a closed port does nothing.
//
// The device exchanges poll this port in counted loops: `bytesWaiting()` is
// one poll. It returns as soon as new bytes have arrived, and otherwise after
// the poll time, so that a number of polls stands for a clock time. The count
// only grows until `read()` takes the bytes.
class SerialPort : public QObject {
    Q_OBJECT
public:
    explicit SerialPort(SerialPortOptions options, QObject *parent = nullptr);
    ~SerialPort() override;

    void setPortNumber(int com);
    int portNumber() const { return m_com; }
    // The platform's name of the selected COM number; empty when it has none.
    QString deviceName() const;

    void setBaudRate(qint32 baud);
    void setReceiveBufferSize(int bytes);
    // Thresholds of the receive and send notifications. Reads here never depend
    // on them; they are kept for the ports that raise receive events.
    void setReceiveThreshold(int bytes) { m_receiveThreshold = bytes; }
    int receiveThreshold() const { return m_receiveThreshold; }
    void setSendThreshold(int bytes) { m_sendThreshold = bytes; }
    void setRts(bool on);
    // Bytes pass unchanged in both modes: text on a port is one character per byte.
    void setInputMode(SerialInputMode mode) { m_inputMode = mode; }
    SerialInputMode inputMode() const { return m_inputMode; }

    bool open();
    void close();
    bool isOpen() const;
    SerialOpenError openError() const { return m_openError; }
    // The last failure as a sentence for the user; empty after success.
    QString errorText() const { return m_errorText; }
    // True once the device went away under an open port (unplugged, or the
    // other end of a pseudo-terminal closed).
    bool lost() const { return m_lost; }

    // One poll: how many received bytes wait to be read.
    int bytesWaiting();
    // Removes and returns what has arrived, at most `maxBytes` (all when < 0);
    // possibly nothing. Does not wait.
    QByteArray read(qint64 maxBytes = -1);
    // Queues the bytes for sending; does not wait for the transmission.
    void write(const QByteArray &bytes);

Q_SIGNALS:
    // Bytes have arrived while the event loop runs.
    void received();

private:
    void pullArrivedBytes();
    void noteError(QSerialPort::SerialPortError error);
    bool waitForInput(int microseconds);

    SerialPortOptions m_options;
    QSerialPort m_port;
    int m_com = 0;
    qint32 m_baud = 921600;
    int m_receiveBufferSize = 1500;
    int m_receiveThreshold = 1;
    int m_sendThreshold = 1;
    bool m_rts = true;
    SerialInputMode m_inputMode = SerialInputMode::RawBytes;
    SerialOpenError m_openError = SerialOpenError::None;
    QString m_errorText;
    bool m_lost = false;
    // Polls keep to a running schedule: one that overslept is made up by the
    // next ones, so a count of polls stays a clock time.
    QElapsedTimer m_pollClock;
    qint64 m_pollDeadlineNs = 0;
};

// The user's sentence for a QSerialPort error.
QString serialErrorText(QSerialPort::SerialPortError error);
