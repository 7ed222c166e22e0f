/*
 * Tests for LaunchTargetProgram, which starts a client with "-launcher" and either returns 1 or
 * throws AutoUpdateUnknownExceptionWithCheckProcess carrying an error code and the expanded path.
 * ClientLaunchSeam runs it against fakes and reads back which ways it tried, in order. Those ways
 * are "as user" with the session token, "with token" with the shell user's token, "own", and the
 * "shell" verb. It also checks the error thrown, the log lines, and that no impersonation or
 * handle outlives a case. ClientLaunchUnderWine makes the real calls, with only some functions
 * replaced through CSystemApiOverride. Its client beside the test program writes a .record file
 * and holds a named event until told to stop.
 */
#include "ClientLaunch.h"

#include "KnownFolders.h"
#include "ModulePaths.h"
#include "SystemApi.h"
#include "UpdateExceptions.h"
#include "child_process.h"
#include "daily_log.h"
#include "fake_launch_system.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{

using fake::Session;

// The client's file name beside this test program. The %MAIN_PATH% cases expect it to be appended
// directly to OwnFolder().
constexpr wchar_t kClientName[] = L"KOVEXExplorer_ARM64_MT.exe";

// The expectations add a file name straight onto this result (OwnFolder() + L"client.exe"), so the
// folder path has to end in its separator.
std::wstring OwnFolder()
{
    return YCommon::GetModuleFolderPath(CString()).GetString();
}

// The error code that LaunchTargetProgram threw with, or nothing when it returned 1.
std::optional<std::uint32_t> Launch(const CString& path, std::wstring* pThrownPath = nullptr)
{
    // A normal return must give 1 and yields nullopt. Only this one exception type is caught, so
    // any other exception leaves the test.
    try
    {
        EXPECT_EQ(LaunchTargetProgram(path), 1);
        return std::nullopt;
    }
    catch (const AutoUpdateUnknownExceptionWithCheckProcess& e)
    {
        if (pThrownPath != nullptr)
            *pThrownPath = e.m_path;
        return e.m_errorCode;
    }
}

// The logging client's records (the stand-in's spool), one JSON object a line.
std::string ClientRecords()
{
    // Callers note the size before a launch and take the substring after it, so they see only the
    // records that launch added.
    return test_support::ReadFileBytes(
        (YCommon::GetLocalAppDataPath(L"KOVEX") + L"\\ravorar2\\records.jsonl").GetString());
}

class ClientLaunchSeam : public fake::FakeLaunchTest
{
protected:
    // Default machine for every test: a single active session, numbered 1. Tests that need more
    // sessions replace it.
    ClientLaunchSeam() { machine.sessions = {{1, WTSActive, L"alice"}}; }
    // Runs after every test, so a leftover impersonation or open handle fails even tests that
    // forgot to check.
    ~ClientLaunchSeam() override
    {
        EXPECT_FALSE(machine.impersonating) << "the thread still acts as the session user";
        ExpectNothingLeftOpen();
    }
};

TEST_F(ClientLaunchSeam, TheSessionUserStartsTheClientOnTheInteractiveDesktopWithHisEnvironment)
{
    EXPECT_EQ(Launch(L"C:\\Program Files\\KOVEX\\KOVEXExplorer_ARM64_MT.exe"), std::nullopt);

    // When the session token works, no fallback way is attempted at all.
    EXPECT_EQ(launch.attempts, std::vector<std::string>{"as user"});
    EXPECT_EQ(launch.commandLines.at(0),
              L"\"C:\\Program Files\\KOVEX\\KOVEXExplorer_ARM64_MT.exe\" -launcher");
    EXPECT_EQ(launch.tokenGiven, "primary token of session token");
    EXPECT_EQ(machine.duplicateAccess, 0x020F01FFu);
    EXPECT_EQ(machine.duplicateType, TokenPrimary);
    EXPECT_TRUE(launch.impersonatingAtCreateAsUser);
    // The client must land on the interactive desktop, which is why the desktop name is given
    // explicitly.
    EXPECT_EQ(launch.desktop, L"winsta0\\default");
    EXPECT_EQ(launch.creationFlags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
    EXPECT_TRUE(launch.environmentGiven);
}

// The cases pin down the choice: the first WTSActive session in list order wins. With none active,
// the last listed session wins (4 in the fourth case). An empty list gives session 0.
TEST_F(ClientLaunchSeam, TheFirstActiveSessionIsChosenElseTheLastOneElseSessionZero)
{
    struct Case
    {
        const char* name;
        std::vector<Session> sessions;
        DWORD expected;
    };
    const Case cases[] = {
        {"disconnected, then active", {{3, WTSDisconnected, L"bob"}, {1, WTSActive, L"alice"}}, 1},
        {"active, then disconnected", {{1, WTSActive, L"alice"}, {3, WTSDisconnected, L"bob"}}, 1},
        {"two active: the first",
         {{0, WTSDisconnected, nullptr}, {5, WTSActive, L"eve"}, {1, WTSActive, L"a"}},
         5},
        {"none active: the last",
         {{0, WTSDisconnected, nullptr}, {2, WTSConnected, L"c"}, {4, WTSIdle, L"d"}},
         4},
        {"no session at all (session 0 has no user)", {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        machine.sessions = c.sessions;
        // Cleared per case, so front() is this case's first token query and not a previous case's.
        machine.userTokenSessions.clear();
        Launch(L"C:\\client.exe");
        ASSERT_FALSE(machine.userTokenSessions.empty());
        EXPECT_EQ(machine.userTokenSessions.front(), c.expected);
    }
}

TEST_F(ClientLaunchSeam, AFailureOtherThanTheMissingPrivilegeEndsTheLaunchWithItsError)
{
    // Created before the loop, so the check after the loop can find the create-process line logged
    // by the last case.
    const test_support::DailyLogTail log;
    // Each step of the session-user launch failing alone, with an error it really gives.
    struct Case
    {
        const char* step;
        // Member pointers let one row fail a field of either fake; the pointer for the other fake
        // stays null.
        DWORD fake::Machine::*machineError;
        DWORD fake::LaunchMachine::*launchError;
        DWORD error;
    };
    const Case cases[] = {
        {"state query", &fake::Machine::stateQueryError, nullptr, ERROR_ACCESS_DENIED},
        {"user token", &fake::Machine::queryUserTokenError, nullptr, ERROR_NO_TOKEN},
        {"duplicate", &fake::Machine::duplicateTokenError, nullptr, ERROR_NOT_ENOUGH_MEMORY},
        {"impersonate", &fake::Machine::impersonateError, nullptr, ERROR_CANNOT_IMPERSONATE},
        {"environment", &fake::Machine::environmentError, nullptr, ERROR_FILE_NOT_FOUND},
        {"create process", nullptr, &fake::LaunchMachine::createAsUserError, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.step);
        fake::Machine freshMachine;
        freshMachine.sessions = {{1, WTSActive, L"alice"}};
        machine = freshMachine;
        launch = fake::LaunchMachine{};
        // The state query is failed only for session 1, the single session here, so its error
        // reaches the launch.
        if (c.machineError == &fake::Machine::stateQueryError)
            machine.stateQueryErrorForSession = 1;
        if (c.machineError != nullptr)
            machine.*c.machineError = c.error;
        if (c.launchError != nullptr)
            launch.*c.launchError = c.error;

        std::wstring thrownPath;
        // The %MAIN_PATH% prefix is expanded before the exception is built, so the thrown path is
        // OwnFolder() + "client.exe" for every step.
        EXPECT_EQ(Launch(L"%MAIN_PATH%\\client.exe", &thrownPath), c.error);
        EXPECT_EQ(thrownPath, OwnFolder() + L"client.exe");
        // No other way is tried: the client may be missing or refused, not the launcher's rights.
        for (const std::string& attempt : launch.attempts)
            EXPECT_EQ(attempt, "as user");
        EXPECT_FALSE(machine.impersonating);
        ExpectNothingLeftOpen();
    }
    // ERROR_FILE_NOT_FOUND is 2, so this is the create-process row's error written to the log.
    EXPECT_TRUE(log.Contains("Program launch fail with create process (launch process as user): 2"))
        << log.Text();
}

TEST_F(ClientLaunchSeam, WithoutThePrivilegeTheFallBacksRunInOrderAndAnElevatedLauncherUsesTheShellUser)
{
    struct Case
    {
        const char* name;
        bool elevated;
        DWORD elevationQueryError;
        bool hasShellWindow;
        DWORD openProcessError;
        DWORD openShellTokenError;
        DWORD createWithTokenError;
        DWORD createError;
        DWORD shellExecuteError;
        std::vector<std::string> attempts;
        std::optional<std::uint32_t> thrown;
        std::string startedWith; // token of the "with token" attempt
    };
    // kNoFailure marks a fake call that succeeds. The rows below list the failing fields in the
    // Case order.
    const DWORD none = fake::kNoFailure;
    const Case cases[] = {
        {"ordinary user: own token",
         false,
         none,
         true,
         none,
         none,
         none,
         none,
         none,
         {"as user", "own"},
         std::nullopt,
         ""},
        {"ordinary user, own start fails: shell verb",
         false,
         none,
         true,
         none,
         none,
         none,
         ERROR_ACCESS_DENIED,
         none,
         {"as user", "own", "shell"},
         std::nullopt,
         ""},
        {"ordinary user, everything fails: the shell's error",
         false,
         none,
         true,
         none,
         none,
         none,
         ERROR_ACCESS_DENIED,
         ERROR_FILE_NOT_FOUND,
         {"as user", "own", "shell"},
         ERROR_FILE_NOT_FOUND,
         ""},
        {"elevated: the shell user's token",
         true,
         none,
         true,
         none,
         none,
         none,
         none,
         none,
         {"as user", "with token"},
         std::nullopt,
         "primary token of shell token"},
        {"elevation unknown: the shell user's token",
         false,
         ERROR_ACCESS_DENIED,
         true,
         none,
         none,
         none,
         none,
         none,
         {"as user", "with token"},
         std::nullopt,
         "primary token of shell token"},
        {"elevated, no shell: own token",
         true,
         none,
         false,
         none,
         none,
         none,
         none,
         none,
         {"as user", "own"},
         std::nullopt,
         ""},
        {"elevated, shell process refused: own token",
         true,
         none,
         true,
         ERROR_ACCESS_DENIED,
         none,
         none,
         none,
         none,
         {"as user", "own"},
         std::nullopt,
         ""},
        {"elevated, shell token refused: own token",
         true,
         none,
         true,
         none,
         ERROR_ACCESS_DENIED,
         none,
         none,
         none,
         {"as user", "own"},
         std::nullopt,
         ""},
        {"elevated, start with the shell token fails: own token",
         true,
         none,
         true,
         none,
         none,
         ERROR_PRIVILEGE_NOT_HELD,
         none,
         none,
         {"as user", "with token", "own"},
         std::nullopt,
         ""},
        {"elevated, every way fails",
         true,
         none,
         true,
         none,
         none,
         ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED,
         ERROR_PATH_NOT_FOUND,
         {"as user", "with token", "own", "shell"},
         ERROR_PATH_NOT_FOUND,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake::Machine freshMachine;
        freshMachine.sessions = {{1, WTSActive, L"alice"}};
        machine = freshMachine;
        launch = fake::LaunchMachine{};
        // Only the system account may take another session's token.
        launch.createAsUserError = ERROR_PRIVILEGE_NOT_HELD;
        launch.elevated = c.elevated;
        launch.elevationQueryError = c.elevationQueryError;
        launch.hasShellWindow = c.hasShellWindow;
        launch.openProcessError = c.openProcessError;
        launch.openShellTokenError = c.openShellTokenError;
        launch.createWithTokenError = c.createWithTokenError;
        launch.createError = c.createError;
        launch.shellExecuteError = c.shellExecuteError;

        // The rows show the order: "with token" comes only for an elevated launcher, or one whose
        // elevation query fails, and only with a shell window whose process and token open. "own"
        // follows, then "shell". A failed way falls through to the next.
        EXPECT_EQ(Launch(L"C:\\Program Files\\KOVEX\\client.exe"), c.thrown);
        EXPECT_EQ(launch.attempts, c.attempts);
        for (const std::wstring& commandLine : launch.commandLines)
            EXPECT_EQ(commandLine, L"\"C:\\Program Files\\KOVEX\\client.exe\" -launcher");
        // Only rows that start with the shell user's token check which token was used, and that
        // the process opened was the shell window's.
        if (!c.startedWith.empty())
        {
            EXPECT_EQ(launch.tokenGiven, c.startedWith);
            EXPECT_EQ(launch.openedProcessId, launch.shellProcessId);
        }
        EXPECT_FALSE(machine.impersonating);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ClientLaunchSeam, ALocalSystemLauncherStartsTheClientAsTheSessionUserOrNotAtAll)
{
    struct Case
    {
        const char* name;
        DWORD queryUserTokenError;
        DWORD createAsUserError;
        DWORD userQueryError;
        std::vector<std::string> attempts;
        std::optional<std::uint32_t> thrown;
        const char* logged;
    };
    const DWORD none = fake::kNoFailure;
    // 1314 is ERROR_PRIVILEGE_NOT_HELD, so the skip message ends in the privilege error that
    // stopped the session-user way.
    const char* const skipped =
        "Program launch skipped: no user token, and a launcher running as LocalSystem starts no client with "
        "its own: 1314";
    const Case cases[] = {
        {"the session user's token", none, none, none, {"as user"}, std::nullopt, nullptr},
        {"no session token without the privilege", ERROR_PRIVILEGE_NOT_HELD, none, none, {}, 1314, skipped},
        {"the start as the session user refused", none, ERROR_PRIVILEGE_NOT_HELD, none, {"as user"}, 1314,
         skipped},
        {"own user unknown: counts as the system account", ERROR_PRIVILEGE_NOT_HELD, none, ERROR_ACCESS_DENIED,
         {}, 1314, skipped},
        {"nobody logged on", ERROR_NO_TOKEN, none, none, {}, ERROR_NO_TOKEN,
         "Program launch fail with create process (launch process as user): 1008"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake::Machine freshMachine;
        freshMachine.sessions = {{1, WTSActive, L"alice"}};
        freshMachine.queryUserTokenError = c.queryUserTokenError;
        machine = freshMachine;
        launch = fake::LaunchMachine{};
        launch.localSystem = true;
        // The system account's token is elevated too: that must not lead to its own start.
        launch.elevated = true;
        launch.createAsUserError = c.createAsUserError;
        launch.userQueryError = c.userQueryError;
        // Created per case, so Contains only sees lines written during this case's launch.
        const test_support::DailyLogTail log;

        EXPECT_EQ(Launch(L"C:\\Program Files\\KOVEX\\client.exe"), c.thrown);
        EXPECT_EQ(launch.attempts, c.attempts);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_FALSE(machine.impersonating);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ClientLaunchSeam, AnElevatedLauncherStartingTheClientWithItsOwnTokenWarns)
{
    // Without the token privilege no "as user" start is attempted. With no shell window, the
    // elevated launcher goes straight to its own token.
    machine.queryUserTokenError = ERROR_PRIVILEGE_NOT_HELD;
    launch.elevated = true;
    launch.hasShellWindow = false;
    // Size of the client's records before the launch; the substring taken after it holds only the
    // new warning.
    const size_t recordsBefore = ClientRecords().size();

    EXPECT_EQ(Launch(L"C:\\Program Files\\KOVEX\\client.exe"), std::nullopt);

    EXPECT_EQ(launch.attempts, (std::vector<std::string>{"own"}));
    const std::string records = ClientRecords().substr(recordsBefore);
    EXPECT_NE(records.find(R"("level":"W","text":"Program launch with the elevated launcher's own token")"),
              std::string::npos)
        << records;
}

// An administrator who typed his credentials into the elevation prompt on another user's desktop
// runs the launcher elevated as himself, in that user's session: the shell user's token is
// refused to him, and his own would put an elevated client of his account on that desktop.
TEST_F(ClientLaunchSeam, AnElevatedLauncherTakesItsOwnWaysOnlyWhenItsSessionsUserIsItsOwn)
{
    struct Case
    {
        const char* name;
        std::vector<Session> sessions;
        DWORD ownSessionError;
        DWORD lookupAccountError;
        bool elevated;
        std::vector<std::string> attempts;
        std::optional<std::uint32_t> thrown;
        const char* logged; // part of the log; null: no skip
    };
    const DWORD none = fake::kNoFailure;
    const char* const other =
        "Program launch skipped: the session's user is not the elevated launcher's, which "
        "starts no client with its own token: 5";
    const char* const unknown = "Program launch skipped: the session's user cannot be compared with the "
                                "elevated launcher's, which starts no client with its own token: 5";
    // The launcher's session is 1 and its account is the one set at ownAccount. Its own way is
    // allowed only when session 1's user maps to that account. In the second row it is allowed
    // even though session 2 is the active one.
    const Case cases[] = {
        {"another user's session",
         {{1, WTSActive, L"bob"}},
         none,
         none,
         true,
         {},
         ERROR_ACCESS_DENIED,
         other},
        {"its own session, another user's active one",
         {{2, WTSActive, L"bob"}, {1, WTSDisconnected, L"alice"}},
         none,
         none,
         true,
         {"own"},
         std::nullopt,
         nullptr},
        {"nobody logged on in its session",
         {{1, WTSConnected, nullptr}},
         none,
         none,
         true,
         {},
         ERROR_ACCESS_DENIED,
         unknown},
        {"its session cannot be asked",
         {{1, WTSActive, L"alice"}},
         ERROR_ACCESS_DENIED,
         none,
         true,
         {},
         ERROR_ACCESS_DENIED,
         unknown},
        {"the session's user has no account here",
         {{1, WTSActive, L"alice"}},
         none,
         ERROR_NONE_MAPPED,
         true,
         {},
         ERROR_ACCESS_DENIED,
         unknown},
        {"not elevated: its own rights are the user's, as ever",
         {{1, WTSActive, L"bob"}},
         none,
         none,
         false,
         {"own"},
         std::nullopt,
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fake::Machine freshMachine;
        freshMachine.sessions = c.sessions;
        // The comparison uses this session, not the active session chosen for the token query.
        freshMachine.ownSession = 1;
        freshMachine.ownSessionError = c.ownSessionError;
        freshMachine.queryUserTokenError = ERROR_PRIVILEGE_NOT_HELD;
        machine = freshMachine;
        launch = fake::LaunchMachine{};
        launch.ownAccount = L"alice";
        launch.elevated = c.elevated;
        // The shell user's token is always refused here, so after the skip check only the own way
        // is left.
        launch.openShellTokenError = ERROR_ACCESS_DENIED;
        launch.lookupAccountError = c.lookupAccountError;
        const test_support::DailyLogTail log;

        EXPECT_EQ(Launch(L"C:\\Program Files\\KOVEX\\client.exe"), c.thrown);
        EXPECT_EQ(launch.attempts, c.attempts);
        // The log tail returns only what was added since it was created, so each case reads its
        // own lines.
        const std::string added = log.Text();
        if (c.logged != nullptr)
            EXPECT_NE(added.find(c.logged), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("Program launch skipped"), std::string::npos) << added;
        ExpectNothingLeftOpen();
    }
}

TEST_F(ClientLaunchSeam, TheMissingPrivilegeAtTheTokenQueryTakesTheFallBacksToo)
{
    const test_support::DailyLogTail log;
    machine.queryUserTokenError = ERROR_PRIVILEGE_NOT_HELD;
    // The own start fails with ERROR_ACCESS_DENIED, so the shell verb runs, and the launch still
    // returns 1 because the shell succeeds.
    launch.createError = ERROR_ACCESS_DENIED;

    EXPECT_EQ(Launch(L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe"), std::nullopt);

    EXPECT_EQ(launch.attempts, (std::vector<std::string>{"own", "shell"}));
    EXPECT_EQ(launch.shellVerb, L"open");
    EXPECT_EQ(launch.shellFile, OwnFolder() + kClientName);
    EXPECT_EQ(launch.shellParameters, L"-launcher");
    EXPECT_EQ(launch.shellExecuted.nShow, SW_SHOWNORMAL);
    // The shell's own error box would wait for a user that may not be there.
    EXPECT_NE(launch.shellExecuted.fMask & SEE_MASK_FLAG_NO_UI, 0u);
    // The own-token failure (5, ERROR_ACCESS_DENIED) is still logged even though the shell verb
    // then started the client.
    EXPECT_TRUE(log.Contains("Program launch fail with create process (launch): 5")) << log.Text();
}

TEST_F(ClientLaunchSeam, OnlyALeadingMainPathMacroInItsExactSpellingIsTheLaunchersFolder)
{
    struct Case
    {
        const wchar_t* given;
        std::wstring expected;
    };
    // Only the exact upper-case macro followed by a backslash is expanded. The lower-case spelling
    // and the macro with no backslash pass through unchanged.
    const Case cases[] = {
        {L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe", OwnFolder() + kClientName},
        {L"D:\\Apps\\KOVEXExplorer_ARM64_MT.exe", L"D:\\Apps\\KOVEXExplorer_ARM64_MT.exe"},
        {L"%main_path%\\client.exe", L"%main_path%\\client.exe"},
        {L"%MAIN_PATH%client.exe", L"%MAIN_PATH%client.exe"},
    };
    for (const Case& c : cases)
    {
        // Cleared per case, so the size check proves that each launch produced exactly one command
        // line.
        launch.commandLines.clear();
        Launch(c.given);
        ASSERT_EQ(launch.commandLines.size(), 1u) << ::testing::PrintToString(std::wstring(c.given));
        EXPECT_EQ(launch.commandLines[0], L"\"" + c.expected + L"\" -launcher");
    }
}

// The stand-in client beside this test program records each start in "<its path>.record".
class ClientLaunchUnderWine : public ::testing::Test
{
protected:
    // Splits the record file at '\n'. A last line with no newline yet is not counted, so a
    // half-written record never looks like a start.
    static std::vector<std::string> Records(const std::wstring& client)
    {
        std::vector<std::string> lines;
        const std::string text = test_support::ReadFileBytes(client + L".record");
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // The old record is deleted first, so AwaitStart only sees this launch. The script names the
    // event the client creates and how long, in ms, it stays running.
    static void Prepare(const std::wstring& client, DWORD holdMs)
    {
        ::DeleteFileW((client + L".record").c_str());
        test_support::WriteFileBytes(client + L".script",
                                     "event=KOVEX3.X_MAIN\nhold=" + std::to_string(holdMs) + "\n");
    }
    // Waits for the client's record; with its event still there while it runs.
    static std::string AwaitStart(const std::wstring& client)
    {
        // Polls for up to 20000 ms. On timeout it records the failure and returns an empty string
        // rather than ending the test.
        EXPECT_TRUE(test_support::WaitUntil([&] { return !Records(client).empty(); }, 20000));
        const std::vector<std::string> lines = Records(client);
        return lines.empty() ? std::string() : lines.front();
    }
    static void StopClient()
    {
        // The stop event's name is the client's event name plus " stop". If the client never
        // created it, nothing is signalled.
        const HANDLE stop = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"KOVEX3.X_MAIN stop");
        if (stop != nullptr)
        {
            ::SetEvent(stop);
            ::CloseHandle(stop);
        }
        // The client's event goes with it.
        EXPECT_TRUE(test_support::WaitUntil(
            [] {
                // Done once the client's event can no longer be opened, so the next case's client
                // can create it again.
                const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, L"KOVEX3.X_MAIN");
                if (event == nullptr)
                    return true;
                ::CloseHandle(event);
                return false;
            },
            10000));
    }
    static bool ThreadImpersonates()
    {
        HANDLE token = nullptr;
        // OpenThreadToken fails when the thread has no token of its own, which means it is not
        // impersonating.
        if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
            return false;
        ::CloseHandle(token);
        return true;
    }
    static std::string Utf8(const std::wstring& text)
    {
        return std::string(CStringA(CString(text.c_str())).GetString());
    }
};

TEST_F(ClientLaunchUnderWine, TheClientBesideTheLauncherStartsWithTheLauncherArgumentAndRunsOnItsOwn)
{
    const std::wstring client = OwnFolder() + kClientName;
    // A 30000 ms hold keeps the client running long enough for the event check below.
    Prepare(client, 30000);

    EXPECT_EQ(LaunchTargetProgram(L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe"), 1);
    const std::string record = AwaitStart(client);

    // The record must hold the quoted full path after a space, followed by the -launcher argument.
    EXPECT_NE(record.find(" \"" + Utf8(client) + "\" -launcher"), std::string::npos) << record;
    const HANDLE running = ::OpenEventW(SYNCHRONIZE, FALSE, L"KOVEX3.X_MAIN");
    EXPECT_NE(running, nullptr) << "the client's event while it runs";
    if (running != nullptr)
        ::CloseHandle(running);
    // The launcher must have reverted any impersonation before returning.
    EXPECT_FALSE(ThreadImpersonates());
    StopClient();
}

TEST_F(ClientLaunchUnderWine, AClientInAFolderWithSpacesStartsThroughEveryFallBack)
{
    const test_support::ScratchFolder scratch(L"client launch");
    const std::wstring folder = scratch / L"Program Files With Spaces";
    // The spaces in this folder check that the path is quoted for every way of starting the
    // client.
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring client = folder + L"\\" + kClientName;
    ASSERT_TRUE(::CopyFileW((OwnFolder() + kClientName).c_str(), client.c_str(), FALSE));

    // The real calls, except that the session user's token is out of reach, as for a launcher
    // that is not the system account: the shell-user, own-user and shell-verb ways run for real.
    struct Case
    {
        const char* name;
        bool failShellToken;
        bool failOwnStart;
    };
    const Case cases[] = {
        {"session user", false, false},
        {"shell user or own user", true, false},
        {"shell verb", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every call starts real, and a case replaces only the functions it needs to fail.
        YCommon::SystemApi api = YCommon::RealSystemApi();
        if (c.failShellToken)
            api.WTSQueryUserToken = [](ULONG, PHANDLE) -> BOOL {
                ::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
                return FALSE;
            };
        if (c.failOwnStart)
        {
            api.CreateProcessW = [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                    DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) -> BOOL {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            };
            api.CreateProcessWithTokenW = [](HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                             LPSTARTUPINFOW, LPPROCESS_INFORMATION) -> BOOL {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            };
        }
        // The override lasts for this iteration only, so each case starts again from the real
        // calls.
        const YCommon::CSystemApiOverride override(api);
        Prepare(client, 30000);

        EXPECT_EQ(LaunchTargetProgram(client.c_str()), 1);
        const std::string record = AwaitStart(client);
        EXPECT_NE(record.find("-launcher"), std::string::npos) << record;
        EXPECT_NE(record.find("Program Files With Spaces"), std::string::npos) << record;
        EXPECT_FALSE(ThreadImpersonates());
        StopClient();
    }
}

// A top-level window of this process made the desktop's shell window, for as long as it lives.
class ShellWindowStandIn
{
public:
    // SetShellWindow is looked up at run time. If it is missing, or a shell window already exists,
    // m_window stays null and IsShell() reports false.
    ShellWindowStandIn()
    {
        using SetShellWindowFunction = BOOL(WINAPI*)(HWND);
        // The cast goes through a plain function pointer type between GetProcAddress's result and
        // the real signature.
        const auto setShellWindow = reinterpret_cast<SetShellWindowFunction>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
        if (setShellWindow == nullptr || ::GetShellWindow() != nullptr)
            return;
        m_window = ::CreateWindowExW(0, L"STATIC", L"shell stand-in", WS_POPUP, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
        // A window that cannot become the shell window is destroyed, so IsShell() stays false.
        if (m_window != nullptr && !setShellWindow(m_window))
        {
            ::DestroyWindow(m_window);
            m_window = nullptr;
        }
    }
    ~ShellWindowStandIn()
    {
        if (m_window != nullptr)
            ::DestroyWindow(m_window);
    }
    ShellWindowStandIn(const ShellWindowStandIn&) = delete;
    ShellWindowStandIn& operator=(const ShellWindowStandIn&) = delete;

    bool IsShell() const { return m_window != nullptr && ::GetShellWindow() == m_window; }

private:
    HWND m_window = nullptr;
};

TEST_F(ClientLaunchUnderWine, AnElevatedLauncherWithoutTheSessionTokenStartsTheClientWithTheShellUsersToken)
{
    const std::wstring client = OwnFolder() + kClientName;
    const ShellWindowStandIn shell;
    // Without a shell window the shell-user way cannot run, so the test is skipped instead of
    // failed.
    if (!shell.IsShell())
        GTEST_SKIP() << "this desktop takes no shell window";

    // Counts the real calls of the shell-token way, and refuses the launcher's own token, so
    // that only the shell user's token can start the client.
    static int s_withToken = 0;
    // Static so that the capture-less replacement below can count calls. It is reset for each run
    // of the test.
    s_withToken = 0;
    YCommon::SystemApi api = YCommon::RealSystemApi();
    api.WTSQueryUserToken = [](ULONG, PHANDLE) -> BOOL {
        ::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    };
    api.GetTokenInformation = [](HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID information,
                                 DWORD size, PDWORD needed) -> BOOL {
        // As on Windows for an administrator who confirmed the elevation prompt.
        const BOOL result = ::GetTokenInformation(token, infoClass, information, size, needed);
        // Only a successful TokenElevation query is changed, so the launcher believes it is
        // elevated and takes the shell-user way.
        if (result && infoClass == TokenElevation)
            static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = 1;
        return result;
    };
    api.CreateProcessWithTokenW = [](HANDLE token, DWORD logonFlags, LPCWSTR application, LPWSTR commandLine,
                                     DWORD flags, LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION started) -> BOOL {
        ++s_withToken;
        return ::CreateProcessWithTokenW(token, logonFlags, application, commandLine, flags, environment,
                                         folder, startup, started);
    };
    // The launcher's own start and the shell verb are both refused, so a client start can only
    // come from CreateProcessWithTokenW.
    api.CreateProcessW = [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                            LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) -> BOOL {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    api.ShellExecuteExW = [](SHELLEXECUTEINFOW*) -> BOOL {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    const YCommon::CSystemApiOverride override(api);
    Prepare(client, 30000);

    EXPECT_EQ(LaunchTargetProgram(L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe"), 1);
    const std::string record = AwaitStart(client);
    // Exactly one token start: the client came from the shell user's token on the first try.
    EXPECT_EQ(s_withToken, 1);
    EXPECT_NE(record.find("-launcher"), std::string::npos) << record;
    // Whether the started client runs without elevation can only be seen on Windows: Wine
    // gives every process the same elevated token.
    StopClient();
}

TEST_F(ClientLaunchUnderWine, AMissingClientEndsInTheExceptionWithFileNotFound)
{
    const test_support::DailyLogTail log;
    const test_support::ScratchFolder scratch(L"no client");
    const std::wstring client = scratch / kClientName;

    // As the session user (what Wine gives every process) and as an ordinary user.
    for (const bool privilegeHeld : {true, false})
    {
        SCOPED_TRACE(privilegeHeld ? "session user" : "ordinary user");
        YCommon::SystemApi api = YCommon::RealSystemApi();
        if (!privilegeHeld)
            api.WTSQueryUserToken = [](ULONG, PHANDLE) -> BOOL {
                ::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
                return FALSE;
            };
        const YCommon::CSystemApiOverride override(api);
        std::wstring thrownPath;
        // A path with no macro is thrown unchanged, with ERROR_FILE_NOT_FOUND, after every way has
        // failed.
        EXPECT_EQ(Launch(client.c_str(), &thrownPath), std::optional<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(thrownPath, client);
        EXPECT_FALSE(ThreadImpersonates());
    }
    // Shared across both passes. The check only needs one shell-verb failure logged with 2.
    EXPECT_TRUE(log.Contains("Program launch fail with shell execute: 2")) << log.Text();
}

} // namespace
