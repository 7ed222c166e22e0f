#include "TimeZoneRules.h"

namespace YCommon
{

namespace
{
TimeZoneTransition ToTransition(const SYSTEMTIME& date)
{
    TimeZoneTransition transition;
    transition.m_month = date.wMonth;
    transition.m_weekday = date.wDayOfWeek;
    transition.m_week = date.wDay;
    transition.m_hour = date.wHour;
    transition.m_minute = date.wMinute;
    transition.m_second = date.wSecond;
    return transition;
}
} // namespace

TimeZoneRules LoadTimeZoneRules(const TIME_ZONE_INFORMATION& zone)
{
    TimeZoneRules rules;
    rules.m_bias = zone.Bias;
    rules.m_standardBias = zone.StandardBias;
    rules.m_daylightBias = zone.DaylightBias;
    // Year 0 marks the yearly-recurring form, the only one these rules can express.
    if (zone.DaylightDate.wYear == 0)
    {
        rules.m_daylightStart = ToTransition(zone.DaylightDate);
        if (zone.DaylightDate.wMonth != 0 && zone.DaylightBias != 0)
            rules.m_daylightInUse = 1;
    }
    if (zone.StandardDate.wYear == 0)
        rules.m_daylightEnd = ToTransition(zone.StandardDate);
    return rules;
}

TimeZoneRules LoadTimeZoneRules()
{
    TIME_ZONE_INFORMATION zone{};
    // A failed query may leave the record half written; UTC is the only safe reading then.
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return TimeZoneRules();
    return LoadTimeZoneRules(zone);
}

const TimeZoneRules& GetTimeZoneRules()
{
    static const TimeZoneRules rules = LoadTimeZoneRules();
    return rules;
}

} // namespace YCommon
