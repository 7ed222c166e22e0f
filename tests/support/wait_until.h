#pragma once
// A bounded wait for a condition that nothing signals (a file that appears, a window that
// shows).
#include <windows.h>

#include <chrono>
#include <thread>

namespace test_support
{

// Polls until `done` holds or `limitMs` has passed; returns the last answer.
template <typename Condition> bool WaitUntil(Condition done, DWORD limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace test_support
