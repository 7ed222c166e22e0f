/*
 * Checks how the command line is split and parsed. SplitCommandLine is compared with token lists
 * written out by hand. ParseCommandLineText is observed through a CCommandLineInfo subclass that
 * records each ParseParam call and then passes it on. SkipProgramName is checked on a quoted
 * program name, a bare one and null.
 */
#include <afxwin.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SplitCase
{
    const char* what;
    const wchar_t* commandLine;
    std::vector<std::wstring> expected;
};

// Copies each CString into a std::wstring, so EXPECT_EQ can compare and print whole vectors.
std::vector<std::wstring> Split(const wchar_t* commandLine)
{
    std::vector<std::wstring> out;
    for (const CString& argument : SplitCommandLine(commandLine))
    {
        out.emplace_back(argument.GetString());
    }
    return out;
}

TEST(CommandLineSplit, FollowsTheRunTimeRules)
{
    const SplitCase cases[] = {
        {"program only", L"app.exe", {L"app.exe"}},
        {"blanks and tabs separate", L"app.exe  -a\t/b  c ", {L"app.exe", L"-a", L"/b", L"c"}},
        {"quoted program with blanks",
         L"\"C:\\Program Files\\app.exe\" -update",
         {L"C:\\Program Files\\app.exe", L"-update"}},
        {"program name knows no escapes", L"C:\\dir\\\"x y\"\\app.exe z", {L"C:\\dir\\x y\\app.exe", L"z"}},
        {"quotes group blanks", L"app.exe \"a b\" c", {L"app.exe", L"a b", L"c"}},
        {"quotes inside a token", L"app.exe a\"b c\"d", {L"app.exe", L"ab cd"}},
        {"empty quoted token", L"app.exe \"\" x", {L"app.exe", L"", L"x"}},
        {"backslashes alone stay", L"app.exe C:\\a\\\\b\\", {L"app.exe", L"C:\\a\\\\b\\"}},
        {"escaped quote", L"app.exe a\\\"b", {L"app.exe", L"a\"b"}},
        {"2n backslashes before a quote", L"app.exe \"a\\\\\" b", {L"app.exe", L"a\\", L"b"}},
        {"2n+1 backslashes before a quote", L"app.exe \"a\\\\\\\"\" b", {L"app.exe", L"a\\\"", L"b"}},
        {"doubled quote inside quotes", L"app.exe \"a\"\"b\" c", {L"app.exe", L"a\"b", L"c"}},
        {"unclosed quote runs to the end", L"app.exe \"a b", {L"app.exe", L"a b"}},
    };
    for (const SplitCase& c : cases)
    {
        EXPECT_EQ(Split(c.commandLine), c.expected) << c.what;
    }
}

TEST(CommandLineSplit, NullGivesNothing)
{
    EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

struct Token
{
    std::wstring param;
    BOOL flag;
    BOOL last;
    bool operator==(const Token& other) const
    {
        return param == other.param && flag == other.flag && last == other.last;
    }
};

// Lets gtest print a Token in failure messages. param is narrowed through CStringA so the narrow
// stream can take it.
void PrintTo(const Token& token, std::ostream* os)
{
    *os << "{\"" << CStringA(token.param.c_str()).GetString() << "\", flag " << token.flag << ", last "
        << token.last << "}";
}

class RecordingCommandLine : public CCommandLineInfo
{
public:
    // The call is recorded first and then handed to the base. The base still sets m_strFileName,
    // which the test reads afterwards.
    void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast) override
    {
        tokens.push_back({pszParam, bFlag, bLast});
        CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
    std::vector<Token> tokens;
};

TEST(CommandLineParse, EveryTokenAfterTheProgramReachesParseParam)
{
    RecordingCommandLine info;
    ParseCommandLineText(info, L"\"C:\\x y\\app.exe\" -Update /initial_install file.txt \"-quoted flag\" -");
    // Each flag loses its single leading - or /. The lone - at the end becomes an empty flag, and
    // it is the only token whose last is TRUE.
    const std::vector<Token> expected = {
        {L"Update", TRUE, FALSE},    {L"initial_install", TRUE, FALSE},
        {L"file.txt", FALSE, FALSE}, {L"quoted flag", TRUE, FALSE},
        {L"", TRUE, TRUE},
    };
    EXPECT_EQ(info.tokens, expected);
    // Only the first token that is not a flag counts as the file name.
    EXPECT_EQ(info.m_strFileName, L"file.txt");
}

TEST(CommandLineParse, OnlyTheFirstCharacterIsAPrefix)
{
    RecordingCommandLine info;
    ParseCommandLineText(info, L"app.exe --x //y -/z");
    // Only one prefix character is taken off, so --x keeps a -, //y keeps a /, and -/z keeps its
    // /.
    const std::vector<Token> expected = {{L"-x", TRUE, FALSE}, {L"/y", TRUE, FALSE}, {L"/z", TRUE, TRUE}};
    EXPECT_EQ(info.tokens, expected);
}

TEST(CommandLineParse, ProgramAloneCallsNothing)
{
    RecordingCommandLine info;
    // Blanks after the quoted program name must not produce an empty token.
    ParseCommandLineText(info, L"\"app.exe\"   ");
    EXPECT_TRUE(info.tokens.empty());
}

TEST(CommandLineParse, SkipProgramName)
{
    // The blanks after the program name are skipped too. Both a bare name with nothing after it
    // and null give an empty string.
    EXPECT_STREQ(SkipProgramName(L"\"C:\\a b\\app.exe\"  -x \"y z\""), L"-x \"y z\"");
    EXPECT_STREQ(SkipProgramName(L"app.exe"), L"");
    EXPECT_STREQ(SkipProgramName(nullptr), L"");
}
} // namespace
