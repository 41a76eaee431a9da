/*
 * Gathers lines of a sequence number and a nanosecond stamp in memory and writes them out in
 * blocks. add() formats each line into m_lines, and flush() passes them to the file when
 * kFlushLines have gathered and again on destruction, which saves the last partial block.
 */
#include "stamplog.h"

#include <charconv>

namespace devicesim {

namespace {

// Longest line: ten digits, a blank, a sign and nineteen digits, the line end.
constexpr int kSequenceDigits = 10;
constexpr int kNsDigits = 20;
// 10 + 20 + 2 = 32 bytes, so the to_chars() calls in add() cannot run out of room.
constexpr std::size_t kLongestLine = kSequenceDigits + kNsDigits + 2;

} // namespace

StampLog::~StampLog()
{
    flush();
}

bool StampLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("--tunnel-stamps: cannot open %1: %2").arg(path, m_file.errorString());
        return false;
    }
    // Room for a full block up front, so add() does not reallocate while stamps come in.
    m_lines.reserve(std::size_t(kFlushLines) * kLongestLine);
    return true;
}

void StampLog::add(quint32 sequence, qint64 ns)
{
    if (!m_file.isOpen())
        return;
    char line[kLongestLine];
    char *end = std::to_chars(line, line + kSequenceDigits, sequence).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + kNsDigits, ns).ptr;
    *end++ = '\n';
    m_lines.append(line, std::size_t(end - line));
    if (++m_count >= kFlushLines)
        flush();
}

void StampLog::flush()
{
    if (!m_file.isOpen() || m_lines.empty())
        return;
    m_file.write(m_lines.data(), qint64(m_lines.size()));
    m_file.flush();
    m_lines.clear();
    m_count = 0;
}

} // namespace devicesim
