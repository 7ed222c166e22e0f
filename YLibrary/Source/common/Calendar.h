#pragma once
// Proleptic Gregorian calendar arithmetic on second counts since 0001-01-01 00:00:00.
#include "TimeZoneRules.h"

#include <cstdint>
#include <optional>

namespace YCommon
{

// Seconds from 0001-01-01 00:00:00 to 1970-01-01 00:00:00.
constexpr std::int64_t CALENDAR_EPOCH_OFFSET = 62135596800;
// The time value (seconds since 1970 UTC) that conversions return on failure: one second
// before the calendar's start.
constexpr std::int64_t TIME_VALUE_ERROR = -CALENDAR_EPOCH_OFFSET - 1;
// Time values beyond this magnitude lie far past any year a tm can hold; refusing them
// keeps every bias and epoch addition clear of overflow.
constexpr std::int64_t MAX_TIME_MAGNITUDE = std::int64_t{1} << 61;

// True for a Gregorian leap year (divisible by 400, or by 4 and not by 100).
bool IsLeapYear(int year);

// Calendar count of the date; month, day, hour, minute and second outside their usual
// range carry over (month 0 is December of the year before). Without `utc` the fields are
// local standard time of the process's zone (or of `rules`). Returns -1 when the year,
// after the month's carry, is below 1.
std::int64_t DateToSeconds(int year, int month, int day, int hour, int minute, int second, bool utc);
std::int64_t DateToSeconds(int year, int month, int day, int hour, int minute, int second, bool utc,
                           const TimeZoneRules& rules);

// The calendar count of UTC fields wide enough that no 32-bit field value (nor tm_year +
// 1900) can overflow; empty when the year, after the month's carry, is below 1.
std::optional<std::int64_t> CalendarCount(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute, std::int64_t second);

struct CalendarDate
{
    std::int64_t m_year = 1;
    int m_month = 1; // 1-12
    int m_day = 1;   // 1-31
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
    int m_weekday = 1;   // 0 = Sunday
    int m_dayOfYear = 0; // from 0
};

// The date of a calendar count that is not negative.
CalendarDate CalendarCountToDate(std::int64_t count);

// Days in the month (1-12) of the year.
int DaysInMonth(std::int64_t year, int month);

} // namespace YCommon
