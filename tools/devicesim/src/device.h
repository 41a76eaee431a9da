#pragma once

#include "faults.h"
#include "sendmode.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace devicesim {

// The device's behaviour on the line, free of any port: bytes come in through
// `receive` and leave as `sendRequested`, so it can be driven synchronously.
//
// On every identity request byte the device starts over: a frame still
// waiting is cancelled, the request byte is echoed at once and the identity
// frame follows after the frame delay.
class Device : public QObject {
    Q_OBJECT
public:
    static constexpr quint8 kIdentityRequest = 0xC8;
    // Filler for --extra and --flood; anything but a request byte.
    static constexpr char kNoiseByte = 0x55;
    // About 64 bytes per millisecond, as a wide-open line would carry.
    static constexpr int kFloodBytesPerMs = 64;

    Device(QByteArray identityFrame, int frameDelayMs, Faults faults, QObject *parent = nullptr);

    // The port is up: starts what the device does unasked (the flood).
    void start();
    void receive(const QByteArray &bytes);

    int requestsReceived() const { return m_requests; }
    bool framePending() const { return m_frameTimer.isActive(); }

Q_SIGNALS:
    void sendRequested(const QByteArray &bytes, devicesim::SendMode mode);
    // The device is unplugged: nothing more may reach the line.
    void vanishRequested();
    // One line for the debug log.
    void noted(const QString &line);

private:
    void handleRequest();
    void sendFrame();
    void sendNoise();
    void sendReply(const QByteArray &bytes, const QString &what);

    QByteArray m_frame; // with any extra bytes already appended
    int m_frameDelayMs;
    Faults m_faults;
    int m_requests = 0;
    int m_answered = 0;
    bool m_gone = false;
    QTimer m_frameTimer;
    QTimer m_floodTimer;
    QElapsedTimer m_floodClock;
    qint64 m_floodBytes = 0;
};

} // namespace devicesim
