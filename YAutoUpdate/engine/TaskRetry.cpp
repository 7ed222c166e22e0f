/*
 * Reruns a task until it returns 0 or has run three times, pausing 3000 ms between runs. A task
 * failing every time runs 3 times, pauses twice (6 seconds), logs two warnings, and returns its
 * third code.
 */
#include "TaskRetry.h"

#include "ProcessLogger.h"

#include <windows.h>

#include <string>

std::uint32_t TryTaskRepeatedly(const RepeatableTask& task)
{
    constexpr int kRuns = 3;
    constexpr DWORD kPauseMilliseconds = 3000;
    std::uint32_t code = 0;
    for (int run = 1; run <= kRuns; ++run)
    {
        code = task();
        // The last run is neither logged nor followed by a pause.
        if (code == 0 || run == kRuns)
        {
            break;
        }
        GetLogger().Warn("Try task repeatedly fail: " + std::to_string(code));
        ::Sleep(kPauseMilliseconds);
    }
    return code;
}
