#pragma once

#include "faults.h"
#include "protocol.h"

#include <QByteArray>
#include <QTimer>

#include <vector>

namespace devicesim {

// The identity exchange. On every request byte the device starts over: what
// is left of an earlier answer is cancelled, the request byte is echoed at
// once and the identity frame follows after the frame delay, in one write or
// in pieces. Any other byte is ignored.
class IdentityProtocol : public Protocol {
    Q_OBJECT
public:
    static constexpr quint8 kRequest = 0xC8;

    // `frame` is the identity frame as an intact device sends it; the faults
    // shape every answer made from it. Of the faults, `flood` only means
    // "never answer" here: the flood itself is the line's business.
    IdentityProtocol(QByteArray frame, int frameDelayMs, Faults faults, QObject *parent = nullptr);

    void receive(const QByteArray &bytes) override;
    // What is left of an answer is cancelled: another protocol talks now.
    void lineLost() override;

    // Answers from now on carry `frame`, shaped by the same faults.
    void setFrame(QByteArray frame);

    int requestsReceived() const { return m_requests; }
    // True while some of the frame is still to come.
    bool framePending() const { return m_pieceTimer.isActive(); }

Q_SIGNALS:
    // The last write of an answer's frame (truncated, with the extra bytes)
    // has been asked for.
    void frameSent();

private:
    void handleRequest();
    void scheduleNextPiece(int delayMs);
    void sendNextPiece();
    QString pieceName(std::size_t index) const;
    void sendReply(const QByteArray &bytes, const QString &what);

    // The frame exactly as it goes out, write by write; empty when nothing of
    // it is ever sent.
    std::vector<QByteArray> m_pieces;
    std::size_t m_nextPiece = 0;
    int m_frameDelayMs;
    Faults m_faults;
    int m_requests = 0;
    int m_answered = 0;
    bool m_gone = false;
    QTimer m_pieceTimer;
};

} // namespace devicesim
