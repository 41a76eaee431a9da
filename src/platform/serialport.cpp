#include "platform/serialport.h"

#include "platform/comportnames.h"
#include "platform/platformlog.h"
#include "platform/serialwait.h"

#include <QFileInfo>
#include <QThread>

namespace {

// A poll that starts this long after the last one's scheduled end begins a
// new schedule instead of making up time that was not spent polling.
constexpr qint64 kScheduleGapNs = 1000000;

// Longest wait for the OS to take queued bytes, per round.
constexpr int kWriteWaitMs = 50;

} // namespace

QString serialErrorText(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
        return {};
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("Der COM-Port existiert nicht.");
    case QSerialPort::PermissionError:
        return QStringLiteral("Der COM-Port ist belegt oder der Zugriff wurde verweigert.");
    case QSerialPort::OpenError:
        return QStringLiteral("Der COM-Port ist bereits geöffnet.");
    case QSerialPort::WriteError:
        return QStringLiteral("Senden an den COM-Port fehlgeschlagen.");
    case QSerialPort::ReadError:
        return QStringLiteral("Lesen vom COM-Port fehlgeschlagen.");
    case QSerialPort::ResourceError:
        return QStringLiteral("Der COM-Port ist nicht mehr verfügbar (Gerät getrennt?).");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("Der COM-Port unterstützt diese Einstellung nicht.");
    case QSerialPort::TimeoutError:
        return QStringLiteral("Zeitüberschreitung am COM-Port.");
    case QSerialPort::NotOpenError:
        return QStringLiteral("Der COM-Port ist nicht geöffnet.");
    case QSerialPort::UnknownError:
        break;
    }
    return QStringLiteral("Unbekannter Fehler am COM-Port.");
}

SerialPort::SerialPort(SerialPortOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.pollMicroseconds < 1)
        m_options.pollMicroseconds = 1;
    tightenSleepAccuracy();
    m_pollClock.start();
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPort::noteError);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialPort::received);
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setPortNumber(int com)
{
    m_com = com;
}

QString SerialPort::deviceName() const
{
    return comDeviceName(m_com, m_options.comPortDirectory);
}

void SerialPort::setBaudRate(qint32 baud)
{
    m_baud = baud;
}

void SerialPort::setReceiveBufferSize(int bytes)
{
    m_receiveBufferSize = bytes;
}

void SerialPort::setRts(bool on)
{
    m_rts = on;
    if (m_port.isOpen())
        m_port.setRequestToSend(on);
}

bool SerialPort::open()
{
    m_openError = SerialOpenError::None;
    m_errorText.clear();
    m_lost = false;
    if (m_port.isOpen())
        return true;

    QString name = deviceName();
    if (name.isEmpty()) {
        m_openError = SerialOpenError::NotFound;
        m_errorText = serialErrorText(QSerialPort::DeviceNotFoundError);
        return false;
    }
    // Open a link's target, so that the port's lock is named after the real
    // device and two links to different devices never share one.
    const QFileInfo link(name);
    if (link.isSymLink() && !link.canonicalFilePath().isEmpty())
        name = link.canonicalFilePath();

    m_port.setPortName(name);
    m_port.setBaudRate(m_baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(m_receiveBufferSize);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port.error();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            m_openError = SerialOpenError::NotFound;
            break;
        case QSerialPort::PermissionError:
            m_openError = mayOpenDevice(name) ? SerialOpenError::Busy : SerialOpenError::PermissionDenied;
            break;
        default:
            m_openError = SerialOpenError::Other;
            break;
        }
        m_errorText = serialErrorText(error);
        qCDebug(lcPlatform) << "open" << name << "failed:" << m_port.errorString();
        m_port.clearError();
        return false;
    }
    m_port.setRequestToSend(m_rts);
    return true;
}

void SerialPort::close()
{
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

bool SerialPort::isOpen() const
{
    return m_port.isOpen();
}

void SerialPort::noteError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    if (error == QSerialPort::ResourceError && !m_lost) {
        m_lost = true;
        qCWarning(lcPlatform) << "serial device lost:" << m_port.portName();
    }
    if (m_port.isOpen())
        m_errorText = serialErrorText(error);
}

void SerialPort::pullArrivedBytes()
{
    // QSerialPort sees bytes only once they are pulled from the OS; with no
    // event loop running, this is the only way they get in.
    m_port.waitForReadyRead(0);
}

int SerialPort::bytesWaiting()
{
    if (!m_port.isOpen())
        return 0;
    const qint64 pollNs = qint64(m_options.pollMicroseconds) * 1000;
    const qint64 now = m_pollClock.nsecsElapsed();
    if (m_pollDeadlineNs < now - kScheduleGapNs)
        m_pollDeadlineNs = now;
    m_pollDeadlineNs += pollNs;

    const qint64 before = m_port.bytesAvailable();
    if (!m_lost && waitForSerialInput(m_port.handle(), m_pollDeadlineNs - now))
        pullArrivedBytes();
    const qint64 after = m_port.bytesAvailable();
    if (after != before) {
        // New bytes end the poll at once and restart the schedule from here.
        m_pollDeadlineNs = m_pollClock.nsecsElapsed();
    } else {
        // Input that brought nothing (a full buffer, a hang-up) must not make
        // the poll shorter than its time.
        sleepNanoseconds(m_pollDeadlineNs - m_pollClock.nsecsElapsed());
    }
    return static_cast<int>(after);
}

QByteArray SerialPort::read(qint64 maxBytes)
{
    if (!m_port.isOpen())
        return {};
    if (!m_lost && waitForSerialInput(m_port.handle(), 0))
        pullArrivedBytes();
    return maxBytes < 0 ? m_port.readAll() : m_port.read(maxBytes);
}

void SerialPort::write(const QByteArray &bytes)
{
    if (!m_port.isOpen())
        return;
    m_port.write(bytes);
    // Hand the bytes to the OS now: the callers poll without an event loop,
    // and a request still in QSerialPort's buffer would reach the device only
    // with the next one. A zero wait does not always write, so wait for
    // writability until the buffer is empty or the port stops taking bytes.
    while (m_port.bytesToWrite() > 0 && m_port.waitForBytesWritten(kWriteWaitMs)) {
    }
    QThread::yieldCurrentThread();
}
