#pragma once
// A bounded wait for a condition that nothing signals (a file that appears, a window that
// shows).
#include "time_scale.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace test_support
{

namespace wait_until_detail
{
template <typename Condition> bool Poll(Condition done, DWORD limitMs)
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
} // namespace wait_until_detail

// Polls until `done` holds or the bound `limitMs` (widened by the run's time scale) has passed;
// returns the last answer.
template <typename Condition> bool WaitUntil(Condition done, DWORD limitMs)
{
    return wait_until_detail::Poll(done, ScaledBound(limitMs));
}

// Watches for `windowMs` as given whether `done` comes to hold: for what must not happen, where a
// slow machine can only make the check miss, never fail, and a wider window would only cost time.
template <typename Condition> bool HappensWithin(Condition done, DWORD windowMs)
{
    return wait_until_detail::Poll(done, windowMs);
}

} // namespace test_support
