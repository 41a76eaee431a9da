#include "platform/standardinput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

// A notifier on descriptor 0 serves ttys, pipes and files alike. The
// descriptor stays blocking (other processes share it); one read per
// notification cannot block, as the descriptor has just been reported ready.
class StandardInput::Reader {
public:
    explicit Reader(StandardInput &owner)
        : m_owner(owner)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &owner, [this] { readOnce(); });
    }

private:
    void readOnce()
    {
        char buffer[64 * 1024];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            m_owner.take(QByteArray(buffer, count));
            return;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        m_notifier.setEnabled(false);
        m_owner.finish();
    }

    StandardInput &m_owner;
    QSocketNotifier m_notifier;
};

StandardInput::StandardInput(QObject *parent)
    : QObject(parent)
{
}

StandardInput::~StandardInput() = default;

void StandardInput::start()
{
    if (!m_reader)
        m_reader = std::make_unique<Reader>(*this);
}
