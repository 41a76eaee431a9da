/*
 * Routes incoming bytes through one inbox to the active protocol and sends the protocols' output
 * on, through a pacer if a baud rate is set. Protocols act back by signals, which can move the
 * line or unplug the device in the middle of a delivery, so the holder and m_gone are checked
 * again between steps. The noise flood runs on its own timer and bypasses both protocols and
 * pacer.
 */
#include "device.h"

#include <utility>

namespace devicesim {

namespace {

// After a stall (a suspended process, a loaded machine) the flood resumes
// at its rate instead of making up for the whole gap at once.
constexpr qint64 kLongestFloodBurst = 4096;

} // namespace

Device::Device(bool flood, int wireBaud, QObject *parent)
    : QObject(parent)
    , m_flood(flood)
{
    if (wireBaud > 0) {
        m_pacer = std::make_unique<LinePacer>(wireBaud);
        connect(m_pacer.get(), &LinePacer::released, this, [this](const QByteArray &bytes) {
            if (!m_gone)
                Q_EMIT sendRequested(bytes, SendMode::Reliable);
        });
    }
    m_floodTimer.setInterval(1);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floodTimer, &QTimer::timeout, this, &Device::sendNoise);
}

void Device::addProtocol(std::unique_ptr<Protocol> protocol)
{
    Protocol *added = protocol.get();
    connect(added, &Protocol::sendRequested, this, &Device::send);
    connect(added, &Protocol::noted, this, &Device::noted);
    connect(added, &Protocol::vanishRequested, this, &Device::vanish);
    connect(added, &Protocol::lineReleased, this, [this, added](const QByteArray &unheard) {
        // A release counts only from the current holder; a late one from another protocol must not
        // take the line away.
        if (m_active != added || m_gone)
            return;
        m_active = m_protocols.front().get();
        m_active->lineGained();
        m_inbox.prepend(unheard);
        // A release from a protocol's own timer must not re-enter it.
        if (!m_delivering && !m_inbox.isEmpty())
            QMetaObject::invokeMethod(this, &Device::deliverInbox, Qt::QueuedConnection);
    });
    connect(added, &Protocol::lineClaimed, this, [this, added] {
        if (m_active != added && !m_gone)
            giveLineTo(added);
    });
    if (!m_active)
        m_active = added;
    m_protocols.push_back(std::move(protocol));
}

void Device::start()
{
    if (m_gone)
        return;
    if (m_flood) {
        m_floodClock.start();
        m_floodBytes = 0;
        m_floodTimer.start();
    }
    if (m_active)
        m_active->lineGained();
}

void Device::lineDrained()
{
    if (m_gone || (m_pacer && !m_pacer->isIdle()))
        return;
    for (const auto &protocol : m_protocols)
        protocol->lineDrained();
}

void Device::clientOpened()
{
    if (m_gone)
        return;
    for (const auto &protocol : m_protocols)
        protocol->clientOpened();
}

void Device::receive(const QByteArray &bytes)
{
    m_inbox.append(bytes);
    deliverInbox();
}

void Device::deliverInbox()
{
    if (m_delivering)
        return;
    m_delivering = true;
    // The inbox is emptied before the call, so bytes put back or received during a delivery wait
    // for the next round, which looks up the holder afresh.
    while (!m_inbox.isEmpty() && !m_gone && m_active)
        deliver(std::exchange(m_inbox, {}));
    m_delivering = false;
}

void Device::deliver(const QByteArray &bytes)
{
    Protocol *first = m_protocols.front().get();
    if (m_active != first) {
        m_active->receive(bytes);
        return;
    }
    // If byte 3 of 5 takes the line, the first protocol hears bytes 0 to 2, and bytes 3 and 4 go
    // back to the inbox for the new holder.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        for (const auto &protocol : m_protocols) {
            if (protocol.get() == first || !protocol->takesLineOn(quint8(bytes[i])))
                continue;
            if (i > 0)
                first->receive(bytes.left(i));
            if (m_gone)
                return;
            giveLineTo(protocol.get());
            m_inbox.prepend(bytes.mid(i));
            return;
        }
    }
    first->receive(bytes);
}

void Device::giveLineTo(Protocol *protocol)
{
    if (!protocol->sharesLine())
        m_active->lineLost();
    // Set before lineGained(), because a release made inside that call is ignored unless the
    // protocol already is the holder.
    m_active = protocol;
    protocol->lineGained();
}

void Device::send(const QByteArray &bytes, SendMode mode)
{
    if (m_gone)
        return;
    // Paced bytes still queue behind what the pacer holds, to keep their order.
    if (m_pacer && (mode != SendMode::PacedBySender || !m_pacer->isIdle()))
        m_pacer->send(bytes);
    else
        Q_EMIT sendRequested(bytes, mode == SendMode::DropWhenFull ? mode : SendMode::Reliable);
}

void Device::vanish()
{
    if (m_gone)
        return;
    // The flag also makes a repeated call return early, so vanishRequested goes out once.
    m_gone = true;
    m_floodTimer.stop();
    if (m_pacer)
        m_pacer->stop();
    m_inbox.clear();
    Q_EMIT vanishRequested();
}

void Device::sendNoise()
{
    // The amount due follows the clock, not the number of ticks, so late ticks catch up. After a
    // 100 ms stall 6400 bytes are owed: 4096 are sent and the other 2304 are written off.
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
