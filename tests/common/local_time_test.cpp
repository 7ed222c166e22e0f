/*
 * Tests converting between second counts and local calendar records under time zone rules.
 * LoadTimeZoneRules turns a TIME_ZONE_INFORMATION into a TimeZoneRules, which SecondsToLocalTime,
 * LocalTimeToSeconds, IsDaylightTime and GetTransitionTime then take. Instants are built by Utc on
 * the scale std::time uses, as the current-time test checks. Describe prints every tm field, so a
 * whole record compares as one string. Results are checked against hand-worked tables, against the
 * system's own zone conversion, and at the calendar's edges, where TIME_VALUE_ERROR and the fixed
 * ERROR_FORM record stand for failure.
 */
#include "Calendar.h"
#include "DaylightTime.h"
#include "LocalTime.h"
#include "TimeZoneRules.h"
#include "time_zones.h"
#include "tm_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

using namespace YCommon;
using namespace TestZones;
using TestTimes::Record;

namespace
{
// A default TimeZoneRules has no bias and no daylight time, so the fields are read as UTC.
// Subtracting CALENDAR_EPOCH_OFFSET moves the count onto the scale that SecondsToLocalTime takes.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    return DateToSeconds(year, month, day, hour, minute, second, true, TimeZoneRules()) -
           CALENDAR_EPOCH_OFFSET;
}

std::string Describe(const std::tm& t)
{
    char text[96];
    // tm_year is widened before 1900 is added, since a record year of INT_MAX would overflow int;
    // "%04lld" then prints years of five or more digits in full.
    snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d",
             static_cast<long long>(t.tm_year) + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             t.tm_wday, t.tm_yday, t.tm_isdst);
    return text;
}

std::string Describe(int year, int month, int day, int hour, int minute, int second)
{
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

// Only the wall-clock fields.
std::string WallClock(const std::tm& t)
{
    // The first 19 characters are the date and time for four-digit years, which is all the
    // comparisons here use.
    return Describe(t).substr(0, 19);
}

// The record a failed conversion leaves behind: year 0, January 1, midnight, with weekday -1 as
// the mark.
const std::string ERROR_FORM = "0000-01-01 00:00:00 wday -1 yday 0 dst 0";
} // namespace

TEST(TimeZoneRules, ReadsTheYearlyRuleOfAZone)
{
    TIME_ZONE_INFORMATION zone = Sydney();
    // StandardBias and the start minute and second are moved off Sydney's own values so each is
    // seen to pass through. The rest reads UTC+10, with daylight starting on the first Sunday of
    // October at 02:00 and ending in April at 03:00.
    zone.StandardBias = 7;
    zone.DaylightDate.wMinute = 4;
    zone.DaylightDate.wSecond = 5;
    const TimeZoneRules rules = LoadTimeZoneRules(zone);
    EXPECT_EQ(1, rules.m_daylightInUse);
    EXPECT_EQ(-600, rules.m_bias);
    EXPECT_EQ(7, rules.m_standardBias);
    EXPECT_EQ(-60, rules.m_daylightBias);
    EXPECT_EQ(10, rules.m_daylightStart.m_month);
    EXPECT_EQ(0, rules.m_daylightStart.m_weekday);
    EXPECT_EQ(1, rules.m_daylightStart.m_week);
    EXPECT_EQ(2, rules.m_daylightStart.m_hour);
    EXPECT_EQ(4, rules.m_daylightStart.m_minute);
    EXPECT_EQ(5, rules.m_daylightStart.m_second);
    EXPECT_EQ(4, rules.m_daylightEnd.m_month);
    EXPECT_EQ(3, rules.m_daylightEnd.m_hour);
}

TEST(TimeZoneRules, ZonesWithoutAYearlyDaylightRuleRunOnStandardTime)
{
    // Each zone must load with daylight time off: one gives dates with a year instead of a yearly
    // rule, one a zero daylight bias, one a zero month, and Seoul has no daylight rule.
    TIME_ZONE_INFORMATION absolute = Berlin();
    absolute.DaylightDate.wYear = 2024;
    absolute.StandardDate.wYear = 2024;
    TIME_ZONE_INFORMATION noShift = Berlin();
    noShift.DaylightBias = 0;
    TIME_ZONE_INFORMATION noMonth = Berlin();
    noMonth.DaylightDate.wMonth = 0;

    for (const TIME_ZONE_INFORMATION& zone : {absolute, noShift, noMonth, Seoul()})
    {
        const TimeZoneRules rules = LoadTimeZoneRules(zone);
        EXPECT_EQ(0, rules.m_daylightInUse);
        EXPECT_FALSE(IsDaylightTime(Utc(2024, 7, 1, 12, 0, 0), rules));
        const std::int64_t july = Utc(2024, 7, 1, 12, 0, 0);
        EXPECT_EQ(0, SecondsToLocalTime(&july, rules).tm_isdst);
    }
}

TEST(TimeZoneRules, TheProcessRulesAreThoseOfTheSystem)
{
    TIME_ZONE_INFORMATION zone{};
    ASSERT_NE(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(&zone));
    const TimeZoneRules expected = LoadTimeZoneRules(zone);
    const TimeZoneRules& rules = GetTimeZoneRules();
    EXPECT_EQ(expected.m_bias, rules.m_bias);
    EXPECT_EQ(expected.m_daylightInUse, rules.m_daylightInUse);
    EXPECT_EQ(expected.m_daylightBias, rules.m_daylightBias);
    EXPECT_EQ(expected.m_daylightStart.m_month, rules.m_daylightStart.m_month);
    EXPECT_EQ(expected.m_daylightEnd.m_month, rules.m_daylightEnd.m_month);
    // The same address on both calls shows GetTimeZoneRules returns one stored object rather than
    // loading it again.
    EXPECT_EQ(&rules, &GetTimeZoneRules()); // loaded once
}

TEST(LocalTime, NowAgreesWithTheSystemsLocalTime)
{
    // Retried, since the clock may pass a second boundary between the two readings.
    std::string ours, system;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        // nullptr asks for the current instant under the process's own rules.
        ours = WallClock(SecondsToLocalTime(nullptr));
        system = Describe(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
        if (ours == system)
            break;
    }
    EXPECT_EQ(system, ours);

    // Reading std::time before and after brackets the current instant that
    // LocalTimeToSeconds(nullptr) must return.
    const std::int64_t before = std::time(nullptr);
    const std::int64_t now = LocalTimeToSeconds(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, std::time(nullptr));
}

TEST(LocalTime, KnownInstantsInZonesOfEitherBiasSign)
{
    struct Case
    {
        const char* zone;
        TIME_ZONE_INFORMATION info;
        int utc[6];
        const char* local; // wall clock, weekday, day of year, daylight flag
    } cases[] = {
        {"Seoul", Seoul(), {1970, 1, 1, 0, 0, 0}, "1970-01-01 09:00:00 wday 4 yday 0 dst 0"},
        {"Pacific", Pacific(), {1970, 1, 1, 0, 0, 0}, "1969-12-31 16:00:00 wday 3 yday 364 dst 0"},
        {"Newfoundland", Newfoundland(), {2024, 1, 15, 12, 0, 0}, "2024-01-15 08:30:00 wday 1 yday 14 dst 0"},
        {"Newfoundland",
         Newfoundland(),
         {2024, 7, 15, 12, 0, 0},
         "2024-07-15 09:30:00 wday 1 yday 196 dst 1"},
        // Northern: daylight in July, one hour more on the clock; none in January.
        {"Northern", NorthernPlain(), {2024, 7, 1, 12, 0, 0}, "2024-07-01 13:00:00 wday 1 yday 182 dst 1"},
        {"Northern", NorthernPlain(), {2024, 1, 15, 12, 0, 0}, "2024-01-15 12:00:00 wday 1 yday 14 dst 0"},
        {"Northern", NorthernPlain(), {2024, 3, 31, 1, 59, 59}, "2024-03-31 01:59:59 wday 0 yday 90 dst 0"},
        {"Northern", NorthernPlain(), {2024, 3, 31, 2, 0, 0}, "2024-03-31 03:00:00 wday 0 yday 90 dst 1"},
        {"Northern", NorthernPlain(), {2024, 10, 27, 1, 59, 59}, "2024-10-27 02:59:59 wday 0 yday 300 dst 1"},
        {"Northern", NorthernPlain(), {2024, 10, 27, 2, 0, 0}, "2024-10-27 02:00:00 wday 0 yday 300 dst 0"},
        {"Berlin", Berlin(), {2024, 3, 31, 0, 59, 59}, "2024-03-31 01:59:59 wday 0 yday 90 dst 0"},
        {"Berlin", Berlin(), {2024, 3, 31, 1, 0, 0}, "2024-03-31 03:00:00 wday 0 yday 90 dst 1"},
        {"Pacific", Pacific(), {2024, 3, 10, 9, 59, 59}, "2024-03-10 01:59:59 wday 0 yday 69 dst 0"},
        {"Pacific", Pacific(), {2024, 3, 10, 10, 0, 0}, "2024-03-10 03:00:00 wday 0 yday 69 dst 1"},
        {"Pacific", Pacific(), {2024, 11, 3, 8, 59, 59}, "2024-11-03 01:59:59 wday 0 yday 307 dst 1"},
        {"Pacific", Pacific(), {2024, 11, 3, 9, 0, 0}, "2024-11-03 01:00:00 wday 0 yday 307 dst 0"},
        // Southern: daylight in December, none in June; the period runs through New Year.
        {"Sydney", Sydney(), {2024, 12, 15, 0, 0, 0}, "2024-12-15 11:00:00 wday 0 yday 349 dst 1"},
        {"Sydney", Sydney(), {2024, 6, 15, 0, 0, 0}, "2024-06-15 10:00:00 wday 6 yday 166 dst 0"},
        {"Sydney", Sydney(), {2024, 12, 31, 12, 59, 59}, "2024-12-31 23:59:59 wday 2 yday 365 dst 1"},
        {"Sydney", Sydney(), {2024, 12, 31, 13, 0, 0}, "2025-01-01 00:00:00 wday 3 yday 0 dst 1"},
        {"Sydney", Sydney(), {2024, 4, 6, 15, 59, 59}, "2024-04-07 02:59:59 wday 0 yday 97 dst 1"},
        {"Sydney", Sydney(), {2024, 4, 6, 16, 0, 0}, "2024-04-07 02:00:00 wday 0 yday 97 dst 0"},
        {"Sydney", Sydney(), {2024, 10, 5, 15, 59, 59}, "2024-10-06 01:59:59 wday 0 yday 279 dst 0"},
        {"Sydney", Sydney(), {2024, 10, 5, 16, 0, 0}, "2024-10-06 03:00:00 wday 0 yday 279 dst 1"},
        {"LordHowe", LordHowe(), {2024, 1, 1, 0, 0, 0}, "2024-01-01 11:00:00 wday 1 yday 0 dst 1"},
        {"LordHowe", LordHowe(), {2024, 7, 1, 0, 0, 0}, "2024-07-01 10:30:00 wday 1 yday 182 dst 0"},
    };
    // Each case converts a UTC instant to a local record, compares the whole record, then converts
    // back. The round trip must land on the same instant and leave the record unchanged.
    for (const Case& c : cases)
    {
        const TimeZoneRules rules = LoadTimeZoneRules(c.info);
        const std::int64_t value = Utc(c.utc[0], c.utc[1], c.utc[2], c.utc[3], c.utc[4], c.utc[5]);
        const std::tm local = SecondsToLocalTime(&value, rules);
        const std::string at = std::string(c.zone) + " at " +
                               Describe(c.utc[0], c.utc[1], c.utc[2], c.utc[3], c.utc[4], c.utc[5]) + " UTC";
        EXPECT_EQ(c.local, Describe(local)) << at;
        // Pacific at 08:59:59 and 09:00:00 UTC on 3 November reads 01:59:59 with dst 1, then
        // 01:00:00 with dst 0. The same clock hour occurs twice, and only the flag tells the two
        // apart on the way back.
        EXPECT_EQ(local.tm_isdst == 1, IsDaylightTime(value, rules)) << at;

        // Back again: the wall clock with its daylight flag names the same instant.
        std::tm record = local;
        EXPECT_EQ(value, LocalTimeToSeconds(&record, rules)) << at;
        EXPECT_EQ(c.local, Describe(record)) << at;
    }
}

TEST(LocalTime, AgreesWithTheSystemsConversionForEachZone)
{
    struct Named
    {
        const char* name;
        TIME_ZONE_INFORMATION info;
    } zones[] = {{"Seoul", Seoul()},      {"Northern", NorthernPlain()},    {"Berlin", Berlin()},
                 {"Pacific", Pacific()},  {"Newfoundland", Newfoundland()}, {"Sydney", Sydney()},
                 {"LordHowe", LordHowe()}};
    // Sampling covers 2023 through 2025. At most five mismatches are reported per zone, so a
    // broken zone doesn't flood the output.
    const std::int64_t from = Utc(2023, 1, 1, 0, 0, 0);
    const std::int64_t to = Utc(2026, 1, 1, 0, 0, 0);
    for (const Named& zone : zones)
    {
        const TimeZoneRules rules = LoadTimeZoneRules(zone.info);
        int mismatches = 0;
        // Every 1997 seconds across three years passes each transition within the hour.
        for (std::int64_t value = from; value < to && mismatches < 5; value += 1997)
        {
            // Multiplying by 10,000,000 gives FILETIME's 100-nanosecond ticks.
            const std::int64_t ticks = (value + CALENDAR_EPOCH_OFFSET - 50491123200) * 10000000;
            // FILETIME takes the low 32 bits first, then the high 32 bits.
            FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
            SYSTEMTIME utc{}, local{};
            ASSERT_TRUE(FileTimeToSystemTime(&file, &utc));
            // The system converts straight from the TIME_ZONE_INFORMATION without
            // LoadTimeZoneRules, which makes it an independent reference.
            ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone.info, &utc, &local));
            const std::string expected =
                Describe(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
            const std::string ours = WallClock(SecondsToLocalTime(&value, rules));
            if (ours != expected)
            {
                ++mismatches;
                ADD_FAILURE() << zone.name << " at UTC "
                              << Describe(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                                          utc.wSecond)
                              << ": ours " << ours << ", system " << expected;
            }
        }
    }
}

TEST(LocalTime, DaylightFlagOfTheCallerDecidesHowTheClockIsRead)
{
    const TimeZoneRules rules = LoadTimeZoneRules(NorthernPlain());
    struct Case
    {
        std::tm record;
        std::int64_t value;
        const char* normalised;
    } cases[] = {
        // Unknown flag: the rules decide.
        {Record(2024, 7, 1, 13, 0, 0, -1), Utc(2024, 7, 1, 12, 0, 0),
         "2024-07-01 13:00:00 wday 1 yday 182 dst 1"},
        {Record(2024, 1, 15, 12, 0, 0, -1), Utc(2024, 1, 15, 12, 0, 0),
         "2024-01-15 12:00:00 wday 1 yday 14 dst 0"},
        // A standard-time reading in summer lands an hour later on the daylight clock.
        {Record(2024, 7, 1, 12, 0, 0, 0), Utc(2024, 7, 1, 12, 0, 0),
         "2024-07-01 13:00:00 wday 1 yday 182 dst 1"},
        // A daylight reading in winter lands an hour earlier on the standard clock.
        {Record(2024, 1, 15, 12, 0, 0, 1), Utc(2024, 1, 15, 11, 0, 0),
         "2024-01-15 11:00:00 wday 1 yday 14 dst 0"},
        // Any other flag value reads standard time.
        {Record(2024, 1, 15, 12, 0, 0, 5), Utc(2024, 1, 15, 12, 0, 0),
         "2024-01-15 12:00:00 wday 1 yday 14 dst 0"},
    };
    for (Case& c : cases)
    {
        const std::string input = Describe(c.record);
        // LocalTimeToSeconds both returns the instant and rewrites the record to its normalised
        // fields, so both results are checked.
        EXPECT_EQ(c.value, LocalTimeToSeconds(&c.record, rules)) << input;
        EXPECT_EQ(c.normalised, Describe(c.record)) << input;
    }
}

TEST(LocalTime, RecordIsNormalisedInPlace)
{
    // Seoul has no daylight time, so only the carrying of calendar fields is under test here.
    const TimeZoneRules seoul = LoadTimeZoneRules(Seoul());
    struct Case
    {
        std::tm record;
        const char* normalised;
    } cases[] = {
        {Record(2023, 13, 1, 0, 0, 0, 0), "2024-01-01 00:00:00 wday 1 yday 0 dst 0"}, // month 12 + 1
        {Record(2024, 3, 0, 0, 0, 0, 0), "2024-02-29 00:00:00 wday 4 yday 59 dst 0"}, // leap year
        {Record(2023, 3, 0, 0, 0, 0, 0), "2023-02-28 00:00:00 wday 2 yday 58 dst 0"},
        {Record(1900, 3, 0, 12, 0, 0, 0), "1900-02-28 12:00:00 wday 3 yday 58 dst 0"},
        {Record(2000, 3, 0, 12, 0, 0, 0), "2000-02-29 12:00:00 wday 2 yday 59 dst 0"},
        {Record(2100, 3, 0, 12, 0, 0, 0), "2100-02-28 12:00:00 wday 0 yday 58 dst 0"},
        {Record(2400, 3, 0, 12, 0, 0, 0), "2400-02-29 12:00:00 wday 2 yday 59 dst 0"},
        {Record(2024, 1, 1, -1, 0, 0, 0), "2023-12-31 23:00:00 wday 0 yday 364 dst 0"},
        {Record(2024, 1, 31, 24, 59, 60, 0), "2024-02-01 01:00:00 wday 4 yday 31 dst 0"},
        {Record(2024, 0, 1, 0, 0, 0, 0), "2023-12-01 00:00:00 wday 5 yday 334 dst 0"},
        {Record(10000, 1, 1, 0, 0, 0, 0), "10000-01-01 00:00:00 wday 6 yday 0 dst 0"},
    };
    // Out-of-range fields carry. Hour -1 of 1 January 2024 borrows a day, giving 2023-12-31 23:00.
    // Month 0 is December of the year before. Day 0 of March is the last day of February: 29 in
    // 2024, 2000 and 2400, and 28 in 2023, 1900 and 2100 under the Gregorian century rule.
    // 24:59:60 on 31 January carries to 1 February 01:00:00.
    for (Case& c : cases)
    {
        c.record.tm_wday = 99; // what the caller left there is ignored
        c.record.tm_yday = -5;
        const std::string input = Describe(c.record);
        const std::int64_t value = LocalTimeToSeconds(&c.record, seoul);
        EXPECT_NE(TIME_VALUE_ERROR, value) << input;
        EXPECT_EQ(c.normalised, Describe(c.record)) << input;
    }
}

TEST(LocalTime, InstantsOutsideTheCalendarGiveTheErrorForm)
{
    // A default TimeZoneRules acts as UTC.
    const TimeZoneRules utc;
    const TimeZoneRules seoul = LoadTimeZoneRules(Seoul());
    const TimeZoneRules sydney = LoadTimeZoneRules(Sydney());
    // These are values at and below TIME_VALUE_ERROR, both int64 extremes, and the smallest value
    // to which adding CALENDAR_EPOCH_OFFSET would overflow.
    for (std::int64_t value : {TIME_VALUE_ERROR, TIME_VALUE_ERROR - 86400, std::int64_t{LLONG_MIN},
                               std::int64_t{LLONG_MAX}, std::int64_t{LLONG_MAX} - CALENDAR_EPOCH_OFFSET + 1})
    {
        EXPECT_EQ(ERROR_FORM, Describe(SecondsToLocalTime(&value, utc))) << value;
        // Sydney keeps daylight time in January, which must not pull the instant into year 1.
        EXPECT_EQ(ERROR_FORM, Describe(SecondsToLocalTime(&value, sydney))) << value;
    }
    EXPECT_FALSE(IsDaylightTime(LLONG_MIN, sydney));
    EXPECT_FALSE(IsDaylightTime(LLONG_MAX, sydney));

    // The calendar's first second, and the local first second of a zone ahead of UTC.
    const std::int64_t first = -CALENDAR_EPOCH_OFFSET;
    // Only the first UTC second is accepted. In Seoul, nine hours ahead, the instant whose local
    // clock reads 0001-01-01 00:00 lies before it and is refused, while the first second itself
    // reads 09:00.
    EXPECT_EQ("0001-01-01 00:00:00 wday 1 yday 0 dst 0", Describe(SecondsToLocalTime(&first, utc)));
    const std::int64_t firstInSeoul = -CALENDAR_EPOCH_OFFSET - 9 * 3600;
    EXPECT_EQ(ERROR_FORM, Describe(SecondsToLocalTime(&firstInSeoul, seoul)));
    EXPECT_EQ("0001-01-01 09:00:00 wday 1 yday 0 dst 0", Describe(SecondsToLocalTime(&first, seoul)));
}

TEST(LocalTime, RecordsOutsideTheCalendarGiveTheErrorValue)
{
    const TimeZoneRules seoul = LoadTimeZoneRules(Seoul());
    const TimeZoneRules sydney = LoadTimeZoneRules(Sydney());
    std::vector<std::tm> records = {
        Record(0, 12, 31, 0, 0, 0, 0),        // year 0
        Record(1, 1, 1, 0, 0, 0, 0),          // 0001-01-01 00:00 in Seoul is before UTC's year 1
        Record(2024, 1, INT_MIN, 0, 0, 0, 0), // far before year 1
        Record(2024, 1, 1, INT_MIN, 0, 0, -1),
    };
    std::tm beyond{};
    beyond.tm_year = INT_MAX; // the last year a record holds, then one month past it
    beyond.tm_mon = 12;
    beyond.tm_mday = 1;
    records.push_back(beyond);
    // With every field at INT_MAX, the month carry alone pushes the year past what tm_year holds.
    std::tm hugeMonth{};
    hugeMonth.tm_year = INT_MAX;
    hugeMonth.tm_mon = INT_MAX;
    hugeMonth.tm_mday = INT_MAX;
    hugeMonth.tm_hour = INT_MAX;
    records.push_back(hugeMonth);
    for (const TimeZoneRules* rules : {&seoul, &sydney})
    {
        // Each record is copied per set of rules, so the error form written into one check cannot
        // feed the next.
        for (std::tm record : records)
        {
            const std::string input = Describe(record);
            EXPECT_EQ(TIME_VALUE_ERROR, LocalTimeToSeconds(&record, *rules)) << input;
            // A failed conversion still overwrites the record with the error form.
            EXPECT_EQ(ERROR_FORM, Describe(record)) << input;
        }
    }
}

TEST(LocalTime, HugeFieldsThatStayWithinAYearOfTheRecordCarry)
{
    const TimeZoneRules utc;
    std::tm last{};
    last.tm_year = INT_MAX;
    last.tm_mon = 11;
    last.tm_mday = 31;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    // 31 December 23:59:59 of the largest year a record holds must convert without error and leave
    // the fields as they were.
    const std::int64_t value = LocalTimeToSeconds(&last, utc);
    EXPECT_NE(TIME_VALUE_ERROR, value);
    EXPECT_EQ(INT_MAX, last.tm_year);
    EXPECT_EQ(11, last.tm_mon);
    EXPECT_EQ(31, last.tm_mday);
    EXPECT_EQ(364, last.tm_yday); // 2147485547 is a common year

    std::tm hours = Record(2024, 1, 1, INT_MAX, INT_MAX, INT_MAX, -1);
    // INT_MAX hours, minutes and seconds carry as INT_MAX × (3600 + 60 + 1) in 64 bits: 2147483647
    // × 3661 = 7861937631667 seconds after the start of 2024.
    const std::int64_t expected = Utc(2024, 1, 1, 0, 0, 0) + std::int64_t{INT_MAX} * (3600 + 60 + 1);
    EXPECT_EQ(expected, LocalTimeToSeconds(&hours, utc));
    // The weekday must still come out in range after such a large carry.
    EXPECT_GE(hours.tm_wday, 0);
}

TEST(LocalTime, ZoneRulesOutsideTheirRangeMeanNoDaylightTime)
{
    const TimeZoneRules valid = LoadTimeZoneRules(NorthernPlain());
    const std::int64_t july = Utc(2024, 7, 1, 12, 0, 0);
    ASSERT_TRUE(IsDaylightTime(july, valid));

    struct Case
    {
        const char* what;
        TimeZoneTransition TimeZoneRules::*transition;
        std::int32_t TimeZoneTransition::*field;
        std::int32_t value;
    } cases[] = {
        {"start month 0", &TimeZoneRules::m_daylightStart, &TimeZoneTransition::m_month, 0},
        {"start month 13", &TimeZoneRules::m_daylightStart, &TimeZoneTransition::m_month, 13},
        {"end month -1", &TimeZoneRules::m_daylightEnd, &TimeZoneTransition::m_month, -1},
        {"start weekday 7", &TimeZoneRules::m_daylightStart, &TimeZoneTransition::m_weekday, 7},
        {"end weekday -1", &TimeZoneRules::m_daylightEnd, &TimeZoneTransition::m_weekday, -1},
        {"start week 0", &TimeZoneRules::m_daylightStart, &TimeZoneTransition::m_week, 0},
        {"end week 6", &TimeZoneRules::m_daylightEnd, &TimeZoneTransition::m_week, 6},
    };
    for (const Case& c : cases)
    {
        // Each case breaks one field of a copy of otherwise valid rules. An out-of-range month,
        // weekday or week must switch daylight time off, not lead to some other date.
        TimeZoneRules rules = valid;
        (rules.*c.transition).*c.field = c.value;
        EXPECT_FALSE(IsDaylightTime(july, rules)) << c.what;
        EXPECT_EQ("2024-07-01 12:00:00 wday 1 yday 182 dst 0", Describe(SecondsToLocalTime(&july, rules)))
            << c.what;
    }
}

TEST(GetTransitionTime, Table)
{
    const TimeZoneRules utc;
    // Under Seoul's rules the transition falls at local standard midnight, nine hours before UTC
    // midnight, so at 15:00 UTC on the day before.
    const TimeZoneRules seoul = LoadTimeZoneRules(Seoul());
    struct Case
    {
        int year, month, weekday, week;
        std::int64_t expected;
    } cases[] = {
        {2024, 3, 0, 5, Utc(2024, 3, 31, 0, 0, 0)}, // last Sunday of March
        {2024, 10, 0, 5, Utc(2024, 10, 27, 0, 0, 0)},
        {2024, 3, 0, 2, Utc(2024, 3, 10, 0, 0, 0)},
        {2024, 9, 0, 1, Utc(2024, 9, 1, 0, 0, 0)},  // the month starts on that weekday
        {2024, 2, 4, 5, Utc(2024, 2, 29, 0, 0, 0)}, // a fifth Thursday in a leap February
        {2023, 2, 2, 5, Utc(2023, 2, 28, 0, 0, 0)}, // no fifth Tuesday: the fourth
        {2024, 6, 6, 5, Utc(2024, 6, 29, 0, 0, 0)},
        {2024, 3, 0, 0, TIME_VALUE_ERROR},
        {2024, 3, 0, 6, TIME_VALUE_ERROR},
        {2024, 0, 0, 1, TIME_VALUE_ERROR},
        {2024, 13, 0, 1, TIME_VALUE_ERROR},
        {2024, 3, -1, 1, TIME_VALUE_ERROR},
        {2024, 3, 7, 1, TIME_VALUE_ERROR},
        {0, 3, 0, 1, TIME_VALUE_ERROR},
    };
    // Weekday 0 is Sunday; 1 September 2024 was one. Week 5 means the last such weekday of the
    // month, so February 2023, with no fifth Tuesday, gives the fourth. A month, weekday, week or
    // year outside its range gives TIME_VALUE_ERROR.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GetTransitionTime(c.year, c.month, c.weekday, c.week, utc))
            << c.year << "/" << c.month << " weekday " << c.weekday << " week " << c.week;

    // Midnight of the local standard clock.
    EXPECT_EQ(Utc(2024, 3, 30, 15, 0, 0), GetTransitionTime(2024, 3, 0, 5, seoul));
}
