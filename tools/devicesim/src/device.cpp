#include "device.h"

namespace devicesim {

namespace {

// After a stall (a suspended process, a loaded machine) the flood resumes
// at its rate instead of making up for the whole gap at once.
constexpr qint64 kLongestFloodBurst = 4096;

} // namespace

Device::Device(bool flood, QObject *parent)
    : QObject(parent)
    , m_flood(flood)
{
    m_floodTimer.setInterval(1);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floodTimer, &QTimer::timeout, this, &Device::sendNoise);
}

void Device::addProtocol(std::unique_ptr<Protocol> protocol)
{
    Protocol *added = protocol.get();
    connect(added, &Protocol::sendRequested, this, [this](const QByteArray &bytes, SendMode mode) {
        if (!m_gone)
            Q_EMIT sendRequested(bytes, mode);
    });
    connect(added, &Protocol::noted, this, &Device::noted);
    connect(added, &Protocol::vanishRequested, this, &Device::vanish);
    if (!m_active)
        m_active = added;
    m_protocols.push_back(std::move(protocol));
}

void Device::start()
{
    if (m_flood && !m_gone) {
        m_floodClock.start();
        m_floodBytes = 0;
        m_floodTimer.start();
    }
}

void Device::receive(const QByteArray &bytes)
{
    if (!m_gone && m_active)
        m_active->receive(bytes);
}

void Device::vanish()
{
    if (m_gone)
        return;
    m_gone = true;
    m_floodTimer.stop();
    Q_EMIT vanishRequested();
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
