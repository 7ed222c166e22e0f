#pragma once
// The launcher's daily logs ("AutoUpdater_YYYYMMDD.log" in the product's Logs folder), as tests
// read them. A process writes every line to the file of the day its log opened, so the lines of a
// run that crosses midnight lie in the earlier day's file, and those of processes started after
// midnight in the next one: a test that reads only today's file misses them.
#include "KnownFolders.h"
#include "file_bytes.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support
{

// The daily log of the local date `day` (its time of day is ignored), in the Logs folder of the
// test process's own user, who is the logged-on user too. Taken from that user's folder as the
// process first found it, not from GetLogFolder(): a test may script a machine (SystemApi) whose
// users the test prefix records no profile for, and there GetLogFolder() refuses the folder.
inline std::wstring DailyLogPath(const SYSTEMTIME& day)
{
    wchar_t name[64] = {};
    std::swprintf(name, 64, L"AutoUpdater_%04u%02u%02u.log", day.wYear, day.wMonth, day.wDay);
    return static_cast<const wchar_t*>(YCommon::GetLocalAppDataPath(L"KOVEX\\Logs\\")) + std::wstring(name);
}

inline SYSTEMTIME LocalNow()
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return now;
}

// Today's daily log, the one that a process whose log opens now writes.
inline std::wstring TodaysLogPath()
{
    return DailyLogPath(LocalNow());
}

// What the launchers and this process log from the moment the object is made, in every daily
// log that a process still running may write: the previous day's file (a process whose log opened
// before midnight, this test program's own among them), today's, and each later day's up to the
// moment of reading.
class DailyLogTail
{
public:
    // The local time now; tests of the tail itself give a clock of their own.
    using Clock = std::function<SYSTEMTIME()>;

    explicit DailyLogTail(Clock clock = LocalNow) : m_clock(std::move(clock)), m_firstDay(Today() - 1)
    {
        for (std::uint64_t day = m_firstDay; day <= m_firstDay + 1; ++day)
            m_starts.push_back(FileSizeOf(DailyLogPath(DateOf(day))));
    }

    std::string Text() const
    {
        std::string text;
        // Bounded: no test runs for weeks.
        const std::uint64_t lastDay = std::min(Today(), m_firstDay + 31);
        for (std::uint64_t day = m_firstDay; day <= lastDay; ++day)
        {
            const std::size_t index = static_cast<std::size_t>(day - m_firstDay);
            text +=
                ReadFileBytesFrom(DailyLogPath(DateOf(day)), index < m_starts.size() ? m_starts[index] : 0);
        }
        return text;
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // The position in Text() of the first occurrence of `text`; npos when none.
    std::size_t Find(const std::string& text) const { return Text().find(text); }

private:
    static constexpr std::uint64_t kTicksPerDay = 864000000000ull;

    // The clock's date as a number of days since 1601.
    std::uint64_t Today() const
    {
        const SYSTEMTIME now = m_clock();
        const SYSTEMTIME date{now.wYear, now.wMonth, 0, now.wDay, 0, 0, 0, 0};
        FILETIME time{};
        ::SystemTimeToFileTime(&date, &time);
        return ((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / kTicksPerDay;
    }
    static SYSTEMTIME DateOf(std::uint64_t day)
    {
        const std::uint64_t ticks = day * kTicksPerDay;
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME date{};
        ::FileTimeToSystemTime(&time, &date);
        return date;
    }

    Clock m_clock;
    std::uint64_t m_firstDay;
    std::vector<std::uint64_t> m_starts; // the size of each day's file when the object was made
};

} // namespace test_support
