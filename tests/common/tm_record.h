#pragma once
// Calendar records (std::tm) written field by field, as the time tests feed them in.
#include <ctime>

namespace TestTimes
{

// `isdst` as std::mktime reads it: -1 leaves it to the zone's rules, 0 standard time, above 0
// daylight time.
inline std::tm Record(int year, int month, int day, int hour, int minute, int second, int isdst = -1)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = isdst;
    return t;
}

} // namespace TestTimes
