#pragma once
// When the yearly daylight period of a zone applies.
#include "TimeZoneRules.h"

#include <cstdint>

namespace YCommon
{

// True when daylight time applies at the instant (seconds since 1970 UTC) under the
// process's zone (or `rules`). A daylight period that spans New Year is handled.
bool IsDaylightTime(std::int64_t value);
bool IsDaylightTime(std::int64_t value, const TimeZoneRules& rules);

// Time value of local-standard midnight of the transition day: the week-th (5 = last)
// weekday (0 = Sunday) of the month (1-12) of the year. Returns TIME_VALUE_ERROR for a
// week, month or weekday out of range or a year below 1.
std::int64_t GetTransitionTime(int year, int month, int weekday, int week);
std::int64_t GetTransitionTime(int year, int month, int weekday, int week, const TimeZoneRules& rules);

} // namespace YCommon
