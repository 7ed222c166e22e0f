// The launcher's options, from command-line text through the framework's parsing into the flags.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <string>

#include "AutoUpdateCommandLine.h"
#include "child_process.h"
#include "environment.h"
#include "file_bytes.h"
#include "ui_test_support.h"

namespace
{
// Holds the four flags as one value so that a single EXPECT_EQ compares them all and a failure
// shows every flag, not just the first that differs.
struct Flags
{
    bool initialInstall;
    bool ignoreSelfUpdate;
    bool uninstall;
    bool update;
    bool operator==(const Flags& other) const
    {
        return initialInstall == other.initialInstall && ignoreSelfUpdate == other.ignoreSelfUpdate &&
               uninstall == other.uninstall && update == other.update;
    }
};

// Googletest finds this overload by argument-dependent lookup, because it sits in the same
// namespace as Flags, and uses it to print a failing value as named flags instead of raw bytes.
void PrintTo(const Flags& flags, std::ostream* os)
{
    *os << "{initial_install " << flags.initialInstall << ", ignore_self_update " << flags.ignoreSelfUpdate
        << ", uninstall " << flags.uninstall << ", update " << flags.update << "}";
}

// The braces fill Flags in declaration order, so this order must follow the four fields of Flags.
Flags FlagsOf(const AutoUpdateCommandLine& info)
{
    return {info.m_bInitialInstall, info.m_bIgnoreSelfUpdate, info.m_bUninstall, info.m_bUpdate};
}

struct ParseCase
{
    const char* what;
    const wchar_t* commandLine;
    Flags expected;
    const wchar_t* fileName; // the first token that is not a flag, as the framework keeps it
};

TEST(AutoUpdateCommandLine, SetsTheFlagOfEachOptionGiven)
{
    // The cases expect an option to count only when its whole name, in any case, follows a single
    // '-' or '/'. A bare "update" is kept as the file name instead, and near misses such as
    // "-updates", "-update_" or "--update" set nothing.
    const ParseCase cases[] = {
        {"nothing", L"launcher.exe", {false, false, false, false}, L""},
        {"update after -", L"launcher.exe -update", {false, false, false, true}, L""},
        {"update after /", L"launcher.exe /update", {false, false, false, true}, L""},
        {"upper case", L"launcher.exe -UPDATE", {false, false, false, true}, L""},
        {"mixed case after /", L"launcher.exe /uPdAtE", {false, false, false, true}, L""},
        {"without prefix", L"launcher.exe update", {false, false, false, false}, L"update"},
        {"two flags set both",
         L"launcher.exe -initial_install -ignore_self_update",
         {true, true, false, false},
         L""},
        {"uninstall", L"launcher.exe /Uninstall", {false, false, true, false}, L""},
        {"all four",
         L"launcher.exe -update /UNINSTALL -Initial_Install /ignore_self_update",
         {true, true, true, true},
         L""},
        {"given twice stays set", L"launcher.exe -update -update", {false, false, false, true}, L""},
        {"unknown flags set none",
         L"launcher.exe -updates /install -self_update -update_ --update -",
         {false, false, false, false},
         L""},
        {"quoted flag is still a flag", L"launcher.exe \"-update\"", {false, false, false, true}, L""},
        {"option mixed with other tokens",
         L"\"C:\\Program Files\\KOVEX\\launcher.exe\" data.txt -update more.txt",
         {false, false, false, true},
         L"data.txt"},
    };
    for (const ParseCase& c : cases)
    {
        // A fresh object for each case keeps flags from one case from leaking into the next, so
        // "given twice stays set" shows that a repeat does not turn the flag off.
        AutoUpdateCommandLine info;
        ParseCommandLineText(info, c.commandLine);
        EXPECT_EQ(FlagsOf(info), c.expected) << c.what;
        // The framework's own handling still sees the tokens.
        EXPECT_EQ(info.m_strFileName, c.fileName) << c.what;
    }
}

// A flag whose option is absent is expected false in the cases above, which relies on these
// starting values.
TEST(AutoUpdateCommandLine, AllFlagsStartFalse)
{
    const AutoUpdateCommandLine info;
    EXPECT_EQ(FlagsOf(info), (Flags{false, false, false, false}));
}

// The process's own command line through the framework's CWinApp::ParseCommandLine, in a child
// run of this program started with two options.
const wchar_t kChildVariable[] = L"YAU_COMMAND_LINE_CHILD";

// Skipped in a normal run. It does its work only in the child started by
// TheProcessCommandLineReachesTheFlags, which sets the variable and passes "-UPDATE
// /Ignore_Self_Update". That gives update and ignore_self_update, and nothing else.
TEST(AutoUpdateCommandLineChild, ReadsThisProcessCommandLine)
{
    if (_wgetenv(kChildVariable) == nullptr)
    {
        GTEST_SKIP() << "runs as a child of AutoUpdateCommandLine.TheProcessCommandLineReachesTheFlags";
    }
    CWinApp app(L"command line test");
    AutoUpdateCommandLine info;
    app.ParseCommandLine(info);
    EXPECT_EQ(FlagsOf(info), (Flags{false, true, false, true}));
}

TEST(AutoUpdateCommandLine, TheProcessCommandLineReachesTheFlags)
{
    // The variable is removed again when the test ends. The child must see it, or its only test
    // skips.
    const test_support::ScopedEnvironmentVariable childMark(kChildVariable, L"1");
    const auto log = ui_test::ArtifactsFolder() / L"command-line-child.log";
    // The filter keeps the child to the child test. The two options, in mixed case and with both
    // prefixes, ride on the same command line as the test framework's own arguments.
    const test_support::ChildResult child = test_support::RunSelf(
        L"--gtest_filter=AutoUpdateCommandLineChild.* --gtest_color=no -UPDATE /Ignore_Self_Update", log,
        60000);
    const std::string output = test_support::ReadFileBytes(log);
    ASSERT_TRUE(child.finished) << output;
    EXPECT_EQ(child.exitCode, 0u) << output;
    // An exit code of 0 alone would also follow a skipped child test, so the OK line is what shows
    // the child actually ran its checks.
    EXPECT_NE(output.find("[       OK ] AutoUpdateCommandLineChild.ReadsThisProcessCommandLine"),
              std::string::npos)
        << output;
}
} // namespace
