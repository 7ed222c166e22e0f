/*
 * Checks CString Format, FormatV and AppendFormat against the Windows conventions. In a wide
 * format %s takes wide text and %S narrow text, the reverse holds in a narrow format, and the I64
 * and I32 size prefixes are accepted. Formatted wraps Format for either width so a table row can
 * hold a finished result, and FormatThroughList passes a va_list on to FormatV. Further tests
 * cover results far longer than any first buffer guess, Format replacing while AppendFormat
 * extends, a string formatted from its own text, and a rejected format leaving empty text.
 */
#include <atlstr.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace
{
// CharT is deduced from the format literal, so the same helper builds a CString or a CStringA.
template <typename CharT, typename... Args>
CStringT<CharT> Formatted(const CharT* format, const Args&... args)
{
    CStringT<CharT> text;
    text.Format(format, args...);
    return text;
}

// Code that keeps its own argument lists hands them to FormatV.
CString FormatThroughList(const wchar_t* format, ...)
{
    // FormatV must run between va_start and va_end, because the list is valid only within that
    // span.
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return text;
}

struct WideCase
{
    const char* what;
    CString actual;
    const wchar_t* expected;
};

TEST(CStringFormat, WideFollowsMicrosoftRules)
{
    const CString wideText(L"wide text");
    const CStringA narrowText("narrow text");
    // The %p row expects 16 zero-padded hex digits, and %.1f rounds 2.75 to 2.8.
    const WideCase cases[] = {
        // MinGW's own swprintf would print only "w" here: %s must take a wide argument whole.
        {"%s wide literal", Formatted(L"[%s]", L"wide text"), L"[wide text]"},
        {"%s CString object", Formatted(L"[%s]", wideText), L"[wide text]"},
        {"%s Hangul", Formatted(L"%s", L"\uAC00\uB098\uB2E4"), L"\uAC00\uB098\uB2E4"},
        {"%S narrow literal", Formatted(L"[%S]", "narrow text"), L"[narrow text]"},
        {"%S CStringA object", Formatted(L"[%S]", narrowText), L"[narrow text]"},
        {"%hs and %ls", Formatted(L"%hs|%ls", "n", L"w"), L"n|w"},
        {"%c and %C", Formatted(L"%c%C", L'W', 'n'), L"Wn"},
        {"int family", Formatted(L"%d|%i|%u|%x|%X|%#x", -1, -2, 4294967295u, 255, 255, 255),
         L"-1|-2|4294967295|ff|FF|0xff"},
        {"%I64d min", Formatted(L"%I64d", INT64_MIN), L"-9223372036854775808"},
        {"%lld and %llu", Formatted(L"%lld|%llu", -5LL, UINT64_MAX), L"-5|18446744073709551615"},
        {"%I64X", Formatted(L"%I64X", 0xDEADBEEFCAFEull), L"DEADBEEFCAFE"},
        {"%I32u", Formatted(L"%I32u", 7u), L"7"},
        {"%p", Formatted(L"%p", reinterpret_cast<void*>(0x1234)), L"0000000000001234"},
        {"width and precision", Formatted(L"%5s|%-5s|%.2s|%03d|%.1f", L"ab", L"ab", L"abcd", 7, 2.75),
         L"   ab|ab   |ab|007|2.8"},
        {"percent", Formatted(L"100%%"), L"100%"},
        {"empty format", Formatted(L""), L""},
        {"FormatV", FormatThroughList(L"%s=%d", L"key", 42), L"key=42"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.expected, c.actual.GetString());
        // Comparing the stored length with wcslen also catches a result that holds stray
        // characters after a NUL.
        EXPECT_EQ(static_cast<int>(wcslen(c.expected)), c.actual.GetLength());
    }
}

struct NarrowCase
{
    const char* what;
    CStringA actual;
    const char* expected;
};

TEST(CStringFormat, NarrowFollowsMicrosoftRules)
{
    const NarrowCase cases[] = {
        {"%s narrow", Formatted("[%s]", "narrow text"), "[narrow text]"},
        {"%s CStringA object", Formatted("[%s]", CStringA("obj")), "[obj]"},
        {"%S wide literal", Formatted("[%S]", L"wide text"), "[wide text]"},
        {"%S CString object", Formatted("[%S]", CString(L"obj")), "[obj]"},
        {"%c and %C", Formatted("%c%C", 'n', L'W'), "nW"},
        {"64-bit", Formatted("%I64d|%llu|%I64x", INT64_MIN, UINT64_MAX, 0xABCull),
         "-9223372036854775808|18446744073709551615|abc"},
        {"empty format", Formatted(""), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.expected, c.actual.GetString());
    }
}

TEST(CStringFormat, ResultLongerThanAnyFirstGuessIsComplete)
{
    // 10000 characters plus '<', '>' and five digits give the 10007 checked below.
    const std::wstring payload(10000, L'x');
    CString text(L"old content");
    text.Format(L"<%s>%d", payload.c_str(), 12345);
    ASSERT_EQ(10007, text.GetLength());
    EXPECT_EQ(L"<" + payload + L">12345", std::wstring(text.GetString()));

    CStringA padded;
    // The width comes from the argument list through *, padding the 1 on the left to 70000
    // characters.
    padded.Format("%*d", 70000, 1);
    ASSERT_EQ(70000, padded.GetLength());
    EXPECT_EQ('1', padded[69999]);
    EXPECT_EQ(' ', padded[0]);
}

TEST(CStringFormat, FormatReplacesAndAppendFormatExtends)
{
    CString text(L"previous");
    text.Format(L"%d", 1);
    EXPECT_STREQ(L"1", text);
    text.AppendFormat(L"+%s", L"two");
    // An empty format appends nothing and leaves the text as it was.
    text.AppendFormat(L"");
    EXPECT_STREQ(L"1+two", text);
    text.Format(L"");
    EXPECT_TRUE(text.IsEmpty());
}

TEST(CStringFormat, ItsOwnTextMayBeAnArgument)
{
    CString text(L"abc");
    // The string's own old text is the argument, and the result must wrap that old value, not an
    // emptied one.
    text.Format(L"<%s>", text);
    EXPECT_STREQ(L"<abc>", text);
    // The argument points into the string's own buffer, and the expected result is the old text
    // appended once.
    text.AppendFormat(L"%s", text.GetString());
    EXPECT_STREQ(L"<abc><abc>", text);
}

// The run time converts %S arguments with its own "C" locale, not the thread's code page: text it
// cannot convert makes it reject the whole format, which leaves an empty result, never garbage.
// Callers convert such text with the constructors first.
TEST(CStringFormat, RejectedFormatGivesEmptyText)
{
    CStringA text("previous");
    // The old content is dropped too, so the result is empty rather than "previous".
    text.Format("[%S]", L"\uAC00");
    EXPECT_TRUE(text.IsEmpty());

    CStringA converted;
    converted.Format("[%s]", CStringA(CString(L"plain")));
    EXPECT_STREQ("[plain]", converted);
}
} // namespace
