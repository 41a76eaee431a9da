/*
 * Answers request bytes with an echo and an identity frame that was cut into writes beforehand,
 * faults included. receive() picks the requests out of the incoming bytes, and handleRequest()
 * decides whether one is answered, ignored or makes the device vanish. An answer sends the echo
 * directly, then m_pieceTimer drives sendNextPiece() until m_nextPiece reaches the end of
 * m_pieces. A new answered request, a lost line or a new frame stops that timer and rewinds
 * m_nextPiece, so at most one answer is under way.
 */
#include "identityprotocol.h"

#include "identityframe.h"

namespace devicesim {

namespace {

// The writes that carry one answer's frame. The extra bytes ride with the
// last write; a truncated frame stops dead, with nothing after it.
std::vector<QByteArray> cutIntoPieces(QByteArray frame, const Faults &faults)
{
    // Done before any cutting, while the offset still indexes the whole frame. Adding one changes
    // the byte whatever it was; 255 becomes 0.
    if (faults.badChecksum && frame.size() > identityframe::kChecksumOffset)
        frame[identityframe::kChecksumOffset] = char(quint8(frame[identityframe::kChecksumOffset]) + 1);
    if (faults.truncate)
        frame.truncate(*faults.truncate);

    // An empty frame makes the step 0, which is harmless as the loop then never runs. With 1028
    // bytes and a piece size of 500 the writes are 500, 500 and 28 bytes.
    const qsizetype pieceSize = faults.pieceSize > 0 ? faults.pieceSize : frame.size();
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < frame.size(); at += pieceSize)
        pieces.push_back(frame.mid(at, pieceSize));
    if (faults.extra > 0 && !faults.truncate) {
        if (pieces.empty())
            pieces.emplace_back();
        pieces.back().append(QByteArray(faults.extra, kNoiseByte));
    }
    return pieces;
}

} // namespace

// The pieces are cut with the parameter, not m_faults, which is declared after m_pieces and so not
// yet initialised.
IdentityProtocol::IdentityProtocol(QByteArray frame, int frameDelayMs, Faults faults, QObject *parent)
    : Protocol(parent)
    , m_pieces(cutIntoPieces(std::move(frame), faults))
    , m_frameDelayMs(frameDelayMs)
    , m_faults(faults)
{
    m_pieceTimer.setSingleShot(true);
    m_pieceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pieceTimer, &QTimer::timeout, this, &IdentityProtocol::sendNextPiece);
}

void IdentityProtocol::setFrame(QByteArray frame)
{
    // An index into the old pieces means nothing in the new ones, so an answer under way ends
    // here, without frameSent().
    m_pieces = cutIntoPieces(std::move(frame), m_faults);
    m_nextPiece = 0;
    m_pieceTimer.stop();
}

void IdentityProtocol::receive(const QByteArray &bytes)
{
    QByteArray otherBytes;
    const auto noteOtherBytes = [&] {
        if (otherBytes.isEmpty())
            return;
        Q_EMIT noted(QStringLiteral("rx %1 other byte(s): %2").arg(otherBytes.size()).arg(hexDump(otherBytes)));
        otherBytes.clear();
    };
    // m_gone is tested for each byte because handleRequest() can set it midway; the bytes after
    // that request are then ignored.
    for (qsizetype i = 0; i < bytes.size() && !m_gone; ++i) {
        if (quint8(bytes[i]) != kRequest) {
            otherBytes.append(bytes[i]);
            continue;
        }
        // Logged first, so that the log keeps the order in which the bytes arrived.
        noteOtherBytes();
        handleRequest();
    }
    if (!m_gone)
        noteOtherBytes();
}

void IdentityProtocol::lineLost()
{
    if (!m_pieceTimer.isActive())
        return;
    m_pieceTimer.stop();
    Q_EMIT noted(m_nextPiece == 0 ? QStringLiteral("line taken: pending frame cancelled")
                                  : QStringLiteral("line taken: rest of frame cancelled after %1 of %2 piece(s)").arg(m_nextPiece).arg(m_pieces.size()));
    m_nextPiece = 0;
}

void IdentityProtocol::handleRequest()
{
    ++m_requests;
    const QString request = QStringLiteral("rx request #%1").arg(m_requests);
    // With vanishAfter 3, two requests are handled as usual and the third ends the device
    // unanswered.
    if (m_faults.vanishAfter > 0 && m_requests >= m_faults.vanishAfter) {
        Q_EMIT noted(request + QStringLiteral(": vanishing"));
        m_gone = true;
        m_pieceTimer.stop();
        Q_EMIT vanishRequested();
        return;
    }
    if (m_faults.silent || m_faults.flood) {
        Q_EMIT noted(request + (m_faults.silent ? QStringLiteral(": ignored (silent)") : QStringLiteral(": ignored (flood)")));
        return;
    }
    // With echoAfter 2, requests 1 and 2 are ignored and 3 is the first answered. Ignored requests
    // do not reach m_answered, so they use up none of the glued answers.
    if (m_requests <= m_faults.echoAfter) {
        Q_EMIT noted(request + QStringLiteral(": ignored (echo-after %1)").arg(m_faults.echoAfter));
        return;
    }

    QString cancelled;
    if (m_pieceTimer.isActive()) {
        cancelled = m_nextPiece == 0 ? QStringLiteral(": pending frame cancelled")
                                     : QStringLiteral(": rest of frame cancelled after %1 of %2 piece(s)").arg(m_nextPiece).arg(m_pieces.size());
    }
    m_pieceTimer.stop();
    m_nextPiece = 0;
    Q_EMIT noted(request + cancelled);
    ++m_answered;
    const QByteArray echo(1, char(kRequest));
    if (m_answered <= m_faults.glued) {
        // Glued: no frame delay, and the echo shares the frame's first write.
        if (m_pieces.empty()) {
            sendReply(echo, QStringLiteral("echo"));
            return;
        }
        sendReply(echo + m_pieces.front(), QStringLiteral("echo and %1 glued").arg(pieceName(0)));
        m_nextPiece = 1;
        if (m_pieces.size() == 1)
            Q_EMIT frameSent();
        scheduleNextPiece(m_faults.pieceGapMs);
        return;
    }
    sendReply(echo, QStringLiteral("echo"));
    scheduleNextPiece(m_frameDelayMs);
}

void IdentityProtocol::scheduleNextPiece(int delayMs)
{
    // Not starting the timer is what ends an answer. When there are no pieces at all, the echo
    // goes out alone and frameSent() is not emitted.
    if (m_nextPiece < m_pieces.size())
        m_pieceTimer.start(delayMs);
}

void IdentityProtocol::sendNextPiece()
{
    // The index is valid because the timer is started only while a piece remains, and whatever
    // replaces the pieces stops it.
    const std::size_t index = m_nextPiece++;
    sendReply(m_pieces[index], pieceName(index));
    if (m_nextPiece == m_pieces.size())
        Q_EMIT frameSent();
    scheduleNextPiece(m_faults.pieceGapMs);
}

QString IdentityProtocol::pieceName(std::size_t index) const
{
    const QString frame = m_faults.truncate ? QStringLiteral("truncated frame") : QStringLiteral("frame");
    if (m_pieces.size() <= 1)
        return frame;
    return QStringLiteral("%1 piece %2/%3").arg(frame).arg(index + 1).arg(m_pieces.size());
}

void IdentityProtocol::sendReply(const QByteArray &bytes, const QString &what)
{
    Q_EMIT noted(QStringLiteral("tx %1, %2 byte(s)").arg(what).arg(bytes.size()));
    Q_EMIT sendRequested(bytes, SendMode::Reliable);
}

} // namespace devicesim
