#pragma once
// The local time zone as the calendar functions apply it: a fixed bias and, optionally, a
// daylight period given by yearly-recurring wall-clock transitions.
#include <windows.h>

#include <cstdint>

namespace YCommon
{

// One transition of the yearly rule, as a wall-clock time: month 1-12, weekday 0 = Sunday,
// week 1-5 (5 = the last such weekday of the month).
struct TimeZoneTransition
{
    std::int32_t m_month = 0;
    std::int32_t m_weekday = 0;
    std::int32_t m_week = 0;
    std::int32_t m_hour = 0;
    std::int32_t m_minute = 0;
    std::int32_t m_second = 0;
};

struct TimeZoneRules
{
    std::int32_t m_daylightInUse = 0;   // 1 when the zone keeps a yearly daylight period
    std::int32_t m_bias = 0;            // minutes; UTC = local standard time + bias
    std::int32_t m_standardBias = 0;    // minutes, kept as the system gives it, not applied
    std::int32_t m_daylightBias = 0;    // minutes; UTC = local daylight time + bias + daylight bias
    TimeZoneTransition m_daylightStart; // wall clock in standard time
    TimeZoneTransition m_daylightEnd;   // wall clock in daylight time
};

// The rules that a zone description implies. A zone given by absolute dates (year not 0)
// runs on standard time only.
TimeZoneRules LoadTimeZoneRules(const TIME_ZONE_INFORMATION& zone);

// The rules of the system's current zone; UTC without daylight time when the system cannot
// say.
TimeZoneRules LoadTimeZoneRules();

// The process-wide rules, loaded on the first call (thread-safe) and never refreshed.
const TimeZoneRules& GetTimeZoneRules();

} // namespace YCommon
