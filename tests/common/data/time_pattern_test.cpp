/*
 * Tests FormatTime, which fills a pattern's percent tokens from a std::tm record read through a
 * TimeZoneRules. The tokens are year, month, day, hour, minute, second, the English weekday and
 * the Korean weekday. Each case builds a record with Record, which takes a calendar year and a
 * 1-based month, then formats it and compares the text. Several cases also check that FormatTime
 * writes the normalised fields back into the caller's record. The narrow-pattern cases set the
 * thread's code page with ThreadCodePageScope, and the clock case compares a null record against
 * GetLocalTime.
 */
#include "Calendar.h"
#include "TimePattern.h"
#include "thread_code_page.h"
#include "time_zones.h"
#include "tm_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

using namespace YCommon;
using namespace TestZones;
using TestTimes::Record;

namespace
{
// Copies exactly GetLength bytes into a std::string, so EXPECT_EQ compares the raw code-page bytes
// and prints them when they differ.
std::string Bytes(const CStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Encodes wide text in the given code page into a 256-byte buffer. With a source length of -1,
// WideCharToMultiByte counts the terminating null, hence length - 1: "%Year" gives 6 and keeps 5
// bytes. A failed conversion returns 0, which yields an empty string.
std::string InCodePage(UINT codePage, const wchar_t* text)
{
    char bytes[256] = {};
    const int length = WideCharToMultiByte(codePage, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return std::string(bytes, length > 0 ? static_cast<size_t>(length - 1) : 0);
}
} // namespace

TEST(FormatTime, ReplacesEveryToken)
{
    const TimeZoneRules utc;
    struct Case
    {
        const wchar_t* pattern;
        const wchar_t* expected;
    } cases[] = {
        {L"%Year%Month%Day", L"20240305"},
        {L"%Year-%Month-%Day %Hour:%Minute:%Second", L"2024-03-05 09:05:07"},
        {L"[%Hour:%Minute:%Second]", L"[09:05:07]"},
        {L"%DayOfTheWeek %Day", L"Tuesday 05"}, // the long token before the short one
        {L"%Day %DayOfTheWeek", L"05 Tuesday"},
        {L"%DayOfTheWeeks", L"Tuesdays"},
        {L"%Days", L"05s"},
        {L"%요일, %DayOfTheWeek", L"화요일, Tuesday"},
        {L"%Year/%Year", L"2024/2024"},
        {L"100% %x %", L"100% %x %"},     // a percent sign that starts no token
        {L"%year %YEAR", L"%year %YEAR"}, // tokens are case-sensitive
        {L"%%Year", L"%2024"},
        {L"", L""},
        {L"no tokens", L"no tokens"},
    };
    // The record is rebuilt for every case because FormatTime may rewrite the record it is given.
    for (const Case& c : cases)
    {
        // 2024-03-05 09:05:07 is a Tuesday, and its single-digit fields show that each field is
        // padded to two digits.
        std::tm time = Record(2024, 3, 5, 9, 5, 7);
        EXPECT_STREQ(c.expected, FormatTime(c.pattern, &time, utc).GetString()) << std::wstring(c.pattern);
    }
}

TEST(FormatTime, WeekdayNamesInBothLanguages)
{
    const TimeZoneRules utc;
    const wchar_t* names[][2] = {
        {L"Sunday", L"일요일"},   {L"Monday", L"월요일"}, {L"Tuesday", L"화요일"},  {L"Wednesday", L"수요일"},
        {L"Thursday", L"목요일"}, {L"Friday", L"금요일"}, {L"Saturday", L"토요일"},
    };
    // March 3 to 9 of 2024 run from Sunday to Saturday, so day is both the tm_wday and the row of
    // names.
    for (int day = 0; day < 7; ++day)
    {
        std::tm time = Record(2024, 3, 3 + day, 12, 0, 0); // 2024-03-03 was a Sunday
        const std::wstring expected = std::wstring(names[day][0]) + L"/" + names[day][1];
        EXPECT_EQ(expected, FormatTime(L"%DayOfTheWeek/%요일", &time, utc).GetString()) << day;
    }
}

TEST(FormatTime, NormalisesTheCallersRecord)
{
    const TimeZoneRules utc;
    // Record's month 13 is tm_mon 12. Normalising it carries into the next year, giving tm_year
    // 124 (years since 1900) and tm_mon 0.
    std::tm time = Record(2023, 13, 1, 0, 0, 0); // one month past December
    time.tm_wday = 99;                           // a weekday with no name: recomputed
    EXPECT_STREQ(L"2024-01-01 Monday",
                 FormatTime(L"%Year-%Month-%Day %DayOfTheWeek", &time, utc).GetString());
    EXPECT_EQ(124, time.tm_year);
    EXPECT_EQ(0, time.tm_mon);
    EXPECT_EQ(1, time.tm_wday);

    // Day 0 of March normalises to the last day of February, which is the 29th because 2024 is a
    // leap year.
    std::tm leap = Record(2024, 3, 0, 0, 0, 0);
    EXPECT_STREQ(L"2024-02-29", FormatTime(L"%Year-%Month-%Day", &leap, utc).GetString());
}

TEST(FormatTime, UnconvertibleTimeReadsAsYearZero)
{
    const TimeZoneRules utc;
    // A calendar year of 0 cannot be converted. Every numeric field then prints as zeros, both
    // weekday tokens print their unknown names, and tm_wday is set to -1.
    std::tm time = Record(0, 6, 15, 12, 30, 0);
    EXPECT_STREQ(
        L"0000-01-01 00:00:00 Unknown 모름",
        FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second %DayOfTheWeek %요일", &time, utc).GetString());
    EXPECT_EQ(-1, time.tm_wday);

    // The same in a zone whose daylight time is in force on 1 January.
    const TimeZoneRules sydney = LoadTimeZoneRules(Sydney());
    // Even where the zone offset shifts the clock, the failed conversion still prints the all-zero
    // date rather than a date nearby.
    std::tm beforeCalendar = Record(0, 6, 15, 12, 30, 0);
    EXPECT_STREQ(L"0000-01-01 00:00:00 Unknown",
                 FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second %DayOfTheWeek", &beforeCalendar, sydney)
                     .GetString());
}

TEST(FormatTime, YearsBelowOneThousandAndBeyondNineThousand)
{
    const TimeZoneRules utc;
    // Years are padded to at least four digits but never cut: 5 prints as 0005 and 12345 keeps all
    // five digits.
    std::tm early = Record(5, 1, 1, 0, 0, 0);
    EXPECT_STREQ(L"0005-01-01", FormatTime(L"%Year-%Month-%Day", &early, utc).GetString());
    std::tm late = Record(12345, 1, 1, 0, 0, 0);
    EXPECT_STREQ(L"12345-01-01", FormatTime(L"%Year-%Month-%Day", &late, utc).GetString());
}

TEST(FormatTime, ConvertsThroughTheZone)
{
    const TimeZoneRules seoul = LoadTimeZoneRules(Seoul());
    const TimeZoneRules northern = LoadTimeZoneRules(NorthernPlain());
    // A July local time in a zone with daylight rules reads back unchanged, and FormatTime sets
    // tm_isdst to 1 in the caller's record.
    std::tm time = Record(2024, 7, 1, 13, 0, 0);
    EXPECT_STREQ(L"2024-07-01 13:00:00",
                 FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second", &time, northern).GetString());
    EXPECT_EQ(1, time.tm_isdst);

    // The instant 0 in Korea.
    std::tm epoch = Record(1970, 1, 1, 9, 0, 0);
    EXPECT_STREQ(L"1970-01-01 09:00:00 Thursday 목요일",
                 FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second %DayOfTheWeek %요일", &epoch, seoul)
                     .GetString());
}

TEST(FormatTime, NowAgreesWithTheSystemsLocalTime)
{
    // Retried, since the clock may pass a second boundary between the two readings.
    std::wstring ours, system;
    // At most three tries. The loop stops as soon as both readings fall in the same second.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        // A null record asks FormatTime for the current local time.
        ours = FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second", nullptr).GetString();
        wchar_t text[32];
        swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
        system = text;
        if (ours == system)
            break;
    }
    EXPECT_EQ(system, ours);

    // The narrow overload returns a CStringA. "[HH:MM:SS]" has 10 characters once it is filled.
    CStringA narrow = FormatTime(CStringA("[%Hour:%Minute:%Second]"), nullptr);
    EXPECT_EQ(10, narrow.GetLength());
}

TEST(FormatTime, NarrowPatternInAHangulCodePage)
{
    // The scope sets the thread's code page for this test. The assert makes sure it really is 949
    // before any bytes are compared.
    ThreadCodePageScope korean(LANGUAGE_KOREAN);
    ASSERT_EQ(949u, ThreadCodePageScope::Current());
    const TimeZoneRules utc;
    std::tm time = Record(2024, 3, 5, 9, 5, 7);
    // The pattern is written in code page 949 bytes, so the Korean token and the Korean literal
    // text are both multibyte sequences.
    const std::string pattern = InCodePage(949, L"%Year년 %요일 %DayOfTheWeek");
    EXPECT_EQ(InCodePage(949, L"2024년 화요일 Tuesday"),
              Bytes(FormatTime(CStringA(pattern.c_str()), &time, utc)));
}

TEST(FormatTime, NarrowPatternInACodePageWithoutHangul)
{
    ThreadCodePageScope english(LANGUAGE_ENGLISH_US);
    ASSERT_EQ(1252u, ThreadCodePageScope::Current());
    const TimeZoneRules utc;
    std::tm time = Record(2024, 3, 5, 9, 5, 7);
    // The bytes that spell "%요일" in code page 949 are Latin letters here: no token.
    const std::string hangulBytes = InCodePage(949, L"%요일");
    EXPECT_EQ(hangulBytes + " 2024 Tuesday",
              Bytes(FormatTime(CStringA((hangulBytes + " %Year %DayOfTheWeek").c_str()), &time, utc)));
    // A byte above 0x7F that begins no token is copied through unchanged in code page 1252.
    EXPECT_EQ("caf\xE9 05", Bytes(FormatTime(CStringA("caf\xE9 %Day"), &time, utc)));
}
