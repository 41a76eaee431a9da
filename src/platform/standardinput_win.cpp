#include "platform/standardinput.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <thread>

#include <windows.h>

// Windows has no readiness notice for a console or pipe handle, so a thread
// of its own blocks in ReadFile and hands each piece to the event loop.
// Going away cancels the read it blocks in, again until the thread has
// seen it: a cancel that comes between two reads finds nothing to cancel.
class StandardInput::PlatformReader final : public Reader {
public:
    explicit PlatformReader(StandardInput &owner)
        : m_thread([this, &owner] { run(owner); })
    {
    }

    ~PlatformReader() override
    {
        m_stopping = true;
        while (!m_done) {
            if (const DWORD id = m_threadId) {
                if (const HANDLE thread = ::OpenThread(THREAD_TERMINATE, FALSE, id)) {
                    ::CancelSynchronousIo(thread);
                    ::CloseHandle(thread);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_thread.join();
    }

private:
    void run(StandardInput &owner)
    {
        m_threadId = ::GetCurrentThreadId();
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[kReadBytes];
        for (;;) {
            DWORD count = 0;
            const bool read = !m_stopping && ::ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0;
            if (m_stopping)
                break;
            if (!read) {
                QMetaObject::invokeMethod(&owner, [&owner] { owner.finish(); }, Qt::QueuedConnection);
                break;
            }
            QByteArray bytes(buffer, qsizetype(count));
            QMetaObject::invokeMethod(&owner, [&owner, bytes] { owner.take(bytes); }, Qt::QueuedConnection);
        }
        m_done = true;
    }

    std::atomic_bool m_stopping{false};
    std::atomic_bool m_done{false};
    std::atomic<DWORD> m_threadId{0};
    std::thread m_thread;
};

std::unique_ptr<StandardInput::Reader> StandardInput::startReader()
{
    return std::make_unique<PlatformReader>(*this);
}
