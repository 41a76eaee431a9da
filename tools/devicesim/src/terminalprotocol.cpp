/*
 * Cuts incoming bytes into lines at each CR and answers each line through one ordered output path.
 * send() passes an output straight to begin() while nothing runs or waits, and queues it
 * otherwise. begin() emits plain text at once but turns a flood into pieces, which m_feed then
 * calls for one by one. When a flood ends, the queue is worked off until it is empty or the next
 * flood starts, so answers leave in the order of their lines.
 */
#include "terminalprotocol.h"

#include "recordfile.h"
#include "terminaltext.h"
#include "wiretime.h"

#include <cmath>
#include <utility>

namespace devicesim {

namespace {

constexpr char kCrLf[] = "\r\n";

// Time from one flood piece to the next: 512 bytes at 51200 bytes per second give 10,000,000 ns.
qint64 pieceNs(const TerminalSettings &settings)
{
    if (settings.floodRate <= 0)
        return 0;
    return qint64(std::llround(double(wiretime::kNsPerSecond) * settings.floodPiece / double(settings.floodRate)));
}

// The line for the log: printable ASCII as it is, anything else as \xHH.
QString quoted(const QByteArray &line)
{
    constexpr qsizetype kShown = 40;
    QString text;
    for (char byte : line.left(kShown)) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + text + (line.size() > kShown ? QStringLiteral("\"...") : QStringLiteral("\""));
}

} // namespace

TerminalProtocol::TerminalProtocol(TerminalSettings settings, RecordFile *record, QObject *parent)
    : Protocol(parent)
    , m_settings(settings)
    , m_record(record)
    , m_feed(pieceNs(settings), 1)
{
    connect(&m_feed, &PacedFeed::due, this, [this](qint64 first, qint64) { sendFloodPiece(first); });
    connect(&m_feed, &PacedFeed::finished, this, [this] {
        Q_EMIT noted(QStringLiteral("tx flood of %1 byte(s) done").arg(m_floodBytes));
        // begin() may start another flood; m_feed then runs again, the loop stops, and the rest
        // waits for that flood's end.
        while (!m_queue.empty() && !m_feed.isRunning()) {
            const Output next = std::move(m_queue.front());
            m_queue.pop_front();
            begin(next);
        }
    });
}

bool TerminalProtocol::takesLineOn(quint8 byte) const
{
    return byte != kIdentityRequest;
}

void TerminalProtocol::receive(const QByteArray &bytes)
{
    // Where this turn ends: at an identity request, which is not heard, or
    // right after a line end when each line is a turn of its own.
    qsizetype end = bytes.indexOf(char(kIdentityRequest));
    // For "ver\r|" the CR is at index 3, so end becomes 4: the CR is still heard and "|" is handed
    // back.
    if (m_settings.releaseAfterLine) {
        const qsizetype lineEnd = bytes.indexOf(terminaltext::kLineEnd);
        if (lineEnd >= 0 && (end < 0 || lineEnd < end))
            end = lineEnd + 1;
    }
    const QByteArray heard = end < 0 ? bytes : bytes.left(end);
    if (m_record)
        m_record->append(heard);
    // m_line outlives the call, so "du" and then "mp\r" make one "dump". It is emptied before
    // answer() runs.
    for (char byte : heard) {
        if (byte == terminaltext::kLineEnd)
            answer(std::exchange(m_line, {}));
        else
            m_line.append(byte);
    }
    // Comes after the answers. The rest begins with the identity request if that ended the turn,
    // and is empty if the CR was the last byte.
    if (end >= 0)
        Q_EMIT lineReleased(bytes.mid(end));
}

void TerminalProtocol::lineDrained()
{
    m_feed.lineDrained();
}

void TerminalProtocol::clientOpened()
{
    if (!m_settings.floodAtStart || m_floodedAtStart)
        return;
    m_floodedAtStart = true;
    Q_EMIT noted(QStringLiteral("client opened: flood at start"));
    send({{}, m_settings.floodBytes});
}

void TerminalProtocol::answer(const QByteArray &line)
{
    const QByteArray echo = line + kCrLf;
    if (line == "ver") {
        Q_EMIT noted(QStringLiteral("rx line %1: version").arg(quoted(line)));
        send({echo + terminaltext::versionLine(m_settings.firmwareVersion) + terminaltext::kPrompt});
    } else if (line == "dump") {
        Q_EMIT noted(QStringLiteral("rx line %1: %2 byte(s) dump").arg(quoted(line)).arg(terminaltext::kDumpSize));
        send({echo + terminaltext::flood(0, terminaltext::kDumpSize) + terminaltext::kPrompt});
    } else if (line == "flood") {
        Q_EMIT noted(QStringLiteral("rx line %1: flood of %2 byte(s)").arg(quoted(line)).arg(m_settings.floodBytes));
        // Three outputs keep the order echo, flood, prompt: the prompt queues as long as the flood
        // runs.
        send({echo});
        send({{}, m_settings.floodBytes});
        send({terminaltext::kPrompt});
    } else if (line.isEmpty()) {
        Q_EMIT noted(QStringLiteral("rx empty line: prompt"));
        send({echo + terminaltext::kPrompt});
    } else {
        Q_EMIT noted(QStringLiteral("rx line %1: unknown").arg(quoted(line)));
        send({echo + "?\r\n" + terminaltext::kPrompt});
    }
}

void TerminalProtocol::send(Output output)
{
    // The queue counts too: while the finished handler works it off, the feed may be idle with
    // older outputs still waiting.
    if (m_feed.isRunning() || !m_queue.empty())
        m_queue.push_back(std::move(output));
    else
        begin(output);
}

void TerminalProtocol::begin(const Output &output)
{
    if (output.floodBytes <= 0) {
        Q_EMIT sendRequested(output.text, SendMode::Reliable);
        return;
    }
    m_floodBytes = output.floodBytes;
    // Rounded up: 1000 bytes in pieces of 512 make 2 pieces, and sendFloodPiece(1) cuts the second
    // to 488.
    m_feed.start((m_floodBytes + m_settings.floodPiece - 1) / m_settings.floodPiece);
}

void TerminalProtocol::sendFloodPiece(qint64 piece)
{
    const qint64 offset = piece * m_settings.floodPiece;
    Q_EMIT sendRequested(terminaltext::flood(offset, qMin<qint64>(m_settings.floodPiece, m_floodBytes - offset)), SendMode::Reliable);
}

} // namespace devicesim
