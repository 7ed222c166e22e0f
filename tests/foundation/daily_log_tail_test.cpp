// The tests read the launcher's daily logs through one tail. A run that crosses midnight writes on
// in the file of the day its log opened, and a process started after midnight writes the next
// day's file: the tail must hold the lines of both, and nothing written before it was made.
#include "daily_log.h"
#include "file_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

void Append(const std::wstring& path, const std::string& line)
{
    ASSERT_TRUE(test_support::WriteFileBytes(path, test_support::ReadFileBytes(path) + line + "\r\n"));
}

TEST(DailyLogTail, HoldsWhatEachDaysFileGainedAcrossMidnight)
{
    // Dates far from any real log's, across the end of a year.
    SYSTEMTIME now{2099, 12, 0, 31, 23, 59, 58, 0};
    const std::wstring dayBefore = test_support::DailyLogPath({2099, 12, 0, 30, 0, 0, 0, 0});
    const std::wstring lastDay = test_support::DailyLogPath(now);
    const std::wstring newDay = test_support::DailyLogPath({2100, 1, 0, 1, 0, 0, 0, 0});
    struct Removed
    {
        std::vector<std::wstring> paths;
        ~Removed()
        {
            for (const std::wstring& path : paths)
                ::DeleteFileW(path.c_str());
        }
    } removed{{dayBefore, lastDay, newDay}};
    Append(dayBefore, "written before the tail");
    Append(lastDay, "written before the tail");

    const test_support::DailyLogTail tail([&now] { return now; });
    Append(dayBefore, "a process whose log opened the day before");
    Append(lastDay, "the run before midnight");
    now = {2100, 1, 0, 1, 0, 0, 1, 0};
    Append(lastDay, "the same run after midnight");
    Append(newDay, "a process started after midnight");

    EXPECT_EQ(tail.Text(), "a process whose log opened the day before\r\n"
                           "the run before midnight\r\n"
                           "the same run after midnight\r\n"
                           "a process started after midnight\r\n");
}

} // namespace
