/*
 * Unit tests for the text helpers: trimming, front-splitting, case-insensitive and length-bounded
 * search, va_list formatting, and ANSI and UTF-8 conversion. Narrow results go through Bytes so
 * that exact byte values are compared. The ANSI tests pin the thread's code page with
 * ThreadCodePageScope and assert it first, because the expected bytes hold only for that page.
 */
#include "TextConversion.h"
#include "TextHelpers.h"
#include "TextSearch.h"
#include "thread_code_page.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>

using namespace YCommon;

namespace
{
// Copies by GetLength rather than up to a NUL, so every byte of the CStringA reaches the
// comparison and a mismatch prints the actual bytes.
std::string Bytes(const CStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}
} // namespace

TEST(TrimString, RemovesOnlyTabLineEndsAndSpaces)
{
    struct Case
    {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"", L""},
        {L" \t\r\n \t", L""},
        {L"\t value with  inner  blanks \r\n", L"value with  inner  blanks"},
        {L"\vx\v", L"\vx\v"},                 // vertical tab is content
        {L"\u00A0x\u00A0", L"\u00A0x\u00A0"}, // so is the no-break space
        {L"\f x \f", L"\f x \f"},             // and the form feed
        {L" \u3000x ", L"\u3000x"},           // ideographic space too
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.expected, TrimString(CString(c.input)).GetString())
            << "input: " << testing::PrintToString(std::wstring(c.input));
    }
}

// The narrow overload follows the same rule byte by byte, so a leading \v and the byte 0xA0
// survive.
TEST(TrimString, NarrowTextLeavesOtherBytesAlone)
{
    EXPECT_EQ("Content-Length: 5", Bytes(TrimString(CStringA(" \tContent-Length: 5\r\n"))));
    EXPECT_EQ("\v\xA0x", Bytes(TrimString(CStringA("\r\n\v\xA0x \t"))));
    EXPECT_EQ("", Bytes(TrimString(CStringA("\r\n"))));
}

// The result is discarded. The test only shows that TrimString leaves the CString passed to it
// unchanged.
TEST(TrimString, LeavesTheCallersTextUnchanged)
{
    const CString original(L"  kept  ");
    CString copy = original;
    TrimString(copy);
    EXPECT_STREQ(L"  kept  ", copy.GetString());
}

// Each call removes the first field and its separator from source and returns the field. Once
// source is empty, further calls return an empty field and leave it empty.
TEST(SplitString, TakesOneFieldAfterAnotherOffTheFront)
{
    CString source(L"a;b;c");
    EXPECT_STREQ(L"a", SplitString(source, L";").GetString());
    EXPECT_STREQ(L"b;c", source.GetString());
    EXPECT_STREQ(L"b", SplitString(source, L";").GetString());
    EXPECT_STREQ(L"c", source.GetString());
    EXPECT_STREQ(L"c", SplitString(source, L";").GetString());
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_STREQ(L"", SplitString(source, L";").GetString());
    EXPECT_TRUE(source.IsEmpty());
}

// The separator is matched exactly and case-sensitively at its first occurrence. In "aXXXb" with
// "XX" the match starts at index 1, giving "a" and leaving "Xb". An empty separator takes nothing
// and leaves the source whole.
TEST(SplitString, CornerCases)
{
    struct Case
    {
        const wchar_t* source;
        const wchar_t* separator;
        const wchar_t* field;
        const wchar_t* rest;
    } cases[] = {
        {L";a", L";", L"", L"a"},                               // separator at the start
        {L"a;", L";", L"a", L""},                               // separator at the end
        {L"a;;b", L";", L"a", L";b"},                           // empty field between two separators
        {L"abc", L";", L"abc", L""},                            // no separator: the whole rest
        {L"", L";", L"", L""},                                  // empty source
        {L"abc", L"", L"", L"abc"},                             // empty separator: nothing taken
        {L"x</Model>y", L"</Model>", L"x", L"y"},               // separator of several characters
        {L"a<MODEL>b<Model>c", L"<Model>", L"a<MODEL>b", L"c"}, // case matters
        {L"<Model>", L"<Model>", L"", L""},                     // separator is the whole source
        {L"aXXXb", L"XX", L"a", L"Xb"},                         // first occurrence wins
        {L"C:\\dir\\file", L"\\", L"C:", L"dir\\file"},
    };
    for (const Case& c : cases)
    {
        CString source(c.source);
        const CString field = SplitString(source, c.separator);
        EXPECT_STREQ(c.field, field.GetString()) << std::wstring(c.source) << L" / " << c.separator;
        EXPECT_STREQ(c.rest, source.GetString()) << std::wstring(c.source) << L" / " << c.separator;
    }
}

// The result points into the searched text. "HTTP/1.1 301 Moved" is 18 characters, so the "\r\n"
// that begins the match sits at header + 18.
TEST(FindNoCase, FindsHeaderNamesWhateverTheirCase)
{
    const char* text = "Content-Length: 5";
    EXPECT_EQ(text, FindNoCase(text, "content-length"));

    const char* header = "HTTP/1.1 301 Moved\r\nlocation: https://example.invalid/\r\n";
    EXPECT_EQ(header + 18, FindNoCase(header, "\r\nLocation:"));
}

// A null text or null pattern gives nullptr, and an empty pattern matches at the start. "Ca" is
// found at text + 2 because 'c' is at index 2 and 'A' at index 3.
TEST(FindNoCase, EdgeCases)
{
    const char* text = "abcABC";
    EXPECT_EQ(text, FindNoCase(text, ""));           // empty pattern: the start
    EXPECT_EQ(text, FindNoCase(text, "ABCabc"));     // whole text
    EXPECT_EQ(nullptr, FindNoCase(text, "ABCabcd")); // longer than what is left
    EXPECT_EQ(nullptr, FindNoCase(text, "cd"));
    EXPECT_EQ(text + 2, FindNoCase(text, "Ca"));
    EXPECT_EQ(nullptr, FindNoCase("", "a"));
    EXPECT_EQ(nullptr, FindNoCase(static_cast<const char*>(nullptr), "a"));
    EXPECT_EQ(nullptr, FindNoCase(text, nullptr));
    // Only ASCII letters fold: 0xC4 and 0xE4 (upper and lower A-umlaut in code page 1252) differ,
    // and "[" (0x5B) is not the same as "{" (0x7B).
    EXPECT_EQ(nullptr, FindNoCase("x\xC4y", "\xE4"));
    EXPECT_EQ(nullptr, FindNoCase("a[b", "{"));
}

// For a writable array the returned pointer is char*. "Transfer-Encoding: " is 19 characters, so
// the hit is text + 19.
TEST(FindNoCase, WritableTextGivesAWritablePointer)
{
    char text[] = "Transfer-Encoding: chunked";
    char* hit = FindNoCase(text, "CHUNKED");
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(text + 19, hit);
}

// A match must fit entirely in the first length bytes. "\r\n" spans bytes 1 and 2, so length 3
// finds it and length 2 does not. Matching is case-sensitive, and null input gives nullptr.
TEST(FindInBuffer, MatchMustEndWithinTheGivenLength)
{
    const char buffer[] = "5\r\nhello\r\n0\r\n\r\n";
    EXPECT_EQ(buffer + 1, FindInBuffer(buffer, sizeof(buffer) - 1, "\r\n"));
    EXPECT_EQ(buffer + 1, FindInBuffer(buffer, 3, "\r\n")); // ends exactly at the length
    EXPECT_EQ(nullptr, FindInBuffer(buffer, 2, "\r\n"));    // cut short: not a match
    EXPECT_EQ(nullptr, FindInBuffer(buffer, 0, "5"));
    EXPECT_EQ(nullptr, FindInBuffer(buffer, sizeof(buffer) - 1, "HELLO")); // exact case only
    EXPECT_EQ(nullptr, FindInBuffer(static_cast<const char*>(nullptr), 10, "x"));
    EXPECT_EQ(nullptr, FindInBuffer(buffer, 10, nullptr));
}

namespace
{
// FormatV takes a va_list, so this variadic wrapper builds one, and va_end runs only after FormatV
// has finished reading it.
CString Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    CString result = FormatV(format, args);
    va_end(args);
    return result;
}
} // namespace

// With a wide format, %s expects wide-string arguments, which are copied into the result
// unchanged, including Hangul.
TEST(FormatV, ExpandsWideTextForPercentS)
{
    EXPECT_STREQ(L"[category] 42 file.txt", Format(L"[%s] %d %s", L"category", 42, L"file.txt").GetString());
    EXPECT_STREQ(L"0x00FF 가", Format(L"0x%04X %s", 255, L"가").GetString());
    EXPECT_STREQ(L"no arguments", Format(L"no arguments").GetString());
}

TEST(ToAnsiString, UnmappedCharactersBecomeTheDefaultCharacter)
{
    // Code page 1252 holds é as 0xE9 but has no Hangul, so U+AC00 must come out as '?'.
    ThreadCodePageScope english(LANGUAGE_ENGLISH_US);
    ASSERT_EQ(1252u, ThreadCodePageScope::Current());
    EXPECT_EQ("caf\xE9 ? ok", Bytes(ToAnsiString(L"caf\u00E9 \uAC00 ok")));
    EXPECT_EQ("", Bytes(ToAnsiString(L"")));
}

TEST(ToAnsiString, FollowsTheThreadsCodePage)
{
    // Under code page 949 the same Hangul character maps to the two bytes B0 A1 instead of '?'.
    ThreadCodePageScope korean(LANGUAGE_KOREAN);
    ASSERT_EQ(949u, ThreadCodePageScope::Current());
    EXPECT_EQ("\xB0\xA1 a", Bytes(ToAnsiString(L"\uAC00 a"))); // "가" in code page 949
}

// The result is a new[] array owned by unique_ptr<char[]>. An empty input still gives a buffer
// holding just the NUL, and a null input gives nullptr.
TEST(ToUtf8, ConvertsWithTheTerminatingNul)
{
    std::unique_ptr<char[]> hangul(ToUtf8(L"a\uAC00"));
    ASSERT_NE(nullptr, hangul);
    EXPECT_STREQ("a\xEA\xB0\x80", hangul.get());

    std::unique_ptr<char[]> empty(ToUtf8(L""));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ('\0', empty[0]);

    EXPECT_EQ(nullptr, ToUtf8(nullptr));
}
