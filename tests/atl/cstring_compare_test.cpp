/*
 * Checks CString ordering and concatenation: Compare is ordinal while CompareNoCase ignores case,
 * and the operators accept raw text on either side and compare contents. CString also works as a
 * std::map key through operator<, and the +, += and Append forms build text. A table drives the
 * comparison test, and SCOPED_TRACE labels each pair.
 */
#include <atlstr.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
// Reduces a comparison result to -1, 0 or 1, because only its sign is checked; for example
// Sign(-32) is -1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(CStringCompare, WithAndWithoutCase)
{
    struct Case
    {
        const wchar_t* a;
        const wchar_t* b;
        int compare;       // sign
        int compareNoCase; // sign
    };
    const Case cases[] = {
        {L"abc", L"abc", 0, 0},
        {L"abc", L"ABC", 1, 0},
        {L"Path\\File.txt", L"path\\FILE.TXT", -1, 0},
        {L"a", L"B", 1, -1}, // ordinal: 'a' (97) > 'B' (66); without case a < b
        {L"", L"a", -1, -1},
        {L"ab", L"a", 1, 1},
        {L"a", nullptr, 1, 1}, // a null pointer is the empty text
    };
    for (const auto& c : cases)
    {
        // Both sides go through CStringA so the trace prints readable text; a null b prints as
        // empty.
        SCOPED_TRACE(testing::Message() << CStringA(c.a).GetString() << " vs " << CStringA(c.b).GetString());
        const CString a(c.a);
        EXPECT_EQ(c.compare, Sign(a.Compare(c.b)));
        EXPECT_EQ(c.compareNoCase, Sign(a.CompareNoCase(c.b)));
    }
    EXPECT_EQ(0, CStringA("NaN").CompareNoCase("nan"));
}

TEST(CStringCompare, OperatorsTakeTextOnEitherSide)
{
    const CString b(L"b");
    EXPECT_TRUE(b == L"b" && L"b" == b && b == CString(L"b"));
    EXPECT_TRUE(b != L"a" && L"a" != b);
    EXPECT_TRUE(L"a" < b && b < L"c" && CString(L"a") < b);
    EXPECT_TRUE(b > L"a" && L"c" > b && b <= L"b" && b >= L"b");
    EXPECT_FALSE(b == L"B");

    // Pointers to equal text in different places are equal: no pointer comparison sneaks in.
    wchar_t copy[] = L"b";
    EXPECT_TRUE(b == copy);
}

TEST(CStringCompare, ServesAsMapKey)
{
    std::map<CString, int> map;
    map[L"b"] = 2;
    map[L"a"] = 1;
    // A CString key finds the entry inserted from a literal, so the value becomes 2 + 10 = 12.
    map[CString(L"b")] += 10;
    std::vector<CString> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    // std::map iterates in key order, so "a" comes before "b" even though "b" was inserted first.
    EXPECT_EQ((std::vector<CString>{L"a", L"b"}), keys);
    EXPECT_EQ(12, map[L"b"]);
}

TEST(CStringCompare, ConcatenationForms)
{
    const CString name(L"name");
    EXPECT_STREQ(L"[name]", L"[" + name + L']');
    EXPECT_STREQ(L"name.ext", name + L".ext");
    EXPECT_STREQ(L"xname", L'x' + name);
    EXPECT_STREQ(L"namename", name + name);

    CString built;
    built += L"a";
    built += CString(L"b");
    built += L'c';
    built += "d"; // the other width converts
    // Append with a count of 1 takes only the "e" of "ef", which is why no f appears in the
    // result.
    built.Append(L"ef", 1);
    built.AppendChar(L'g');
    EXPECT_STREQ(L"abcdeg", built);
}
} // namespace
