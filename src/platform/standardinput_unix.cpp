#include "platform/standardinput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

// A notifier on descriptor 0 serves ttys, pipes and files alike. The
// descriptor stays blocking (other processes share it); one read per
// notification cannot block, as the descriptor has just been reported ready.
class StandardInput::PlatformReader final : public Reader {
public:
    explicit PlatformReader(StandardInput &owner)
        : m_owner(owner)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &owner, [this] { readOnce(); });
    }

private:
    void readOnce()
    {
        char buffer[kReadBytes];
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

std::unique_ptr<StandardInput::Reader> StandardInput::startReader()
{
    return std::make_unique<PlatformReader>(*this);
}
