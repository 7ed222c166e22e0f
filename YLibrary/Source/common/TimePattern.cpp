#include "TimePattern.h"

#include "LocalTime.h"
#include "TextConversion.h"

#include <windows.h>

#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace YCommon
{

namespace
{
struct WeekdayName
{
    const wchar_t* m_english;
    const wchar_t* m_korean;
};

// Index 0 is weekday -1, the error form.
constexpr WeekdayName WEEKDAY_NAMES[] = {
    {L"Unknown", L"모름"},     {L"Sunday", L"일요일"},   {L"Monday", L"월요일"}, {L"Tuesday", L"화요일"},
    {L"Wednesday", L"수요일"}, {L"Thursday", L"목요일"}, {L"Friday", L"금요일"}, {L"Saturday", L"토요일"},
};

WeekdayName NameOf(int weekday)
{
    // A caller's record may hold any weekday; only -1 to 6 have names.
    if (weekday < -1 || weekday > 6)
        return {L"", L""};
    return WEEKDAY_NAMES[weekday + 1];
}

CString Number(long long value, int width)
{
    return CString(fmt::format(L"{:0{}}", value, width).c_str());
}
} // namespace

CString FormatTime(CString pattern, std::tm* time, const TimeZoneRules& rules)
{
    const std::int64_t value =
        time != nullptr ? LocalTimeToSeconds(time, rules) : static_cast<std::int64_t>(std::time(nullptr));
    const std::tm local = SecondsToLocalTime(&value, rules);
    const WeekdayName names = NameOf(local.tm_wday);

    // The longer token first: "%Day" would otherwise eat the start of "%DayOfTheWeek".
    pattern.Replace(L"%DayOfTheWeek", names.m_english);
    pattern.Replace(L"%요일", names.m_korean);
    pattern.Replace(L"%Year", Number(std::int64_t{local.tm_year} + 1900, 4).GetString());
    pattern.Replace(L"%Month", Number(std::int64_t{local.tm_mon} + 1, 2).GetString());
    pattern.Replace(L"%Day", Number(local.tm_mday, 2).GetString());
    pattern.Replace(L"%Hour", Number(local.tm_hour, 2).GetString());
    pattern.Replace(L"%Minute", Number(local.tm_min, 2).GetString());
    pattern.Replace(L"%Second", Number(local.tm_sec, 2).GetString());
    return pattern;
}

CString FormatTime(CString pattern, std::tm* time)
{
    return FormatTime(pattern, time, GetTimeZoneRules());
}

CStringA FormatTime(CStringA pattern, std::tm* time, const TimeZoneRules& rules)
{
    // CString's narrow constructor converts through the thread's ANSI code page.
    return ToAnsiString(FormatTime(CString(pattern), time, rules));
}

CStringA FormatTime(CStringA pattern, std::tm* time)
{
    return FormatTime(pattern, time, GetTimeZoneRules());
}

} // namespace YCommon
