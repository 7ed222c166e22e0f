/*
 * Table-driven checks of the number helpers StringToInt64, IsNumericString and NumberToString.
 * Each test fills a local array of inputs and expected results, then loops over it. A failing case
 * reports its input, so one failing row does not hide the others.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace YCommon;

namespace
{
// These extremes drive the clamping cases. -INT64_MAX_VALUE is one above INT64_MIN_VALUE, because
// the lowest value has no positive counterpart.
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();
} // namespace

// The rows require the following. Commas anywhere are dropped. Blanks, tabs, CR and LF at either
// end are trimmed. Any other leftover character, an inner blank, or an empty or sign-only text
// gives 0. A value beyond the range clamps to the nearer extreme, so "9223372036854775808" gives
// INT64_MAX_VALUE.
TEST(StringToInt64, Table)
{
    struct Case
    {
        const wchar_t* text;
        std::int64_t expected;
    } cases[] = {
        {L" 1,234 ", 1234},
        {L"-1,000", -1000},
        {L"+7", 7},
        {L"0", 0},
        {L"\t\r\n42\r\n", 42},
        {L"1,2,3", 123},
        {L",5,", 5},
        {L"12a", 0}, // stops before the end
        {L"1.5", 0},
        {L"0x10", 0},
        {L"5 6", 0}, // inner blank
        {L"-", 0},   // a lone sign
        {L"+", 0},
        {L"", 0},
        {L" \t ", 0},
        {L",", 0},
        {L"9223372036854775807", INT64_MAX_VALUE},
        {L"-9223372036854775807", -INT64_MAX_VALUE},
        {L"9223372036854775808", INT64_MAX_VALUE},   // clamped
        {L"99999999999999999999", INT64_MAX_VALUE},  // clamped
        {L"-9223372036854775808", INT64_MIN_VALUE},  // exactly the lowest value
        {L"-99999999999999999999", INT64_MIN_VALUE}, // clamped to the lowest value
        // A second sign reaches the run time's conversion; the lowest value must not be negated.
        {L"--9223372036854775808", INT64_MAX_VALUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, StringToInt64(c.text)) << "text: \"" << std::wstring(c.text) << "\"";
}

// Accepted forms are an optional sign, digits with commas, an optional fraction and an exponent
// that has digits, plus the tested spellings of nan and infinity without a sign. Rejected forms
// include hex, lone signs and dots, repeated parts, and non-ASCII digits.
TEST(IsNumericString, Table)
{
    struct Case
    {
        const wchar_t* text;
        bool expected;
    } cases[] = {
        {L"5", true},       {L"-5", true},      {L"+5.", true},        {L".5", true},
        {L"5.5e-3", true},  {L"5.5E+3", true},  {L"1e10", true},       {L"-.5e1", true},
        {L"1,000", true},   {L"1,2,3", true},   {L" 42 ", true},       {L"\t42\r\n", true},
        {L"nan", true},     {L"NaN", true},     {L"INFINITY", true},   {L"Infinity", true},
        {L"007", true},     {L"", false},       {L"   ", false},       {L",", false},
        {L".", false},      {L"+", false},      {L"-", false},         {L"5e", false},
        {L"5e+", false},    {L".e1", false},    {L"E5", false},        {L"1.2.3", false},
        {L"0x10", false},   {L"-NAN", false},   {L"+INFINITY", false}, {L"INF", false},
        {L"5 5", false},    {L"5e1.5", false},  {L"5e1e1", false},     {L"++5", false},
        {L"5-", false},     {L"\x0661", false}, // an Arabic-Indic digit
        {L"\xFF15", false},                     // a full-width digit
        {L"\v5", false},                        // only tab, line ends and blank are trimmed
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, IsNumericString(c.text)) << "text: \"" << std::wstring(c.text) << "\"";
}

// Radix 10 gives signed decimal. Radix 16 gives "0x" and the uppercase two's-complement bits, so
// -1 becomes sixteen Fs. Every other radix tested gives an empty string.
TEST(NumberToString, Table)
{
    struct Case
    {
        std::int64_t value;
        int radix;
        const wchar_t* expected;
    } cases[] = {
        {0, 10, L"0"},
        {-42, 10, L"-42"},
        {1234567890123, 10, L"1234567890123"},
        {INT64_MIN_VALUE, 10, L"-9223372036854775808"},
        {INT64_MAX_VALUE, 10, L"9223372036854775807"},
        {255, 16, L"0xFF"},
        {0, 16, L"0x0"},
        {0xabcdef, 16, L"0xABCDEF"},
        {-1, 16, L"0xFFFFFFFFFFFFFFFF"},
        {INT64_MIN_VALUE, 16, L"0x8000000000000000"},
        {42, 8, L""},
        {42, 2, L""},
        {42, 0, L""},
        {42, -10, L""},
    };
    // GetString yields the wide text, which EXPECT_STREQ compares by content rather than by
    // pointer.
    for (const Case& c : cases)
        EXPECT_STREQ(c.expected, NumberToString(c.value, c.radix).GetString())
            << c.value << " radix " << c.radix;
}
