#include "device.h"

#include "identityframe.h"

namespace devicesim {

namespace {

// After a stall (a suspended process, a loaded machine) the flood resumes
// at its rate instead of making up for the whole gap at once.
constexpr qint64 kLongestFloodBurst = 4096;

QString hexDump(const QByteArray &bytes, qsizetype limit)
{
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' ').toUpper());
    if (bytes.size() > limit)
        text += QStringLiteral(" ...");
    return text;
}

} // namespace

Device::Device(QByteArray identityFrame, int frameDelayMs, Faults faults, QObject *parent)
    : QObject(parent)
    , m_frame(std::move(identityFrame))
    , m_frameDelayMs(frameDelayMs)
    , m_faults(faults)
{
    if (m_faults.badChecksum && m_frame.size() > identityframe::kChecksumOffset)
        m_frame[identityframe::kChecksumOffset] = char(quint8(m_frame[identityframe::kChecksumOffset]) + 1);
    m_frame.append(QByteArray(m_faults.extra, kNoiseByte));

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &Device::sendFrame);

    m_floodTimer.setInterval(1);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floodTimer, &QTimer::timeout, this, &Device::sendNoise);
}

void Device::start()
{
    if (m_faults.flood && !m_gone) {
        m_floodClock.start();
        m_floodBytes = 0;
        m_floodTimer.start();
    }
}

void Device::receive(const QByteArray &bytes)
{
    QByteArray otherBytes;
    const auto noteOtherBytes = [&] {
        if (otherBytes.isEmpty())
            return;
        Q_EMIT noted(QStringLiteral("rx %1 other byte(s): %2").arg(otherBytes.size()).arg(hexDump(otherBytes, 32)));
        otherBytes.clear();
    };
    for (qsizetype i = 0; i < bytes.size() && !m_gone; ++i) {
        if (quint8(bytes[i]) != kIdentityRequest) {
            otherBytes.append(bytes[i]);
            continue;
        }
        noteOtherBytes();
        handleRequest();
    }
    if (!m_gone)
        noteOtherBytes();
}

void Device::handleRequest()
{
    ++m_requests;
    const QString request = QStringLiteral("rx request #%1").arg(m_requests);
    if (m_faults.vanishAfter > 0 && m_requests >= m_faults.vanishAfter) {
        Q_EMIT noted(request + QStringLiteral(": vanishing"));
        m_gone = true;
        m_frameTimer.stop();
        m_floodTimer.stop();
        Q_EMIT vanishRequested();
        return;
    }
    if (m_faults.silent || m_faults.flood) {
        Q_EMIT noted(request + (m_faults.silent ? QStringLiteral(": ignored (silent)") : QStringLiteral(": ignored (flood)")));
        return;
    }
    if (m_requests <= m_faults.echoAfter) {
        Q_EMIT noted(request + QStringLiteral(": ignored (echo-after %1)").arg(m_faults.echoAfter));
        return;
    }

    const bool cancelled = m_frameTimer.isActive();
    m_frameTimer.stop();
    Q_EMIT noted(request + (cancelled ? QStringLiteral(": pending frame cancelled") : QString()));
    ++m_answered;
    const QByteArray echo(1, char(kIdentityRequest));
    if (m_answered <= m_faults.glued) {
        sendReply(echo + m_frame, QStringLiteral("echo and frame glued"));
        return;
    }
    sendReply(echo, QStringLiteral("echo"));
    m_frameTimer.start(m_frameDelayMs);
}

void Device::sendFrame()
{
    sendReply(m_frame, QStringLiteral("frame"));
}

void Device::sendReply(const QByteArray &bytes, const QString &what)
{
    Q_EMIT noted(QStringLiteral("tx %1, %2 byte(s)").arg(what).arg(bytes.size()));
    Q_EMIT sendRequested(bytes, SendMode::Reliable);
}

void Device::sendNoise()
{
    const qint64 due = m_floodClock.elapsed() * kFloodBytesPerMs;
    qint64 owed = due - m_floodBytes;
    if (owed > kLongestFloodBurst) {
        m_floodBytes = due - kLongestFloodBurst;
        owed = kLongestFloodBurst;
    }
    if (owed <= 0)
        return;
    m_floodBytes += owed;
    Q_EMIT sendRequested(QByteArray(owed, kNoiseByte), SendMode::DropWhenFull);
}

} // namespace devicesim
