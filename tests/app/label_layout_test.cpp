/*
 * Checks the label layout functions against a scripted width: FitMarkupLine and BreakLabelLines
 * with FakeWidth's fixed character widths, PrepareLabelLine's trimming and mark-up handling, and
 * DeviceTextWidth against a real device context. Each table case carries its own name, which is
 * printed with any failed expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LabelLayout.h"

namespace
{
// Every character 10 pixels wide, "W" 50, line ends 0: widths that a table can reason about.
int FakeWidth(const wchar_t* text, int length)
{
    int width = 0;
    for (int i = 0; i < length; ++i)
    {
        // Example: "aW\n" measures 10 + 50 + 0 = 60.
        width += text[i] == L'W' ? 50 : (text[i] == L'\r' || text[i] == L'\n') ? 0 : 10;
    }
    return width;
}

// Converts BreakLabelLines' CStrings into std::wstrings, so a whole result compares against a
// table row in one expectation.
std::vector<std::wstring> Lines(const wchar_t* text, int width)
{
    std::vector<std::wstring> lines;
    for (const CString& line : BreakLabelLines(text, width, FakeWidth))
    {
        lines.emplace_back(line.GetString());
    }
    return lines;
}

TEST(LabelLayout, FitMarkupLineIsThePrefix)
{
    EXPECT_EQ(FitMarkupLine(L"abcdef", 30, FakeWidth), L"abc");
    // A character wider than the line still makes a line, or the layout would never end.
    EXPECT_EQ(FitMarkupLine(L"W", 1, FakeWidth), L"W");
    // With no room at all, the first character still makes the line, here the "W" of "Wa".
    EXPECT_EQ(FitMarkupLine(L"Wa", 0, FakeWidth), L"W");
    EXPECT_EQ(FitMarkupLine(L"", 100, FakeWidth), L"");
}

struct BreakCase
{
    const char* what;
    const wchar_t* text;
    int width;
    std::vector<std::wstring> lines;
};

TEST(LabelLayout, BreakLines)
{
    // At 10 pixels a character, "abcde" needs 50, so 49 leaves "abcd" (40) and "e", and "hello
    // world" at 70 breaks after seven characters, the blank included; in the tag cases only "ab"
    // or "a" is measured for the first pair, while the trailing "<b>" counts 30 and takes a line
    // of its own.
    const BreakCase cases[] = {
        {"fits", L"abc", 100, {L"abc"}},
        {"fits exactly", L"abcde", 50, {L"abcde"}},
        {"one pixel short", L"abcde", 49, {L"abcd", L"e"}},
        {"break inside a word", L"hello world", 70, {L"hello w", L"orld"}},
        {"blank at the break stays with the line", L"abc def", 40, {L"abc ", L"def"}},
        {"line feed breaks although more fits", L"ab\ncd", 100, {L"ab\n", L"cd"}},
        {"CR LF pair stays together", L"ab\r\ncd", 100, {L"ab\r\n", L"cd"}},
        {"empty lines", L"\n\nx", 100, {L"\n", L"\n", L"x"}},
        {"tags do not count against the width", L"<b>ab</b>", 20, {L"<b>ab</b>"}},
        {"only the first tag pair is discounted", L"<b>a</b><b>", 10, {L"<b>a</b>", L"<b>"}},
        {"over-wide first character takes a line alone", L"Wab", 30, {L"W", L"ab"}},
        {"every character alone when nothing fits", L"abc", 5, {L"a", L"b", L"c"}},
        {"zero width still ends", L"ab", 0, {L"a", L"b"}},
        {"empty text has no line", L"", 100, {}},
    };
    for (const BreakCase& c : cases)
    {
        EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.what;
    }
}

struct MarkupCase
{
    const char* what;
    const wchar_t* line;
    bool markup;
    const wchar_t* text;
    bool bold;
    bool spaceBefore;
};

TEST(LabelLayout, PrepareLine)
{
    const MarkupCase cases[] = {
        {"trimmed at both ends", L"  ab c \r\n", false, L"ab c", false, false},
        {"tags are text without mark-up", L"<b>word</b>", false, L"<b>word</b>", false, false},
        {"bold line", L"<b>word</b>", true, L"word", true, false},
        {"every bold tag goes", L"<b>a</b> <b>b</b>\n", true, L"a b", true, false},
        {"bold needs its closing tag", L"<b>word", true, L"<b>word", false, false},
        {"bold only at the start", L"x <b>word</b>", true, L"x <b>word</b>", false, false},
        {"break line", L"<br>next<br>", true, L"next", false, true},
        {"break only at the start", L"a<br>b", true, L"a<br>b", false, false},
        {"break is text without mark-up", L"<br>x", false, L"<br>x", false, false},
    };
    for (const MarkupCase& c : cases)
    {
        // Text, bold flag and space before the line are checked separately, so a failure shows
        // which of them went wrong.
        const LabelLine line = PrepareLabelLine(c.line, c.markup);
        EXPECT_EQ(line.text, c.text) << c.what;
        EXPECT_EQ(line.bold, c.bold) << c.what;
        EXPECT_EQ(line.spaceBefore, c.spaceBefore) << c.what;
    }
}

// The real measure: what a device context reports for the selected font.
TEST(LabelLayout, DeviceWidthMeasuresAsDrawn)
{
    // A memory device context for the screen with its default font selected, so the test needs no
    // window.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    const TextWidth measure = DeviceTextWidth(dc);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, L"abc", 3, &extent);
    // The measure must equal GetTextExtentPoint32W on the same context exactly, not approximately.
    EXPECT_EQ(measure(L"abc", 3), extent.cx);
    EXPECT_GT(measure(L"abc", 3), measure(L"ab", 2));
    // "&" is drawn as a character, so it is measured as one.
    EXPECT_GT(measure(L"a&b", 3), measure(L"ab", 2));
    ::DeleteDC(dc);
}
} // namespace
