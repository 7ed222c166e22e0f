/*
 * Checks that TryTaskRepeatedly stops at the first zero result or after three runs, returns the
 * last code, and pauses between failed runs but not after the last one.
 */
#include "TaskRetry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace
{

TEST(TryTaskRepeatedly, RunsUpToThreeTimesWithPausesBetweenFailures)
{
    struct Case
    {
        std::vector<std::uint32_t> codes;
        std::uint32_t expected;
        size_t runs;
        DWORD minimumMilliseconds;
    };
    const Case cases[] = {
        {{0}, 0, 1, 0},
        {{5, 5, 0}, 0, 3, 6000},
        {{5, 7, 9}, 9, 3, 6000},
    };
    for (const Case& c : cases)
    {
        size_t runs = 0;
        const ULONGLONG start = ::GetTickCount64();
        const std::uint32_t result = TryTaskRepeatedly([&] { return c.codes[runs++]; });
        const ULONGLONG elapsed = ::GetTickCount64() - start;
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(runs, c.runs);
        // The 50 ms of slack covers the coarse resolution of the tick counter when measuring the
        // pauses between the three runs.
        EXPECT_GE(elapsed + 50, c.minimumMilliseconds) << "runs " << c.runs;
        EXPECT_LT(elapsed, c.minimumMilliseconds + 2500) << "no pause after the last run";
    }
}

} // namespace
