/*
 * Converts between calendar fields and a count of seconds since 0001-01-01 in the proleptic
 * Gregorian calendar. Both directions split the days into whole 400-year cycles of 146097 days and
 * a position inside one cycle. That position is looked up in a compile-time table of days before
 * each year of the cycle, then in a month table chosen by leap year. Months out of range are
 * normalised by floor division before the year is checked. Local fields are shifted by the bias of
 * the time zone rules.
 */
#include "Calendar.h"

#include <algorithm>
#include <array>

namespace YCommon
{

namespace
{
constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t DAYS_PER_CYCLE = 146097; // 400 Gregorian years

constexpr bool IsLeap(std::int64_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

constexpr std::array<int, 13> DAYS_BEFORE_MONTH = {0,   31,  59,  90,  120, 151, 181,
                                                   212, 243, 273, 304, 334, 365};
constexpr std::array<int, 13> DAYS_BEFORE_MONTH_LEAP = {0,   31,  60,  91,  121, 152, 182,
                                                        213, 244, 274, 305, 335, 366};

const std::array<int, 13>& MonthTable(std::int64_t year)
{
    return IsLeap(year) ? DAYS_BEFORE_MONTH_LEAP : DAYS_BEFORE_MONTH;
}

// Days before each year of a cycle that starts with a year 1 mod 400; entry 400 closes it.
constexpr std::array<int, 401> MakeCycleTable()
{
    std::array<int, 401> table{};
    for (int y = 1; y <= 400; ++y)
        table[y] = table[y - 1] + (IsLeap(y) ? 366 : 365);
    return table;
}
constexpr std::array<int, 401> DAYS_BEFORE_YEAR_IN_CYCLE = MakeCycleTable();
static_assert(DAYS_BEFORE_YEAR_IN_CYCLE[400] == DAYS_PER_CYCLE);

// Division rounding towards minus infinity, so that month 0 is December of the year before.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    // Example: C++ division makes FloorDiv(-1, 12) start at 0 with remainder -1; since the signs
    // differ, it returns -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

bool IsLeapYear(int year)
{
    return IsLeap(year);
}

int DaysInMonth(std::int64_t year, int month)
{
    const auto& table = MonthTable(year);
    // month must be 1-12. The difference of adjacent entries is that month's length, for example
    // 29 for February of a leap year.
    return table[month] - table[month - 1];
}

std::optional<std::int64_t> CalendarCount(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute, std::int64_t second)
{
    const std::int64_t monthIndex = month - 1;
    // Month 0 gives index -1, carry -1 and month 11, which is December of the year before. Month
    // 14 gives carry 1 and February.
    const std::int64_t yearCarry = FloorDiv(monthIndex, 12);
    year += yearCarry;
    const std::int64_t monthInYear = monthIndex - yearCarry * 12; // 0-11
    if (year < 1)
        return std::nullopt;

    // Year 1970: 4 cycles (584388 days) plus table[369] = 369 * 365 + 89 leap days = 134774, so
    // 719162 days, which is 62135596800 seconds, the epoch offset.
    const std::int64_t cycles = (year - 1) / 400;
    const std::int64_t yearInCycle = (year - 1) % 400;
    const std::int64_t days = cycles * DAYS_PER_CYCLE + DAYS_BEFORE_YEAR_IN_CYCLE[yearInCycle] +
                              MonthTable(year)[monthInYear] + (day - 1);
    // Days, hours, minutes and seconds past their range are simply added, so day 32 of January
    // lands on February 1.
    return days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

std::int64_t DateToSeconds(int year, int month, int day, int hour, int minute, int second, bool utc,
                           const TimeZoneRules& rules)
{
    const auto count = CalendarCount(year, month, day, hour, minute, second);
    if (!count)
        return -1;
    // For local fields, m_bias is taken as minutes and added to reach UTC.
    return utc ? *count : *count + std::int64_t{rules.m_bias} * 60;
}

std::int64_t DateToSeconds(int year, int month, int day, int hour, int minute, int second, bool utc)
{
    return DateToSeconds(year, month, day, hour, minute, second, utc, GetTimeZoneRules());
}

CalendarDate CalendarCountToDate(std::int64_t count)
{
    CalendarDate date;
    // Plain division and remainder are right here only because count is not negative.
    const std::int64_t days = count / SECONDS_PER_DAY;
    const int secondOfDay = static_cast<int>(count % SECONDS_PER_DAY);

    const std::int64_t cycles = days / DAYS_PER_CYCLE;
    const int dayInCycle = static_cast<int>(days % DAYS_PER_CYCLE);
    // The last year whose first day is not after the day.
    const auto next =
        std::upper_bound(DAYS_BEFORE_YEAR_IN_CYCLE.begin(), DAYS_BEFORE_YEAR_IN_CYCLE.end(), dayInCycle);
    // dayInCycle 365 finds 730 as the first larger entry, at index 2, which gives year 2 of the
    // cycle and day of year 0.
    const int yearInCycle = static_cast<int>(next - DAYS_BEFORE_YEAR_IN_CYCLE.begin()) - 1;
    date.m_year = cycles * 400 + yearInCycle + 1;
    date.m_dayOfYear = dayInCycle - DAYS_BEFORE_YEAR_IN_CYCLE[yearInCycle];

    const auto& months = MonthTable(date.m_year);
    // Day of year 59 in a common year: the first entry above it is 90, at index 3, so March, day
    // 59 - 59 + 1 = 1.
    const auto month = std::upper_bound(months.begin(), months.end(), date.m_dayOfYear);
    date.m_month = static_cast<int>(month - months.begin());
    date.m_day = date.m_dayOfYear - months[date.m_month - 1] + 1;

    date.m_hour = secondOfDay / 3600;
    date.m_minute = secondOfDay / 60 % 60;
    date.m_second = secondOfDay % 60;
    // 0001-01-01 was a Monday.
    date.m_weekday = static_cast<int>((days + 1) % 7);
    return date;
}

} // namespace YCommon
