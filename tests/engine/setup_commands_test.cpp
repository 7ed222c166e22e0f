/*
 * These tests drive BuiltinUpdater::ProcessCommands with command lists built by Command(). Each
 * command echoes one letter into a shared marker file, and Ran() reads the letters back, so both
 * which commands ran and their order show. The cases expect a condition of exactly "None" to run
 * even when marked initial-only. They expect "FileUpdate" to run only when its value matches an
 * installed entry in the same case. Any other condition runs unless it is initial-only outside a
 * first install. The return is 1 when nothing survives filtering and 0 otherwise.
 */
#include "BuiltinUpdater.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using test_support::ReadFileBytes;

// Builds one command; by default it has no condition value and is not limited to a first install.
kovex::_FileInfoCommand Command(const std::wstring& line, const std::wstring& condition,
                                const std::wstring& value = std::wstring(), bool initialOnly = false)
{
    kovex::_FileInfoCommand command;
    command.command_string = line;
    command.condition = condition;
    command.condition_value = value;
    command.on_initial_only = initialOnly;
    return command;
}

// Each command that runs appends its letter to one marker file, so order and selection show.
class SetupCommandsTest : public testing::Test
{
protected:
    SetupCommandsTest() : m_updater(nullptr, nullptr, L"YauSetupCommandsTest") {}

    std::wstring Marks(const std::wstring& letter) const
    {
        // Marks(L"A") gives echo A>>"<scratch>\ran.txt"; with no space before >> the file gets
        // just "A" plus a line ending.
        return L"echo " + letter + L">>\"" + m_marker + L"\"";
    }
    // The letters of the commands that ran, in order.
    std::string Ran() const
    {
        std::string letters;
        for (char ch : ReadFileBytes(m_marker))
        {
            // Line endings and spaces are dropped, so a file holding "A\r\nC\r\n" reads as "AC".
            if (ch != '\r' && ch != '\n' && ch != ' ')
                letters += ch;
        }
        return letters;
    }

    test_support::ScratchFolder m_scratch{L"commands"};
    // Members are built in declaration order, so m_scratch exists before m_marker asks it for a
    // path; moving m_marker above it would use an unbuilt folder.
    const std::wstring m_marker = m_scratch / L"ran.txt";
    install_test::ContextScope m_context{true};
    BuiltinUpdater m_updater;
};

TEST_F(SetupCommandsTest, ConditionsSelectWhatRunsInListOrder)
{
    // Only app.exe is installed, so a FileUpdate condition naming other.exe, or app.exe in other
    // letter case, never runs.
    m_updater.m_installedFiles = {install_test::Entry(L"%PROGRAM_FILES%\\KOVEX\\app.exe", L"h", 1)};
    struct Case
    {
        const char* name;
        bool initialInstall;
        std::vector<kovex::_FileInfoCommand> commands;
        std::string ran;
        int result;
    };
    const Case cases[] = {
        {"nothing", false, {}, "", 1},
        {"always, and file installed",
         false,
         {Command(Marks(L"A"), L"None"),
          Command(Marks(L"B"), L"FileUpdate", L"%PROGRAM_FILES%\\KOVEX\\app.exe"),
          Command(Marks(L"C"), L"None", L"", true)},
         "ABC",
         0},
        {"file not installed, or named in another case",
         false,
         {Command(Marks(L"A"), L"FileUpdate", L"%PROGRAM_FILES%\\KOVEX\\other.exe"),
          Command(Marks(L"B"), L"FileUpdate", L"%program_files%\\KOVEX\\app.exe"),
          Command(Marks(L"C"), L"None")},
         "C",
         0},
        {"other conditions outside a first install",
         false,
         {Command(Marks(L"A"), L"none", L"", true), Command(Marks(L"B"), L"none"),
          Command(Marks(L"C"), L"Always")},
         "BC",
         0},
        {"other conditions in a first install", true, {Command(Marks(L"A"), L"none", L"", true)}, "A", 0},
        {"everything filtered out", false, {Command(Marks(L"A"), L"Initial", L"", true)}, "", 1},
    };
    for (const Case& c : cases)
    {
        ::DeleteFileW(m_marker.c_str());
        // The marker is deleted first so each case sees only its own letters; the flag lives in
        // the shared engine context that ProcessCommands reads.
        GetEngineContext().bInitialInstall = c.initialInstall;
        EXPECT_EQ(m_updater.ProcessCommands(c.commands), c.result) << c.name;
        EXPECT_EQ(Ran(), c.ran) << c.name;
    }
}

TEST_F(SetupCommandsTest, LogsCountsAndSkips)
{
    // With nothing installed, the FileUpdate command must be skipped.
    m_updater.m_installedFiles.clear();
    const test_support::DailyLogTail log;
    const std::wstring skippedUpdate = Marks(L"B");
    const std::wstring skippedInitial = Marks(L"C");
    EXPECT_EQ(m_updater.ProcessCommands({Command(Marks(L"A"), L"None"),
                                         Command(skippedUpdate, L"FileUpdate", L"%USER%\\x.exe"),
                                         Command(skippedInitial, L"Initial", L"", true)}),
              0);

    const std::string text = log.Text();
    // The log must hold the total count, each skip with its reason, the kept count, and only then
    // the run line. Here 3 commands minus 2 skips gives "filtered: 1ea".
    const std::size_t counted = text.find("Proc command: 3ea");
    const std::size_t skipped = text.find("Command skipped (FileUpdate): echo B>>");
    const std::size_t skippedToo = text.find("Command skipped (InitialSetupOnly): echo C>>");
    const std::size_t filtered = text.find("Proc command filtered: 1ea");
    const std::size_t ran = text.find("Proc command: echo A>>");
    // find returns npos, the largest value, when text is missing. So this chain of less-than
    // checks, ending with ran != npos, also proves every earlier line was found.
    EXPECT_LT(counted, skipped) << text;
    EXPECT_LT(skipped, skippedToo) << text;
    EXPECT_LT(skippedToo, filtered) << text;
    EXPECT_LT(filtered, ran) << text;
    EXPECT_NE(ran, std::string::npos) << text;

    const test_support::DailyLogTail empty;
    EXPECT_EQ(m_updater.ProcessCommands({}), 1);
    EXPECT_TRUE(empty.Contains("Proc command: 0ea")) << empty.Text();
    EXPECT_TRUE(empty.Contains("Proc command filtered: 0ea")) << empty.Text();
}

TEST_F(SetupCommandsTest, CommandsThatWouldRunNeedAdministratorRights)
{
    // Without admin rights, a list with something to run is expected to fail with this message
    // before any command runs.
    GetEngineContext().bAdmin = false;
    EXPECT_EQ(test_support::MessageOf([&] { m_updater.ProcessCommands({Command(Marks(L"A"), L"None")}); }),
              "Proc command need admin");
    EXPECT_EQ(Ran(), "") << "no command ran";
    EXPECT_EQ(m_updater.ProcessCommands({Command(Marks(L"A"), L"Initial", L"", true)}), 1)
        << "nothing to run needs no rights";
}

TEST_F(SetupCommandsTest, FailingCommandDoesNotStopTheList)
{
    // Neither a nonzero exit code nor a program that cannot start ends the list or changes the
    // result from 0.
    EXPECT_EQ(m_updater.ProcessCommands({Command(L"exit /b 3", L"None"),
                                         Command(L"no-such-program-anywhere.exe", L"None"),
                                         Command(Marks(L"A"), L"None")}),
              0);
    EXPECT_EQ(Ran(), "A");
}

TEST_F(SetupCommandsTest, InterpreterIsTheSystemsWhateverComspecSays)
{
    // An interpreter of the user's choosing that would run nothing.
    const std::wstring fake = m_scratch / L"cmd.exe";
    ::CopyFileW(test_support::FixturePath(L"exit_with.exe").c_str(), fake.c_str(), FALSE);
    // COMSPEC and PATH both lead to a copy that runs nothing. "A" still being recorded shows the
    // interpreter came from neither.
    const test_support::ScopedEnvironmentVariable comspec(L"COMSPEC", fake);
    const test_support::ScopedEnvironmentVariable path(L"PATH", m_scratch.Path());

    EXPECT_EQ(m_updater.ProcessCommands({Command(Marks(L"A"), L"None")}), 0);
    EXPECT_EQ(Ran(), "A");
}

} // namespace
