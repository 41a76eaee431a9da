#pragma once

#include "platform/serialline.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <map>

// A serial line that runs on a script instead of a clock, so that the counted
// waits of the device exchanges can be asserted as exact counts. Time is the
// number of polls made so far; bytes arrive when that number reaches the
// poll they were scheduled for, and are then seen by that poll.
class ScriptedLine : public SerialLine {
public:
    struct Write {
        qint64 afterPolls;   // polls made before the write
        QByteArray bytes;
    };

    // `bytes` arrive at poll number `poll` (1 is the first poll).
    void arriveAt(qint64 poll, const QByteArray &bytes);
    // `bytes` arrive `polls` polls after the current one.
    void arriveIn(qint64 polls, const QByteArray &bytes) { arriveAt(m_polls + polls, bytes); }
    // Called on every write, so that a scripted device can answer.
    void setResponder(std::function<void(ScriptedLine &line, const QByteArray &written)> responder)
    {
        m_responder = std::move(responder);
    }
    // The line is lost from poll number `poll` on.
    void loseAt(qint64 poll) { m_lostAt = poll; }

    qint64 polls() const { return m_polls; }
    const QList<Write> &writes() const { return m_writes; }
    // All written bytes in order.
    QByteArray written() const;
    int waitingNow() const { return int(m_waiting.size()); }

    int bytesWaiting() override;
    std::optional<quint8> takeByte() override;
    QByteArray takeWaiting() override;
    void writeThrough(const QByteArray &bytes) override;
    bool lost() const override { return m_lostAt > 0 && m_polls >= m_lostAt; }

private:
    void poll();
    void deliverDue();

    qint64 m_polls = 0;
    qint64 m_lostAt = 0;
    std::multimap<qint64, QByteArray> m_scheduled;
    QByteArray m_waiting;
    QList<Write> m_writes;
    std::function<void(ScriptedLine &, const QByteArray &)> m_responder;
};
