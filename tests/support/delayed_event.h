#pragma once
// A manual-reset event that is set from the start, after a delay, or never: what a test hands a
// waiting call as its cancel event. A thread of the object's own sets it; the object ends that
// thread when it goes, without waiting out the delay.
#include "unique_handle.h"

#include <windows.h>

#include <thread>

namespace test_support
{

class DelayedEvent
{
public:
    static constexpr int NEVER = -1;

    // `afterMs`: 0 sets the event from the start, NEVER leaves it unset.
    explicit DelayedEvent(int afterMs)
        : m_event(::CreateEventW(nullptr, TRUE, afterMs == 0, nullptr)),
          m_stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (afterMs > 0)
            m_setter = std::thread([this, afterMs] {
                if (::WaitForSingleObject(m_stop.get(), static_cast<DWORD>(afterMs)) == WAIT_TIMEOUT)
                    ::SetEvent(m_event.get());
            });
    }
    ~DelayedEvent()
    {
        ::SetEvent(m_stop.get());
        if (m_setter.joinable())
            m_setter.join();
    }
    DelayedEvent(const DelayedEvent&) = delete;
    DelayedEvent& operator=(const DelayedEvent&) = delete;

    HANDLE Get() const { return m_event.get(); }

private:
    UniqueHandle m_event;
    UniqueHandle m_stop;
    std::thread m_setter;
};

} // namespace test_support
