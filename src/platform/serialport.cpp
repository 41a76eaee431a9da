#include "platform/serialport.h"

#include "platform/comportnames.h"
#include "platform/handlergate.h"
#include "platform/platformlog.h"
#include "platform/serialwait.h"

#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <utility>

namespace {

// A poll that starts this long after the last one's scheduled end begins a
// new schedule instead of making up time that was not spent polling.
constexpr qint64 kScheduleGapNs = 1000000;

constexpr qint32 kLowestBaudRate = 50;
constexpr qint32 kHighestBaudRate = 4000000;

// Longest wait for the OS to take queued bytes, per round.
constexpr int kWriteWaitMs = 50;

struct ParityLetter {
    QSerialPort::Parity parity;
    char letter;
};
constexpr ParityLetter kParityLetters[] = {
    {QSerialPort::NoParity, 'n'}, {QSerialPort::EvenParity, 'e'}, {QSerialPort::OddParity, 'o'},
    {QSerialPort::MarkParity, 'm'}, {QSerialPort::SpaceParity, 's'},
};

struct StopBitsText {
    QSerialPort::StopBits stopBits;
    const char *text;
};
constexpr StopBitsText kStopBitsTexts[] = {
    {QSerialPort::OneStop, "1"}, {QSerialPort::OneAndHalfStop, "1.5"}, {QSerialPort::TwoStop, "2"},
};

// The user's sentence for an error of an open port.
QString runtimeErrorText(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::WriteError:
        return QStringLiteral("Senden an den COM-Port fehlgeschlagen.");
    case QSerialPort::ReadError:
        return QStringLiteral("Lesen vom COM-Port fehlgeschlagen.");
    case QSerialPort::ResourceError:
        return QStringLiteral("Der COM-Port ist nicht mehr verfügbar (Gerät getrennt?).");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("Der COM-Port unterstützt diese Einstellung nicht.");
    default:
        return QStringLiteral("Fehler am COM-Port.");
    }
}

} // namespace

QString LineSettings::toText() const
{
    char parityLetter = 'n';
    for (const ParityLetter &entry : kParityLetters) {
        if (entry.parity == parity)
            parityLetter = entry.letter;
    }
    const char *stopText = "1";
    for (const StopBitsText &entry : kStopBitsTexts) {
        if (entry.stopBits == stopBits)
            stopText = entry.text;
    }
    return QStringLiteral("%1,%2,%3,%4").arg(baudRate).arg(QLatin1Char(parityLetter)).arg(int(dataBits)).arg(QLatin1String(stopText));
}

std::optional<LineSettings> LineSettings::fromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    LineSettings settings;
    bool ok = false;
    settings.baudRate = parts.at(0).trimmed().toInt(&ok);
    if (!ok || settings.baudRate <= 0)
        return std::nullopt;

    const QString parity = parts.at(1).trimmed().toLower();
    bool parityKnown = false;
    for (const ParityLetter &entry : kParityLetters) {
        if (parity == QLatin1Char(entry.letter)) {
            settings.parity = entry.parity;
            parityKnown = true;
        }
    }
    const int dataBits = parts.at(2).trimmed().toInt(&ok);
    if (!parityKnown || !ok || dataBits < 5 || dataBits > 8)
        return std::nullopt;
    settings.dataBits = static_cast<QSerialPort::DataBits>(dataBits);

    const QString stop = parts.at(3).trimmed();
    for (const StopBitsText &entry : kStopBitsTexts) {
        if (stop == QLatin1String(entry.text)) {
            settings.stopBits = entry.stopBits;
            return settings;
        }
    }
    return std::nullopt;
}

bool isSupportedBaudRate(qint32 baudRate)
{
    return baudRate >= kLowestBaudRate && baudRate <= kHighestBaudRate;
}

QString serialOpenErrorText(SerialOpenError error)
{
    switch (error) {
    case SerialOpenError::None:
        return {};
    case SerialOpenError::NotFound:
        return QStringLiteral("Der COM-Port existiert nicht.");
    case SerialOpenError::PermissionDenied:
        return QStringLiteral("Zugriff auf den COM-Port verweigert; bitte die Zugriffsrechte prüfen.");
    case SerialOpenError::Busy:
        return QStringLiteral("Der COM-Port ist belegt; bitte das Programm schließen, das ihn verwendet.");
    case SerialOpenError::Other:
        break;
    }
    return QStringLiteral("Der COM-Port lässt sich nicht öffnen.");
}

SerialPort::SerialPort(SerialPortOptions options, QObject *parent)
    : SerialStream(parent)
    , m_options(std::move(options))
{
    if (m_options.pollMicroseconds < 1)
        m_options.pollMicroseconds = 1;
    tightenSleepAccuracy();
    m_pollClock.start();
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPort::noteError);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialPort::announceThroughGate);
    connect(&m_port, &QSerialPort::bytesWritten, this, &SerialPort::noteBytesWritten);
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
    m_errorDetail.clear();
    m_lost = false;
    m_overflowReported = false;
    m_transmitFullReported = false;
    m_receivingHeld = false;
    if (m_port.isOpen())
        return true;

    QString name = deviceName();
    if (name.isEmpty())
        return failOpen(SerialOpenError::NotFound, QStringLiteral("COM %1 has no device name on this system").arg(m_com));
    // Before it finds nothing there, the serial library writes, syncs and
    // removes a lock file for the port: most of a scan's time went into the
    // ports that do not exist. Their failure reads as the library's would.
    if (const QString missing = missingDeviceText(name); !missing.isEmpty()) {
        qCDebug(lcPlatform) << "open" << name << "failed:" << missing;
        return failOpen(SerialOpenError::NotFound, missing);
    }
    // Open a link's target, so that the port's lock is named after the real
    // device and two links to different devices never share one.
    const QFileInfo link(name);
    if (link.isSymLink() && !link.canonicalFilePath().isEmpty())
        name = link.canonicalFilePath();

    m_port.setPortName(name);
    m_port.setBaudRate(m_lineSettings.baudRate);
    m_port.setDataBits(m_lineSettings.dataBits);
    m_port.setParity(m_lineSettings.parity);
    m_port.setStopBits(m_lineSettings.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(m_receiveBufferSize);
    if (!m_port.open(QIODevice::ReadWrite)) {
        SerialOpenError kind = SerialOpenError::Other;
        switch (m_port.error()) {
        case QSerialPort::DeviceNotFoundError:
            kind = SerialOpenError::NotFound;
            break;
        case QSerialPort::PermissionError:
            kind = mayOpenDevice(name) ? SerialOpenError::Busy : SerialOpenError::PermissionDenied;
            break;
        default:
            break;
        }
        const QString detail = m_port.errorString();
        qCDebug(lcPlatform) << "open" << name << "failed:" << detail;
        m_port.clearError();
        return failOpen(kind, detail);
    }
    m_port.setRequestToSend(m_rts);
    // Some USB adapters hold a lone byte back for their latency timer,
    // longer than the echo windows of the device exchanges.
    requestLowLatency(m_port.handle());
    return true;
}

bool SerialPort::failOpen(SerialOpenError error, const QString &detail)
{
    m_openError = error;
    m_errorText = serialOpenErrorText(error);
    m_errorDetail = detail;
    return false;
}

void SerialPort::close()
{
    m_heldBack.clear();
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
    if (!m_port.isOpen())
        return;  // an open failure; open() reports it
    m_errorText = runtimeErrorText(error);
    m_errorDetail = m_port.errorString();
    // A hung-up pseudo-terminal or a pulled adapter shows as a failed read
    // on some systems and as a lost resource on others.
    const bool gone = error == QSerialPort::ResourceError
                      || (error == QSerialPort::ReadError && serialLineHungUp(m_port.handle()));
    if (gone && !m_lost) {
        m_lost = true;
        m_errorText = runtimeErrorText(QSerialPort::ResourceError);
        // The flow that used the port tells the user.
        qCInfo(lcPlatform).noquote() << "serial device lost:" << m_port.portName() << m_errorDetail;
        Q_EMIT deviceLost();
    }
}

void SerialPort::announceThroughGate()
{
    static const char key = 0;
    handlergate::run(this, &key, [this] { announceReceived(); });
}

void SerialPort::announceReceived()
{
    // Handlers read inside the signal; a read that leaves the threshold still
    // waiting gets the event again, as long as each round takes something.
    if (m_announcing)
        return;
    m_announcing = true;
    const qint64 buffered = m_port.bytesAvailable();
    if (buffered >= m_receiveBufferSize && m_receiveBufferSize > 0) {
        if (!m_overflowReported) {
            m_overflowReported = true;
            Q_EMIT serialEvent(SerialEvent::ReceiveOverflow);
        }
    } else {
        m_overflowReported = false;
    }
    qint64 before = -1;
    while (m_receiveThreshold > 0 && !m_receivingHeld && m_port.isOpen() && m_port.bytesAvailable() >= m_receiveThreshold
           && m_port.bytesAvailable() != before) {
        before = m_port.bytesAvailable();
        Q_EMIT serialEvent(SerialEvent::DataReceived);
    }
    const bool wasFull = m_receiveBufferSize > 0 && buffered >= m_receiveBufferSize;
    if (wasFull && !m_receivingHeld && m_port.isOpen() && m_port.bytesAvailable() < m_receiveBufferSize) {
        // A full buffer stops the port taking from the system, and reads that
        // the buffer itself can serve do not start it again; a look past
        // the buffer's end does.
        m_port.peek(m_port.bytesAvailable() + 1);
    }
    m_announcing = false;
}

void SerialPort::noteBytesWritten()
{
    if (m_port.bytesToWrite() <= m_transmitBufferSize)
        m_transmitFullReported = false;
    Q_EMIT bytesSent();
}

qint64 SerialPort::bytesToSend() const
{
    return m_port.isOpen() ? m_port.bytesToWrite() : 0;
}

void SerialPort::holdReceiving(bool hold)
{
    if (m_receivingHeld == hold)
        return;
    m_receivingHeld = hold;
    if (!hold) {
        // A full buffer brings no readyRead of its own until it is read.
        QMetaObject::invokeMethod(this, &SerialPort::announceThroughGate, Qt::QueuedConnection);
    }
}

void SerialPort::pullArrivedBytes()
{
    // QSerialPort sees bytes only once they are pulled from the OS; with no
    // event loop running, this is the only way they get in.
    m_port.waitForReadyRead(0);
}

void SerialPort::pollForInput()
{
    const qint64 pollNs = qint64(m_options.pollMicroseconds) * 1000;
    const qint64 now = m_pollClock.nsecsElapsed();
    if (m_pollDeadlineNs < now - kScheduleGapNs)
        m_pollDeadlineNs = now;
    m_pollDeadlineNs += pollNs;

    const qint64 before = m_port.bytesAvailable();
    if (!m_lost && waitForSerialInput(m_port.handle(), m_pollDeadlineNs - now))
        pullArrivedBytes();
    if (m_port.bytesAvailable() != before) {
        // New bytes end the poll at once and restart the schedule from here.
        m_pollDeadlineNs = m_pollClock.nsecsElapsed();
    } else {
        // Input that brought nothing (a full buffer, a hang-up) must not make
        // the poll shorter than its time.
        sleepNanoseconds(m_pollDeadlineNs - m_pollClock.nsecsElapsed());
    }
}

int SerialPort::bytesWaiting()
{
    if (!m_port.isOpen())
        return 0;
    pollForInput();
    return static_cast<int>(m_port.bytesAvailable());
}

std::optional<quint8> SerialPort::takeByte()
{
    if (!m_port.isOpen())
        return std::nullopt;
    if (m_port.bytesAvailable() == 0)
        pollForInput();
    char byte = 0;
    if (m_port.bytesAvailable() > 0 && m_port.getChar(&byte))
        return static_cast<quint8>(byte);
    return std::nullopt;
}

QByteArray SerialPort::read(qint64 maxBytes)
{
    if (!m_port.isOpen())
        return {};
    // A bounded read that the bytes already taken in can fill asks the system
    // for nothing: the tunnel reads a frame at a time from a full buffer.
    const bool filled = maxBytes >= 0 && m_port.bytesAvailable() >= maxBytes;
    if (!filled && !m_lost && waitForSerialInput(m_port.handle(), 0))
        pullArrivedBytes();
    return maxBytes < 0 ? m_port.readAll() : m_port.read(maxBytes);
}

void SerialPort::writeThrough(const QByteArray &bytes)
{
    if (!m_port.isOpen())
        return;
    m_port.write(m_heldBack.isEmpty() ? bytes : std::exchange(m_heldBack, {}) + bytes);
    // Hand the bytes to the OS now: the callers poll without an event loop,
    // and a request still in QSerialPort's buffer would reach the device only
    // with the next one. A zero wait does not always write, so wait for
    // writability until the buffer is empty or the port stops taking bytes.
    while (m_port.bytesToWrite() > 0 && m_port.waitForBytesWritten(kWriteWaitMs)) {
    }
    QThread::yieldCurrentThread();
}

void SerialPort::writeAhead(const QByteArray &bytes)
{
    // Held here for the next writeThrough: a piece of its own would wake the
    // reader on the other side once for each. Not in QSerialPort's buffer,
    // which an event loop run in between (a window's yield) would write out.
    if (m_port.isOpen())
        m_heldBack += bytes;
}

void SerialPort::queueWrite(const QByteArray &bytes)
{
    if (!m_port.isOpen() || bytes.isEmpty())
        return;
    m_port.write(m_heldBack.isEmpty() ? bytes : std::exchange(m_heldBack, {}) + bytes);
    // Nothing is dropped: the bytes stay queued, and the user hears that
    // the line does not keep up.
    if (m_port.bytesToWrite() > m_transmitBufferSize && !m_transmitFullReported) {
        m_transmitFullReported = true;
        Q_EMIT serialEvent(SerialEvent::TransmitBufferFull);
    }
}
