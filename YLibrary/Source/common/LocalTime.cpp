#include "LocalTime.h"

#include "Calendar.h"
#include "DaylightTime.h"

#include <climits>
#include <optional>

namespace YCommon
{

namespace
{
std::tm ErrorLocalTime()
{
    std::tm time{};
    time.tm_mday = 1;
    time.tm_year = -1900;
    time.tm_wday = -1;
    return time;
}
} // namespace

std::tm SecondsToLocalTime(const std::int64_t* value, const TimeZoneRules& rules)
{
    std::int64_t seconds = value != nullptr ? *value : static_cast<std::int64_t>(std::time(nullptr));
    if (seconds < -MAX_TIME_MAGNITUDE || seconds > MAX_TIME_MAGNITUDE)
        return ErrorLocalTime();

    // An instant before the calendar's start is refused before any daylight shift: otherwise
    // a zone in daylight time in January would read the error value itself as a valid time.
    if (seconds + CALENDAR_EPOCH_OFFSET < 0)
        return ErrorLocalTime();

    int daylight = 0;
    if (rules.m_daylightInUse != 0 && IsDaylightTime(seconds, rules))
    {
        seconds -= std::int64_t{rules.m_daylightBias} * 60;
        daylight = 1;
    }
    const std::int64_t count = seconds + CALENDAR_EPOCH_OFFSET - std::int64_t{rules.m_bias} * 60;
    if (count < 0)
        return ErrorLocalTime();

    const CalendarDate date = CalendarCountToDate(count);
    if (date.m_year - 1900 > INT_MAX)
        return ErrorLocalTime();

    std::tm time{};
    time.tm_sec = date.m_second;
    time.tm_min = date.m_minute;
    time.tm_hour = date.m_hour;
    time.tm_mday = date.m_day;
    time.tm_mon = date.m_month - 1;
    time.tm_year = static_cast<int>(date.m_year - 1900);
    time.tm_wday = date.m_weekday;
    time.tm_yday = date.m_dayOfYear;
    time.tm_isdst = daylight;
    return time;
}

std::tm SecondsToLocalTime(const std::int64_t* value)
{
    return SecondsToLocalTime(value, GetTimeZoneRules());
}

std::int64_t LocalTimeToSeconds(std::tm* time, const TimeZoneRules& rules)
{
    if (time == nullptr)
        return static_cast<std::int64_t>(std::time(nullptr));

    // Widened before the offsets are added: tm_year + 1900 or tm_mon + 1 would overflow an int.
    std::optional<std::int64_t> count =
        CalendarCount(std::int64_t{time->tm_year} + 1900, std::int64_t{time->tm_mon} + 1, time->tm_mday,
                      time->tm_hour, time->tm_min, time->tm_sec);
    if (count)
        *count += std::int64_t{rules.m_bias} * 60;

    if (count && *count >= 0 && rules.m_daylightInUse != 0)
    {
        const std::int64_t daylightShift = std::int64_t{rules.m_daylightBias} * 60;
        if (time->tm_isdst == 1)
            *count += daylightShift;
        else if (time->tm_isdst == -1 && IsDaylightTime(*count - CALENDAR_EPOCH_OFFSET, rules))
            *count += daylightShift;
    }

    if (count && *count >= 0)
    {
        const std::int64_t value = *count - CALENDAR_EPOCH_OFFSET;
        *time = SecondsToLocalTime(&value, rules);
        // Fields that carry into a year beyond what the record can hold.
        if (time->tm_wday < 0)
            return TIME_VALUE_ERROR;
        return value;
    }
    *time = ErrorLocalTime();
    return TIME_VALUE_ERROR;
}

std::int64_t LocalTimeToSeconds(std::tm* time)
{
    return LocalTimeToSeconds(time, GetTimeZoneRules());
}

} // namespace YCommon
