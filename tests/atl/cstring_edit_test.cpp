/*
 * Checks CString extraction, searching and editing. Mid, Left and Right clamp out-of-range counts,
 * and Find and its relatives return -1 when nothing matches. Replace scans left to right without
 * overlap, Insert, Delete and Remove clamp their indexes, Tokenize advances a position until it
 * becomes -1, and the case and reverse edits change the text in place. Most tests fill a table of
 * labelled rows whose results are computed when the table is built, then check every row in one
 * loop under SCOPED_TRACE.
 */
#include <atlstr.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

namespace
{
// The actual text is computed while the row list is built, so every call has run before any check.
struct TextCase
{
    const char* what;
    CString actual;
    const wchar_t* expected;
};

// Checks every row and labels any failure with the row's name.
void ExpectAll(const std::vector<TextCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.expected, c.actual.GetString());
    }
}

TEST(CStringExtract, CountsAreClampedToTheText)
{
    const CString s(L"abcdef");
    // Out-of-range arguments are clamped, never rejected. For example, Mid(-1, 3) moves the start
    // to 0 but still takes 3 characters, giving abc, and Mid(4, 10) stops at the end, giving ef.
    // Even Mid(INT_MAX, INT_MAX) must give empty text.
    ExpectAll({
        {"Mid(2)", s.Mid(2), L"cdef"},
        {"Mid(-5)", s.Mid(-5), L"abcdef"},
        {"Mid(6)", s.Mid(6), L""},
        {"Mid(100)", s.Mid(100), L""},
        {"Mid(INT_MIN)", s.Mid(INT_MIN), L"abcdef"},
        {"Mid(1, 2)", s.Mid(1, 2), L"bc"},
        {"Mid(-1, 3)", s.Mid(-1, 3), L"abc"},
        {"Mid(4, 10)", s.Mid(4, 10), L"ef"},
        {"Mid(2, 0)", s.Mid(2, 0), L""},
        {"Mid(2, -1)", s.Mid(2, -1), L""},
        {"Mid(6, 1)", s.Mid(6, 1), L""},
        {"Mid(1, INT_MAX)", s.Mid(1, INT_MAX), L"bcdef"},
        {"Mid(INT_MAX, INT_MAX)", s.Mid(INT_MAX, INT_MAX), L""},
        {"Left(3)", s.Left(3), L"abc"},
        {"Left(0)", s.Left(0), L""},
        {"Left(-1)", s.Left(-1), L""},
        {"Left(100)", s.Left(100), L"abcdef"},
        {"Right(2)", s.Right(2), L"ef"},
        {"Right(-1)", s.Right(-1), L""},
        {"Right(100)", s.Right(100), L"abcdef"},
        {"SpanIncluding", CString(L"123abc").SpanIncluding(L"0123456789"), L"123"},
        {"SpanExcluding", CString(L"key=value").SpanExcluding(L"=;"), L"key"},
        {"Mid of empty", CString().Mid(0, 5), L""},
    });
}

struct FindCase
{
    const char* what;
    int actual;
    int expected;
};

TEST(CStringSearch, FindFromAnIndex)
{
    const CString dotted(L"a.b.c");
    const CString repeated(L"abcabc");
    // The start index is inclusive, so a hit at the start itself is found, and a negative start
    // finds no character. Empty text is found at any start from 0 to the length 6, but a start of
    // 7 gives -1.
    const FindCase cases[] = {
        {"char from 0", dotted.Find(L'.'), 1},
        {"char from 2", dotted.Find(L'.', 2), 3},
        {"char from the hit itself", dotted.Find(L'.', 3), 3},
        {"char past the last", dotted.Find(L'.', 4), -1},
        {"char from the end", dotted.Find(L'.', 5), -1},
        {"char from a negative start", dotted.Find(L'.', -1), -1},
        {"text from 2", repeated.Find(L"bc", 2), 4},
        {"text missing", repeated.Find(L"cb"), -1},
        {"text longer than the rest", repeated.Find(L"abc", 4), -1},
        {"empty text is found at the start", repeated.Find(L"", 3), 3},
        {"empty text at the end", repeated.Find(L"", 6), 6},
        {"text from beyond the end", repeated.Find(L"", 7), -1},
        {"ReverseFind", dotted.ReverseFind(L'.'), 3},
        {"ReverseFind missing", dotted.ReverseFind(L'/'), -1},
        {"FindOneOf", CString(L"dir/sub\\file").FindOneOf(L"\\/"), 3},
        {"FindOneOf missing", dotted.FindOneOf(L"xyz"), -1},
        {"Hangul", CString(L"\uAC00\uB098\uB2E4").Find(L"\uB2E4"), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.actual);
    }
}

struct ReplaceCase
{
    const wchar_t* text;
    const wchar_t* from;
    const wchar_t* to;
    const wchar_t* expected;
    int count;
};

TEST(CStringEdit, ReplaceScansLeftToRightWithoutOverlap)
{
    // In "aaa" the first two characters are replaced and the search resumes at the third, where
    // "aa" can no longer match, which leaves "ba". A null or empty search text replaces nothing,
    // and a null replacement deletes like an empty one.
    const ReplaceCase cases[] = {
        {L"aaaa", L"aa", L"b", L"bb", 2},
        {L"aaa", L"aa", L"b", L"ba", 1},
        {L"abab", L"ab", L"abab", L"abababab", 2}, // the replacement is not searched again
        {L"a/b/c", L"/", L"\\", L"a\\b\\c", 2},
        {L"abc", L"b", L"", L"ac", 1},
        {L"abc", L"b", nullptr, L"ac", 1},
        {L"abc", L"", L"x", L"abc", 0},
        {L"abc", nullptr, L"x", L"abc", 0},
        {L"abc", L"x", L"y", L"abc", 0},
        {L"%Day %DayOfTheWeek", L"%DayOfTheWeek", L"Mon", L"%Day Mon", 1},
        {L"\uAC00\uB098\uAC00", L"\uAC00", L"\uB2E4", L"\uB2E4\uB098\uB2E4", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text " << CStringA(c.text).GetString());
        CString text(c.text);
        EXPECT_EQ(c.count, text.Replace(c.from, c.to));
        EXPECT_STREQ(c.expected, text);
    }

    CString path(L"a/b/c");
    // The character overload also returns the count, and replacing a character with itself reports
    // 0.
    EXPECT_EQ(2, path.Replace(L'/', L'\\'));
    EXPECT_STREQ(L"a\\b\\c", path);
    EXPECT_EQ(0, path.Replace(L'\\', L'\\'));
}

TEST(CStringEdit, InsertDeleteRemoveClampTheirIndexes)
{
    struct EditCase
    {
        const char* what;
        const wchar_t* start;
        std::function<int(CString&)> change;
        const wchar_t* expected;
        int returned; // the new length, for Remove the number removed
    };
    // Indexes are clamped: Insert(-3) inserts at 0 and Insert(99) appends. Delete(-1, 2) deletes
    // from 0, while Delete(5, 1) and a negative count remove nothing.
    const EditCase cases[] = {
        {"insert char", L"ac", [](CString& t) { return t.Insert(1, L'b'); }, L"abc", 3},
        {"insert before start", L"bc", [](CString& t) { return t.Insert(-3, L"a"); }, L"abc", 3},
        {"insert past end", L"ab", [](CString& t) { return t.Insert(99, L"cd"); }, L"abcd", 4},
        {"insert null", L"ab", [](CString& t) { return t.Insert(1, static_cast<const wchar_t*>(nullptr)); },
         L"ab", 2},
        {"delete one", L"abxc", [](CString& t) { return t.Delete(2); }, L"abc", 3},
        {"delete past end", L"abcdef", [](CString& t) { return t.Delete(3, 99); }, L"abc", 3},
        {"delete before start", L"xxabc", [](CString& t) { return t.Delete(-1, 2); }, L"abc", 3},
        {"delete from beyond", L"abc", [](CString& t) { return t.Delete(5, 1); }, L"abc", 3},
        {"delete negative count", L"abc", [](CString& t) { return t.Delete(0, -2); }, L"abc", 3},
        {"remove", L"a,b,,c", [](CString& t) { return t.Remove(L','); }, L"abc", 3},
        {"remove none", L"abc", [](CString& t) { return t.Remove(L','); }, L"abc", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CString text(c.start);
        EXPECT_EQ(c.returned, c.change(text));
        EXPECT_STREQ(c.expected, text);
    }
}

TEST(CStringEdit, TokenizeSkipsDelimiterRunsAndEnds)
{
    const CString text(L";;a,,b;c;");
    int position = 0;
    std::vector<CString> tokens;
    // The loop tests position rather than the token, because Tokenize sets position to -1 once no
    // token is left. The token returned by that final call is never pushed, and runs of delimiters
    // produce no empty tokens.
    for (CString token = text.Tokenize(L",;", position); position != -1;
         token = text.Tokenize(L",;", position))
        tokens.push_back(token);
    EXPECT_EQ((std::vector<CString>{L"a", L"b", L"c"}), tokens);

    position = 0;
    // Text made only of delimiters gives an empty token and ends the walk at once.
    EXPECT_TRUE(CString(L",,,").Tokenize(L",", position).IsEmpty());
    EXPECT_EQ(-1, position);

    // Without delimiters the rest is one token, and the next call ends the loop.
    position = 2;
    EXPECT_STREQ(L"cdef", CString(L"abcdef").Tokenize(L"", position));
    // This call starts at the end of the text, so nothing is left and position becomes -1.
    CString(L"abcdef").Tokenize(L"", position);
    EXPECT_EQ(-1, position);
}

TEST(CStringEdit, CaseAndReverse)
{
    CString text(L"Path\\File.TXT");
    EXPECT_STREQ(L"PATH\\FILE.TXT", text.MakeUpper());
    EXPECT_STREQ(L"path\\file.txt", text.MakeLower());
    // Each call changes the text in place and returns it, so the reversal applies to the already
    // lowered text.
    EXPECT_STREQ(L"txt.elif\\htap", text.MakeReverse());
    CStringA narrow("nan");
    EXPECT_STREQ("NAN", narrow.MakeUpper());
}
} // namespace
