#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <optional>

enum class SerialInputMode { RawBytes, Text };

// The port's events for event-driven users, numbered as the tool's logs and
// messages know them.
enum class SerialEvent {
    DataReceived = 2,          // at least the receive threshold of bytes waits
    ReceiveOverflow = 1008,    // the receive buffer is full; more input cannot enter
    TransmitBufferFull = 1010, // more is queued for sending than the send buffer holds
};

// Speed and framing of the line, as one value with a text form such as
// "921600,n,8,1" (baud, parity n/e/o/m/s, data bits 5 to 8, stop bits 1,
// 1.5 or 2).
struct LineSettings {
    qint32 baudRate = 921600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    QString toText() const;
    // Nothing when `text` is not of that form or the speed is not positive.
    static std::optional<LineSettings> fromText(const QString &text);
    bool operator==(const LineSettings &) const = default;
};

// A serial port as its event-driven users (terminal, tunnel) see it: set up
// while closed, opened by COM number, read when `serialEvent(DataReceived)`
// fires, written with `queueWrite()`, which never blocks. Settings made while
// closed take effect at the next open.
//
// Flow control for relays: while `holdReceiving(true)` no DataReceived is
// raised and nothing more is taken from the device's side; releasing raises
// the event for what waits. `bytesToSend()` with `bytesSent` tells how far
// the line is behind with what `queueWrite()` queued.
class SerialStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setPortNumber(int com) = 0;
    virtual int portNumber() const = 0;
    virtual void setLineSettings(const LineSettings &settings) = 0;
    virtual LineSettings lineSettings() const = 0;
    virtual void setReceiveBufferSize(int bytes) = 0;
    virtual void setTransmitBufferSize(int bytes) = 0;
    // `serialEvent(DataReceived)` fires while at least this many bytes wait;
    // 0 turns the event off.
    virtual void setReceiveThreshold(int bytes) = 0;
    virtual void setInputMode(SerialInputMode mode) = 0;

    // False when the port did not open; `errorText()` is then the user's
    // sentence and `errorDetail()` the system's own text.
    virtual bool open() = 0;
    // Closing a closed port does nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString errorText() const = 0;
    virtual QString errorDetail() const = 0;

    // Removes and returns what has arrived, at most `maxBytes` (all when < 0);
    // possibly nothing. Does not wait.
    virtual QByteArray read(qint64 maxBytes = -1) = 0;
    // Queues the bytes and returns at once.
    virtual void queueWrite(const QByteArray &bytes) = 0;
    // Bytes queued and not yet taken by the system.
    virtual qint64 bytesToSend() const = 0;

    virtual void holdReceiving(bool hold) = 0;
    virtual bool receivingHeld() const = 0;

Q_SIGNALS:
    void serialEvent(SerialEvent what);
    // The device went away under the open port (unplugged, or the other end
    // of a pseudo-terminal closed).
    void deviceLost();
    // The system took queued bytes; `bytesToSend()` went down.
    void bytesSent();
};
