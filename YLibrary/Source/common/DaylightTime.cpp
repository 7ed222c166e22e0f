#include "DaylightTime.h"

#include "Calendar.h"

#include <climits>

namespace YCommon
{

namespace
{
std::int64_t SecondsOfDay(const TimeZoneTransition& transition)
{
    return std::int64_t{transition.m_hour} * 3600 + std::int64_t{transition.m_minute} * 60 +
           transition.m_second;
}
} // namespace

std::int64_t GetTransitionTime(int year, int month, int weekday, int week, const TimeZoneRules& rules)
{
    // The month and weekday index tables: reject what the system never gives rather than
    // read past them.
    if (week < 1 || week > 5 || month < 1 || month > 12 || weekday < 0 || weekday > 6)
        return TIME_VALUE_ERROR;
    const auto firstOfMonth = CalendarCount(year, month, 1, 0, 0, 0);
    if (!firstOfMonth)
        return TIME_VALUE_ERROR;

    const int firstWeekday = CalendarCountToDate(*firstOfMonth).m_weekday;
    int day = 1 + (weekday - firstWeekday);
    if (day < 1)
        day += 7;
    day += 7 * (week - 1);
    const int length = DaysInMonth(year, month);
    while (day > length)
        day -= 7;

    return DateToSeconds(year, month, day, 0, 0, 0, false, rules) - CALENDAR_EPOCH_OFFSET;
}

std::int64_t GetTransitionTime(int year, int month, int weekday, int week)
{
    return GetTransitionTime(year, month, weekday, week, GetTimeZoneRules());
}

bool IsDaylightTime(std::int64_t value, const TimeZoneRules& rules)
{
    if (rules.m_daylightInUse == 0)
        return false;
    if (value < -MAX_TIME_MAGNITUDE || value > MAX_TIME_MAGNITUDE)
        return false;

    // The transitions are those of the year in which the instant falls on the standard clock.
    const std::int64_t standardCount = value - std::int64_t{rules.m_bias} * 60 + CALENDAR_EPOCH_OFFSET;
    if (standardCount < 0)
        return false; // before the calendar: no year whose rules could apply
    const std::int64_t year = CalendarCountToDate(standardCount).m_year;
    if (year > INT_MAX)
        return false;

    const TimeZoneTransition& from = rules.m_daylightStart;
    const TimeZoneTransition& to = rules.m_daylightEnd;
    const std::int64_t startDay =
        GetTransitionTime(static_cast<int>(year), from.m_month, from.m_weekday, from.m_week, rules);
    const std::int64_t endDay =
        GetTransitionTime(static_cast<int>(year), to.m_month, to.m_weekday, to.m_week, rules);
    if (startDay == TIME_VALUE_ERROR || endDay == TIME_VALUE_ERROR)
        return false;

    const std::int64_t start = startDay + SecondsOfDay(from);
    // The end is a daylight wall-clock time.
    const std::int64_t end = endDay + SecondsOfDay(to) + std::int64_t{rules.m_daylightBias} * 60;
    if (end < start)
        return value >= start || value < end; // the daylight period spans New Year
    return value >= start && value < end;
}

bool IsDaylightTime(std::int64_t value)
{
    return IsDaylightTime(value, GetTimeZoneRules());
}

} // namespace YCommon
