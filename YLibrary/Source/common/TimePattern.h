#pragma once
// Time stamps and dates in file names, written through one small pattern language: every
// "%DayOfTheWeek", "%요일" (Korean weekday name), "%Year", "%Month", "%Day", "%Hour",
// "%Minute" and "%Second" is replaced; all other text stays as it is.
#include "TimeZoneRules.h"

#include <atlstr.h>

#include <ctime>

namespace YCommon
{

// The pattern filled in from the broken-down local time (null: now), which is normalised in
// place. Numbers have two digits, the year four. An instant that cannot be converted reads
// 0000-01-01 00:00:00, weekday "Unknown" / "모름".
CString FormatTime(CString pattern, std::tm* time);
CString FormatTime(CString pattern, std::tm* time, const TimeZoneRules& rules);

// The same for a pattern in the thread's ANSI code page; "%요일" is found only when that
// code page holds Hangul.
CStringA FormatTime(CStringA pattern, std::tm* time);
CStringA FormatTime(CStringA pattern, std::tm* time, const TimeZoneRules& rules);

} // namespace YCommon
