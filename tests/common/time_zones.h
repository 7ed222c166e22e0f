#pragma once
// Zone descriptions as the system gives them, for feeding the time-zone seam in tests.
#include "TimeZoneRules.h"

#include <windows.h>

namespace TestZones
{

// A yearly-recurring transition: the week-th (5 = last) weekday of the month at the hour.
inline SYSTEMTIME Yearly(WORD month, WORD weekday, WORD week, WORD hour, WORD minute = 0)
{
    SYSTEMTIME date{};
    date.wMonth = month;
    date.wDayOfWeek = weekday;
    date.wDay = week;
    date.wHour = hour;
    date.wMinute = minute;
    return date;
}

inline TIME_ZONE_INFORMATION Zone(LONG bias, LONG daylightBias = 0, SYSTEMTIME daylightStart = {},
                                  SYSTEMTIME daylightEnd = {})
{
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = bias;
    zone.DaylightBias = daylightBias;
    zone.DaylightDate = daylightStart;
    zone.StandardDate = daylightEnd;
    return zone;
}

constexpr WORD SUNDAY = 0;
constexpr WORD LAST = 5;

// Korea: nine hours ahead of UTC, no daylight time.
inline TIME_ZONE_INFORMATION Seoul()
{
    return Zone(-540);
}
// The plain northern example: UTC in winter, daylight from the last Sunday of March at 02:00
// to the last Sunday of October at 03:00.
inline TIME_ZONE_INFORMATION NorthernPlain()
{
    return Zone(0, -60, Yearly(3, SUNDAY, LAST, 2), Yearly(10, SUNDAY, LAST, 3));
}
inline TIME_ZONE_INFORMATION Berlin()
{
    return Zone(-60, -60, Yearly(3, SUNDAY, LAST, 2), Yearly(10, SUNDAY, LAST, 3));
}
// Behind UTC: a positive bias.
inline TIME_ZONE_INFORMATION Pacific()
{
    return Zone(480, -60, Yearly(3, SUNDAY, 2, 2), Yearly(11, SUNDAY, 1, 2));
}
// Half-hour bias behind UTC.
inline TIME_ZONE_INFORMATION Newfoundland()
{
    return Zone(210, -60, Yearly(3, SUNDAY, 2, 2), Yearly(11, SUNDAY, 1, 2));
}
// Southern hemisphere: the daylight period spans New Year.
inline TIME_ZONE_INFORMATION Sydney()
{
    return Zone(-600, -60, Yearly(10, SUNDAY, 1, 2), Yearly(4, SUNDAY, 1, 3));
}
// Southern, with a half-hour daylight shift.
inline TIME_ZONE_INFORMATION LordHowe()
{
    return Zone(-630, -30, Yearly(10, SUNDAY, 1, 2), Yearly(4, SUNDAY, 1, 2));
}

} // namespace TestZones
