/*
 * Cuts arriving pieces of input into lines; take() keeps an unfinished tail, which finish() emits
 * before the end.
 */
#include "platform/standardinput.h"

StandardInput::StandardInput(QObject *parent)
    : QObject(parent)
{
}

StandardInput::~StandardInput() = default;

void StandardInput::start()
{
    if (!m_reader)
        m_reader = startReader();
}

void StandardInput::take(const QByteArray &bytes)
{
    if (m_ended)
        return;
    m_partial += bytes;
    qsizetype start = 0;
    for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n', start)) {
        Q_EMIT lineArrived(m_partial.mid(start, end - start));
        start = end + 1;
    }
    // After "ab\ncd", start is 3, so "cd" stays for the next piece.
    m_partial.remove(0, start);
}

void StandardInput::finish()
{
    if (m_ended)
        return;
    // Set before emitting, so a handler calling back into take() or finish() changes nothing.
    m_ended = true;
    if (!m_partial.isEmpty())
        Q_EMIT lineArrived(std::exchange(m_partial, {}));
    Q_EMIT ended();
}
