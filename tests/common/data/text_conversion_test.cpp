#include "TextConversion.h"

#include <gtest/gtest.h>

#include <string>

using namespace YCommon;

// Where text must read back as the very text written (a record the launcher acts on later), the
// exact conversions refuse what the plain ones turn into U+FFFD: either way round, under Wine too.
TEST(ExactUtf8, RefusesWhatWouldReadBackAsAnotherText)
{
    struct Case
    {
        const char* name;
        std::wstring text;
        std::string bytes;
        bool exact;
    };
    const Case cases[] = {
        {"empty", L"", "", true},
        {"ASCII", L"C:\\a b.txt", "C:\\a b.txt", true},
        {"Korean", L"\xD55C\xAE00", "\xED\x95\x9C\xEA\xB8\x80", true},
        {"a surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
        {"an embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3), true},
        {"an unpaired high surrogate", L"a\xD800", "a\xEF\xBF\xBD", false},
        {"an unpaired low surrogate", L"\xDC00z", "\xEF\xBF\xBDz", false},
        {"a pair the wrong way round", L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const Case& c : cases)
    {
        std::string bytes = "stale";
        EXPECT_EQ(ExactUtf8Of(c.text, bytes), c.exact) << c.name;
        EXPECT_EQ(bytes, c.exact ? c.bytes : std::string()) << c.name;
        // The plain conversion stays as it was: lossy.
        EXPECT_EQ(Utf8Of(c.text), c.bytes) << c.name;
    }

    const char* const notUtf8[] = {
        "\xFF",             // a byte UTF-8 never holds
        "a\x80",            // a continuation byte alone
        "\xED\x95",         // a sequence cut short
        "\xC0\xAF",         // an overlong slash
        "\xE0\x80\xAF",     // an overlong slash in three bytes
        "\xED\xA0\x80",     // an encoded high surrogate
        "\xED\xB0\x80",     // an encoded low surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
    };
    for (const char* bytes : notUtf8)
    {
        std::wstring text = L"stale";
        EXPECT_FALSE(ExactWideOfUtf8(bytes, text)) << bytes;
        EXPECT_EQ(text, L"") << bytes;
        EXPECT_NE(WideOfUtf8(bytes).find(L'\xFFFD'), std::wstring::npos) << bytes;
    }
    std::wstring text;
    EXPECT_TRUE(ExactWideOfUtf8("\xED\x95\x9C\xF0\x9F\x98\x80", text));
    EXPECT_EQ(text, L"\xD55C\xD83D\xDE00");
}
