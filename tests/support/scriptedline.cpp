/*
 * Plays scheduled bytes against a poll counter: bytesWaiting() and takeByte() advance it by one
 * before they look, while takeWaiting() and writeThrough() leave it as it is.
 */
#include "scriptedline.h"

void ScriptedLine::arriveAt(qint64 poll, const QByteArray &bytes)
{
    m_scheduled.emplace(poll, bytes);
}

QByteArray ScriptedLine::written() const
{
    QByteArray all;
    for (const Write &write : m_writes)
        all += write.bytes;
    return all;
}

void ScriptedLine::deliverDue()
{
    while (!m_scheduled.empty() && m_scheduled.begin()->first <= m_polls) {
        // Bytes due at or after the loss are dropped, yet still erased so the loop ends.
        if (!lost())
            m_waiting += m_scheduled.begin()->second;
        m_scheduled.erase(m_scheduled.begin());
    }
}

void ScriptedLine::poll()
{
    ++m_polls;
    deliverDue();
}

int ScriptedLine::bytesWaiting()
{
    poll();
    return int(m_waiting.size());
}

std::optional<quint8> ScriptedLine::takeByte()
{
    poll();
    if (m_waiting.isEmpty())
        return std::nullopt;
    const quint8 byte = quint8(m_waiting.at(0));
    m_waiting.remove(0, 1);
    return byte;
}

QByteArray ScriptedLine::takeWaiting()
{
    // Picks up bytes scheduled for a poll already reached, as by arriveIn(0).
    deliverDue();
    QByteArray all;
    all.swap(m_waiting);
    return all;
}

void ScriptedLine::writeThrough(const QByteArray &bytes)
{
    // Recorded first, so a write made by the responder lands after this one.
    m_writes << Write{m_polls, bytes};
    if (m_responder)
        m_responder(*this, bytes);
}
