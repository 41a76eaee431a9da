/*
 * Waits for bytes on a serial line by counting polls. The object keeps nothing but a reference to
 * the line, so several can serve the same line in turn, as the block transfer does. Bytes a wait
 * has read are gone from the line, whether they matched or not.
 */
#include "device/countedpolls.h"

#include "platform/serialline.h"

CountedPolls::CountedPolls(SerialLine &line)
    : m_line(line)
{
}

bool CountedPolls::awaitLoneByte(quint8 expected, int polls)
{
    for (int poll = 0; poll < polls && !m_line.lost(); ++poll) {
        // Nothing here reduces a count of two or more, so such a backlog uses up the polls and
        // ends in false.
        if (m_line.bytesWaiting() != 1)
            continue;
        // Exactly the one byte: a read of everything could swallow the
        // expected byte arriving just after the poll with the stray one.
        const std::optional<quint8> byte = m_line.takeByte();
        if (byte == expected)
            return true;
    }
    return false;
}

std::optional<quint8> CountedPolls::awaitOneOf(const QByteArray &expected, int polls)
{
    for (int poll = 0; poll < polls && !m_line.lost(); ++poll) {
        const std::optional<quint8> byte = m_line.takeByte();
        if (byte && expected.contains(static_cast<char>(*byte)))
            return byte;
    }
    return std::nullopt;
}

bool CountedPolls::awaitByte(quint8 expected, int polls)
{
    return awaitOneOf(QByteArray(1, static_cast<char>(expected)), polls).has_value();
}

bool CountedPolls::awaitWaiting(int count, int maxShortPolls)
{
    int shortPolls = 0;
    // The count is tested before the loss, so bytes that already wait are enough even on a lost
    // line. With maxShortPolls at 2, the third short poll fails.
    while (m_line.bytesWaiting() < count) {
        if (m_line.lost() || ++shortPolls > maxShortPolls)
            return false;
    }
    return true;
}

int CountedPolls::bytesWaiting()
{
    return m_line.bytesWaiting();
}

QByteArray CountedPolls::takeWaiting()
{
    return m_line.takeWaiting();
}

void CountedPolls::write(const QByteArray &bytes)
{
    m_line.writeThrough(bytes);
}

bool CountedPolls::lost() const
{
    return m_line.lost();
}
