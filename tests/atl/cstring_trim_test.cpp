#include <atlstr.h>
#include <gtest/gtest.h>

namespace
{
struct TrimCase
{
    const char* what;
    CString actual;
    const wchar_t* expected;
};

CString Trimmed(CString text)
{
    return text.Trim();
}

TEST(CStringTrim, WideForms)
{
    const TrimCase cases[] = {
        {"all of the C white space", Trimmed(L" \t\r\n\v\f x y \f\v\n\r\t "), L"x y"},
        {"only white space", Trimmed(L" \t\r\n \t"), L""},
        {"empty", Trimmed(L""), L""},
        {"nothing to trim", Trimmed(L"a b"), L"a b"},
        // The wide run time counts Unicode spaces too; trimming a fixed set needs Trim(set).
        {"no-break and ideographic space", Trimmed(L"\u00A0\u3000x\u3000"), L"x"},
        {"left only", CString(L"  x  ").TrimLeft(), L"x  "},
        {"right only", CString(L"  x  ").TrimRight(), L"  x"},
        {"one character", CString(L"xxaxbxx").Trim(L'x'), L"axb"},
        {"one character, all of it", CString(L"000").TrimLeft(L'0'), L""},
        {"one character, right", CString(L"100").TrimRight(L'0'), L"1"},
        {"set", CString(L"\\/a/b\\/").Trim(L"\\/"), L"a/b"},
        {"set keeps other white space", CString(L"\u00A0 \tx\r\n").Trim(L" \t\r\n"), L"\u00A0 \tx"},
        {"set, left", CString(L"--=x=").TrimLeft(L"-="), L"x="},
        {"set, right", CString(L"x=--").TrimRight(L"-="), L"x"},
        {"empty set trims nothing", CString(L" x ").Trim(L""), L" x "},
        {"chained", CString(L" ab ").Trim().MakeUpper(), L"AB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.expected, c.actual.GetString());
    }
}

TEST(CStringTrim, NulIsNeverPartOfASet)
{
    // A buffer sized but not yet released ends in NULs; trimming a set must not eat them.
    CString text(L"x\0\0", 3);
    text.TrimRight(L"ab");
    text.TrimLeft(L"ab");
    EXPECT_EQ(3, text.GetLength());
}

TEST(CStringTrim, NarrowLeavesBytesAbove127Alone)
{
    // Bytes of a double-byte character must never be taken for white space.
    CStringA text("\t \xA0\xB0\xA1\xA0 \r\n");
    text.Trim();
    EXPECT_STREQ("\xA0\xB0\xA1\xA0", text);

    CStringA set("..a..");
    EXPECT_STREQ("a", set.Trim('.').GetString());
}
} // namespace
