/*
 * Checks conversions between CString and CStringA, which go through the thread's ANSI code page.
 * ScopedThreadLocale switches the thread locale for the length of one case and restores it when it
 * leaves scope, so cases can run under Korean or US English without changing the process. Each
 * case asserts that the switch worked before relying on it. The tests cover round trips,
 * unmappable characters, length units, null and repeat constructors, and narrow case mapping that
 * has to respect double-byte characters.
 */
#include <atlstr.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
// CP_THREAD_ACP follows the thread's locale, so a case can choose its code page without
// changing the process's environment.
class ScopedThreadLocale
{
public:
    // Saves the current locale before changing it so the destructor can put it back; m_set records
    // whether SetThreadLocale accepted the new one.
    explicit ScopedThreadLocale(LANGID language) : m_previous(GetThreadLocale())
    {
        m_set = SetThreadLocale(MAKELCID(language, SORT_DEFAULT)) != FALSE;
    }
    // The locale is restored even when setting it failed; in that case the previous locale is
    // still current, so the call changes nothing.
    ~ScopedThreadLocale() { SetThreadLocale(m_previous); }
    // With copying deleted, only one object restores a given saved locale.
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool IsSet() const { return m_set; }

private:
    LCID m_previous;
    bool m_set = false;
};

const LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// One round-trip row holds the language for the thread, the wide text, and the narrow bytes
// expected in that language's code page.
struct CodePageCase
{
    const char* what;
    LANGID language;
    const wchar_t* wide;
    const char* narrow;
};

TEST(CStringConvert, RoundTripsThroughTheThreadCodePage)
{
    const CodePageCase cases[] = {
        {"Hangul in 949", kKorean, L"\uAC00\uD55C a", "\xB0\xA1\xC7\xD1 a"},
        {"Latin in 1252", kEnglish, L"caf\u00E9", "caf\xE9"},
        {"ASCII in 949", kKorean, L"plain", "plain"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedThreadLocale locale(c.language);
        ASSERT_TRUE(locale.IsSet());

        const CStringA narrow(c.wide);
        EXPECT_STREQ(c.narrow, narrow);
        // Converting through a CString temporary must give the same bytes as converting the
        // literal directly.
        EXPECT_STREQ(c.narrow, CStringA(CString(c.wide)));
        EXPECT_STREQ(c.wide, CString(narrow));
        EXPECT_STREQ(c.wide, CString(c.narrow));

        CString assigned;
        // Assignment across widths must convert exactly as construction does.
        assigned = narrow;
        EXPECT_STREQ(c.wide, assigned);
        CStringA assignedNarrow;
        assignedNarrow = c.wide;
        EXPECT_STREQ(c.narrow, assignedNarrow);
    }
}

TEST(CStringConvert, CharactersWithoutMappingBecomeQuestionMarks)
{
    for (LANGID language : {kKorean, kEnglish})
    {
        ScopedThreadLocale locale(language);
        ASSERT_TRUE(locale.IsSet());
        // Thai has no place in either code page.
        EXPECT_STREQ("a?b", CStringA(L"a\u0E01b"));
    }
    {
        ScopedThreadLocale locale(kEnglish);
        // The English code page has no Hangul, so each of the two syllables becomes one question
        // mark.
        EXPECT_STREQ("??", CStringA(L"\uAC00\uD55C")); // Hangul outside 949
    }
}

TEST(CStringConvert, LengthsCountUnitsOfEachWidth)
{
    ScopedThreadLocale locale(kKorean);
    ASSERT_TRUE(locale.IsSet());
    const CString wide(L"\uAC00\uD55Cx");
    const CStringA narrow(wide);
    EXPECT_EQ(3, wide.GetLength());
    // GetLength counts char units, so each double-byte character counts twice: 2 + 2 + 1 = 5.
    EXPECT_EQ(5, narrow.GetLength()); // two double-byte characters and one byte

    // A (pointer, length) source converts exactly that many units.
    EXPECT_STREQ(L"\uAC00", CString("\xB0\xA1\xC7\xD1", 2));
    EXPECT_STREQ("\xB0\xA1", CStringA(L"\uAC00\uD55C", 1));
}

TEST(CStringConvert, NullAndRepeatConstructions)
{
    EXPECT_TRUE(CString(static_cast<const wchar_t*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CStringA(static_cast<const wchar_t*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CString(static_cast<const wchar_t*>(nullptr), 5).IsEmpty());
    // A negative length gives empty text instead of reading on to the NUL.
    EXPECT_TRUE(CString(L"abc", -1).IsEmpty());
    EXPECT_EQ(4, CString(L"a\0b\0", 4).GetLength()); // the length rules, not the NULs

    EXPECT_STREQ(L"---", CString(L'-', 3));
    EXPECT_TRUE(CString(L'-', 0).IsEmpty());
    // A repeat count of zero or below gives an empty string.
    EXPECT_TRUE(CString(L'-', -1).IsEmpty());
    EXPECT_STREQ(L"xx", CString('x', 2));
    EXPECT_STREQ("x", CStringA(L'x'));
}
} // namespace

namespace
{
TEST(CStringConvert, NarrowCaseMappingKeepsDoubleByteCharacters)
{
    ScopedThreadLocale locale(kKorean);
    ASSERT_TRUE(locale.IsSet());
    // In 949, U+AC02 is 0x81 0x41: its second byte is an 'A' that must not become 'a'.
    CStringA text(L"\uAC02a\uAC02A");
    ASSERT_STREQ("\x81\x41\x61\x81\x41\x41", text);
    // Lowering must leave the second byte of each double-byte character untouched, so converting
    // back still gives the same syllables.
    EXPECT_STREQ(L"\uAC02a\uAC02a", CString(text.MakeLower()));
    // Only the lone 'a' becomes 'A', and converting back still gives the syllables unchanged.
    EXPECT_STREQ(L"\uAC02A\uAC02A", CString(text.MakeUpper()));
}
} // namespace
