/*
 * Tests UrlEscape, which takes UTF-8 bytes and returns a newly allocated wide string in which each
 * byte outside a fixed kept set becomes %XX with upper-case hex digits. Escape owns the result
 * through unique_ptr<wchar_t[]> and turns a null result into "<null>", so a null return shows up
 * as a visible mismatch.
 */
#include "TextConversion.h"
#include "UrlEscape.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace YCommon;

namespace
{
std::wstring Escape(const char* utf8)
{
    std::unique_ptr<wchar_t[]> escaped(UrlEscape(utf8));
    return escaped ? std::wstring(escaped.get()) : std::wstring(L"<null>");
}
} // namespace

TEST(UrlEscape, Examples)
{
    EXPECT_EQ(L"a%20b%23c", Escape("a b#c"));
    EXPECT_EQ(L"", Escape(""));
    // A null input gives an empty string, not a null result.
    EXPECT_EQ(L"", Escape(nullptr));
    EXPECT_EQ(L"%41%2", Escape("%41%2")); // escapes already present pass, a lone "%" too
    EXPECT_EQ(L"%22%3C%3E%7F%01%0A", Escape("\"<>\x7F\x01\n"));
}

TEST(UrlEscape, EachByteOfHangulBecomesItsOwnEscape)
{
    std::unique_ptr<char[]> utf8(ToUtf8(L"/파일 \uAC00.txt"));
    ASSERT_NE(nullptr, utf8);
    EXPECT_EQ(L"/%ED%8C%8C%EC%9D%BC%20%EA%B0%80.txt", Escape(utf8.get()));
    // Each of the three UTF-8 bytes becomes a three-character escape: 3 × 3 = 9.
    EXPECT_EQ(9u, Escape("\xEA\xB0\x80").size()); // one syllable, three bytes
}

TEST(UrlEscape, KeepsExactlyTheUnreservedAndDelimiterBytes)
{
    // The kept bytes by code: 0x21, 0x24 to 0x3B, 0x3D and 0x3F to 0x7E.
    for (int byte = 1; byte < 256; ++byte)
    {
        const bool kept =
            byte == 0x21 || (byte >= 0x24 && byte <= 0x3B) || byte == 0x3D || (byte >= 0x3F && byte <= 0x7E);
        const char input[2] = {static_cast<char>(byte), '\0'};
        wchar_t expected[4] = {};
        if (kept)
            expected[0] = static_cast<wchar_t>(byte);
        else
            swprintf(expected, 4, L"%%%02X", byte);
        EXPECT_EQ(std::wstring(expected), Escape(input)) << "byte " << byte;
    }
}
