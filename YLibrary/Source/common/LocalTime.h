#pragma once
// Conversion between time values (seconds since 1970-01-01 00:00:00 UTC) and broken-down
// local time, by our own calendar arithmetic and the zone's rules.
#include "TimeZoneRules.h"

#include <cstdint>
#include <ctime>

namespace YCommon
{

// Broken-down local time of the value (null: now), with weekday, day of year and daylight
// flag. An instant that cannot be expressed gives year 0 (tm_year -1900), 1 January
// 00:00:00, weekday -1.
std::tm SecondsToLocalTime(const std::int64_t* value);
std::tm SecondsToLocalTime(const std::int64_t* value, const TimeZoneRules& rules);

// Time value of the broken-down local time (null: now); out-of-range fields carry over and
// the record is normalised in place. tm_isdst 1 reads the fields as daylight time, -1 lets
// the rules decide, anything else reads them as standard time. On failure the record takes
// the error form above and the result is TIME_VALUE_ERROR.
std::int64_t LocalTimeToSeconds(std::tm* time);
std::int64_t LocalTimeToSeconds(std::tm* time, const TimeZoneRules& rules);

} // namespace YCommon
