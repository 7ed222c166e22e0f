/*
 * Tests the calendar conversion in both directions against the Gregorian leap rules and against
 * Windows' own SYSTEMTIME and FILETIME conversion. DateToSeconds turns year, month, day and time
 * fields into seconds counted from the start of year 1. It carries out-of-range fields into the
 * next larger unit and returns -1 for anything before year 1. CalendarCountToDate turns a count
 * back into fields. WindowsCount reaches the same count through SystemTimeToFileTime, so each
 * comparison checks the library against an independent calendar for the years FILETIME covers.
 */
#include "Calendar.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace YCommon;

namespace
{
// Seconds from 0001-01-01 to 1601-01-01, where FILETIME counts from.
constexpr std::int64_t FILETIME_EPOCH_COUNT = 50491123200;

// Builds rules that differ from the default only in m_bias, which is counted in minutes: a bias of
// -540 moves the count 32400 seconds earlier.
TimeZoneRules ZoneWithBias(int bias)
{
    TimeZoneRules rules;
    rules.m_bias = bias;
    return rules;
}

// The calendar count that Windows' own calendar gives for a UTC date.
std::int64_t WindowsCount(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME date{};
    date.wYear = year;
    date.wMonth = month;
    date.wDay = day;
    date.wHour = hour;
    date.wMinute = minute;
    date.wSecond = second;
    FILETIME file{};
    // A rejected date records a failure but still returns a count, so the caller's own comparison
    // reports which date it was.
    EXPECT_TRUE(SystemTimeToFileTime(&date, &file)) << year << "-" << month << "-" << day;
    // FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10^7 gives whole seconds, which
    // is exact because the SYSTEMTIME had no milliseconds, and adding the epoch distance moves the
    // origin to year 1.
    const std::int64_t ticks = (std::int64_t{file.dwHighDateTime} << 32) | file.dwLowDateTime;
    return ticks / 10000000 + FILETIME_EPOCH_COUNT;
}
} // namespace

TEST(Calendar, LeapYears)
{
    struct Case
    {
        int year;
        bool leap;
    } cases[] = {
        {1900, false}, {2000, true}, {2100, false}, {2400, true}, {2024, true},
        {2023, false}, {4, true},    {1, false},    {1600, true}, {1700, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.leap, IsLeapYear(c.year)) << c.year;
}

TEST(Calendar, EpochsLieTheGivenDistanceApart)
{
    const TimeZoneRules utc;
    // The count starts at zero on the first second of year 1.
    EXPECT_EQ(0, DateToSeconds(1, 1, 1, 0, 0, 0, true, utc));
    // Ties the library's epoch constant to the count of the Unix epoch date, so conversions
    // between the two origins agree.
    EXPECT_EQ(CALENDAR_EPOCH_OFFSET, DateToSeconds(1970, 1, 1, 0, 0, 0, true, utc));
    // One whole 400-year cycle.
    EXPECT_EQ(12622780800, DateToSeconds(401, 1, 1, 0, 0, 0, true, utc));
}

TEST(Calendar, AgreesWithWindowsAroundEveryCenturyLeapRule)
{
    const TimeZoneRules utc;
    // 1700, 1900 and 2100 skip the leap day, while 2000 and 2400 keep it. 30000 is still below the
    // last year a SYSTEMTIME can hold.
    for (int year : {1601, 1700, 1900, 1970, 1999, 2000, 2001, 2024, 2100, 2400, 9999, 30000})
    {
        // February 28 and March 1 lie on either side of any leap day, so a leap day counted in the
        // wrong year shifts the March result by 86400.
        for (auto [month, day] : {std::pair{1, 1}, {2, 28}, {3, 1}, {12, 31}})
        {
            EXPECT_EQ(WindowsCount(WORD(year), WORD(month), WORD(day), 13, 14, 15),
                      DateToSeconds(year, month, day, 13, 14, 15, true, utc))
                << year << "-" << month << "-" << day;
        }
        // Windows rejects February 29 in other years, so only leap years get that check.
        if (IsLeapYear(year))
        {
            EXPECT_EQ(WindowsCount(WORD(year), 2, 29), DateToSeconds(year, 2, 29, 0, 0, 0, true, utc))
                << year;
        }
    }
}

TEST(Calendar, MonthAndDayCarry)
{
    const TimeZoneRules utc;
    struct Case
    {
        int year, month, day, hour, minute, second;
        int normalYear, normalMonth, normalDay, normalHour, normalMinute, normalSecond;
    } cases[] = {
        {2024, 0, 1, 0, 0, 0, /**/ 2023, 12, 1, 0, 0, 0}, // month 0: December before
        {2024, 13, 1, 0, 0, 0, /**/ 2025, 1, 1, 0, 0, 0}, // month 13: January after
        {2024, -11, 1, 0, 0, 0, /**/ 2023, 1, 1, 0, 0, 0},
        {2024, -12, 1, 0, 0, 0, /**/ 2022, 12, 1, 0, 0, 0},
        {2024, 3, 0, 0, 0, 0, /**/ 2024, 2, 29, 0, 0, 0}, // day 0 of March, leap year
        {2023, 3, 0, 0, 0, 0, /**/ 2023, 2, 28, 0, 0, 0},
        {2100, 3, 0, 0, 0, 0, /**/ 2100, 2, 28, 0, 0, 0},
        {2000, 3, 0, 0, 0, 0, /**/ 2000, 2, 29, 0, 0, 0},
        {2023, 12, 32, 0, 0, 0, /**/ 2024, 1, 1, 0, 0, 0},
        {2024, 1, 1, -1, 0, 0, /**/ 2023, 12, 31, 23, 0, 0},
        {2024, 1, 1, 24, 60, 60, /**/ 2024, 1, 2, 1, 1, 0},
        {2024, 1, 1, 0, 0, -1, /**/ 2023, 12, 31, 23, 59, 59},
    };
    // Each case is compared with its normalised form rather than with a fixed count, so only the
    // carrying rule is tested. For example, 24:60:60 carries 60 seconds into a minute, 61 minutes
    // into an hour and a minute, and 25 hours into a day and an hour, giving 01:01:00 on the next
    // day.
    for (const Case& c : cases)
    {
        EXPECT_EQ(DateToSeconds(c.normalYear, c.normalMonth, c.normalDay, c.normalHour, c.normalMinute,
                                c.normalSecond, true, utc),
                  DateToSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second, true, utc))
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
    }
}

TEST(Calendar, YearBelowOneIsRefused)
{
    const TimeZoneRules utc;
    // Years at or below zero give -1 instead of a count before year 1.
    EXPECT_EQ(-1, DateToSeconds(0, 12, 31, 0, 0, 0, true, utc));
    EXPECT_EQ(-1, DateToSeconds(1, 0, 1, 0, 0, 0, true, utc)); // month 0 carries into year 0
    EXPECT_EQ(-1, DateToSeconds(-5, 1, 1, 0, 0, 0, true, utc));
    EXPECT_EQ(0, DateToSeconds(0, 13, 1, 0, 0, 0, true, utc)); // month 13 of year 0 is year 1
}

TEST(Calendar, ExtremeFieldsDoNotOverflow)
{
    const TimeZoneRules utc;
    constexpr int MAX = 2147483647;
    // With every field at the int maximum the total must stay positive, so no field's contribution
    // may wrap the sum.
    EXPECT_GT(DateToSeconds(MAX, MAX, MAX, MAX, MAX, MAX, true, utc), 0);
    // -MAX months reaches roughly 179 million years before year 1, which gives the refusal rather
    // than a wrapped count. In the next check, day MAX of January is MAX - 1 days after day 1,
    // hence (MAX - 1) * 86400.
    EXPECT_EQ(-1, DateToSeconds(1, -MAX, 1, 0, 0, 0, true, utc));
    // A day count far beyond 32 bits of seconds carries into later years.
    EXPECT_EQ(std::int64_t{MAX - 1} * 86400, DateToSeconds(1, 1, MAX, 0, 0, 0, true, utc));
}

TEST(Calendar, LocalStandardTimeAddsTheBias)
{
    const std::int64_t utc = DateToSeconds(2024, 7, 1, 12, 0, 0, true, TimeZoneRules());
    // For local standard time the UTC count is the local count plus the bias in minutes: -540
    // gives nine hours earlier and 480 gives eight hours later.
    EXPECT_EQ(utc - 9 * 3600, DateToSeconds(2024, 7, 1, 12, 0, 0, false, ZoneWithBias(-540)));
    EXPECT_EQ(utc + 8 * 3600, DateToSeconds(2024, 7, 1, 12, 0, 0, false, ZoneWithBias(480)));
    // With the UTC flag set the bias is not applied.
    EXPECT_EQ(utc, DateToSeconds(2024, 7, 1, 12, 0, 0, true, ZoneWithBias(480)));
}

TEST(Calendar, CountToDateAgreesWithWindows)
{
    // A spread of instants from the calendar's start to far beyond 9999.
    for (std::int64_t count = 0; count < 400 * std::int64_t{12622780800} / 4; count += 9876543211)
    {
        // The bound is 100 cycles of 400 years, but the loop stops earlier, once a date passes the
        // largest SYSTEMTIME year.
        const CalendarDate date = CalendarCountToDate(count);
        if (date.m_year > 30827) // the last year a SYSTEMTIME can hold
            break;
        // Windows has no FILETIME before 1601, so these counts have nothing to compare with.
        if (date.m_year < 1601)
            continue;
        // A round trip: the fields the library gives back must map through Windows to the same
        // count.
        EXPECT_EQ(count, WindowsCount(WORD(date.m_year), WORD(date.m_month), WORD(date.m_day),
                                      WORD(date.m_hour), WORD(date.m_minute), WORD(date.m_second)));
        FILETIME file{};
        // This reverses WindowsCount's arithmetic to rebuild the FILETIME. Matching wDayOfWeek
        // means m_weekday uses 0 for Sunday, as SYSTEMTIME does.
        const std::int64_t ticks = (count - FILETIME_EPOCH_COUNT) * 10000000;
        file.dwLowDateTime = static_cast<DWORD>(ticks);
        file.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        SYSTEMTIME windows{};
        ASSERT_TRUE(FileTimeToSystemTime(&file, &windows));
        EXPECT_EQ(windows.wDayOfWeek, date.m_weekday) << count;
    }
    const CalendarDate first = CalendarCountToDate(0);
    EXPECT_EQ(1, first.m_year);
    EXPECT_EQ(1, first.m_weekday); // 0001-01-01 was a Monday
    const CalendarDate lastOfLeap =
        CalendarCountToDate(DateToSeconds(2024, 12, 31, 23, 59, 59, true, TimeZoneRules()));
    // m_dayOfYear counts from 0, so the last day of a 366-day year is 365.
    EXPECT_EQ(365, lastOfLeap.m_dayOfYear);
    EXPECT_EQ(12, lastOfLeap.m_month);
    EXPECT_EQ(31, lastOfLeap.m_day);
}
