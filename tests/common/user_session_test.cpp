// Acting as the logged-on user, the administrator test and service states: the real calls
// under Wine (one session-less administrator), and scripted machines for sessions, refused
// privileges and the service manager's failures.
#include "KnownFolders.h"
#include "RecordedProfiles.h"
#include "ServiceState.h"
#include "SystemApi.h"
#include "TraceLog.h"
#include "UserSetFolders.h"
#include "UserSession.h"
#include "environment.h"
#include "fake_system.h"
#include "local_app_data_redirect.h"
#include "recorded_profile.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace
{

using fake::FakeSystemTest;
using fake::Session;

// OpenThreadToken with OpenAsSelf TRUE fails when the thread carries no token of its own, so
// success is read as impersonating; any other failure is also read as not impersonating.
bool ThreadIsImpersonating()
{
    // Only needed to learn whether a token exists; it is closed at once so no handle outlives the
    // check.
    HANDLE token = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return false;
    ::CloseHandle(token);
    return true;
}

// Collects the lines that the trace log hands to its hook (categories with "Error").
class TraceErrorLines
{
public:
    // The previous outputs and hook are saved so the destructor can put the trace log back exactly
    // as it found it, even if another hook was set.
    TraceErrorLines() : m_previousOutputs(CTraceLog::GetOutputs()), m_previousHook(CTraceLog::GetHook())
    {
        // The collected lines are shared by every instance, so they are emptied here; otherwise a
        // test could find an error line left by an earlier test.
        Lines().clear();
        CTraceLog::SetHook(&Collect);
        // The hook bit is added to the previous outputs rather than replacing them, so the log
        // keeps writing wherever it wrote before.
        CTraceLog::SetOutputs(static_cast<BYTE>(m_previousOutputs | TRACE_OUTPUT_HOOK));
    }
    // Restores in the reverse order of the constructor: outputs first, then the previous hook.
    ~TraceErrorLines()
    {
        CTraceLog::SetOutputs(m_previousOutputs);
        CTraceLog::SetHook(m_previousHook);
    }
    // Copying is refused because each copy would restore the saved state again in its own
    // destructor.
    TraceErrorLines(const TraceErrorLines&) = delete;
    TraceErrorLines& operator=(const TraceErrorLines&) = delete;

    // Static so a test can ask after its own instance is built; a match is any collected line
    // holding the text anywhere, as found by CString::Find.
    static bool Contains(const wchar_t* text)
    {
        for (const CString& line : Lines())
            if (line.Find(text) >= 0)
                return true;
        return false;
    }

private:
    // A function-local static because Collect is handed to the log as a plain function pointer and
    // has no instance to reach.
    static std::vector<CString>& Lines()
    {
        static std::vector<CString> lines;
        return lines;
    }
    // Appends each hooked line in the order the log delivers it.
    static void Collect(CString line) { Lines().push_back(line); }

    BYTE m_previousOutputs;
    CTraceLog::HookFunction m_previousHook;
};

// Runs against the real calls, so it depends on Wine's behaviour; the thread must start
// unimpersonated for the later checks to mean anything.
TEST(ImpersonateCurrentUserUnderWine, ActsAsTheSessionUserUntilReverted)
{
    // Wine lists no session and hands out the caller's own token for any session id.
    ASSERT_FALSE(ThreadIsImpersonating());
    ASSERT_TRUE(YCommon::ImpersonateCurrentUser());
    EXPECT_TRUE(ThreadIsImpersonating());
    // ImpersonateCurrentUser leaves the thread acting as the user; only RevertToSelf ends it.
    ASSERT_TRUE(::RevertToSelf());
    EXPECT_FALSE(ThreadIsImpersonating());
}

// Unlike ImpersonateCurrentUser, GetCurrentUserLocalAppDataPath reverts itself before returning,
// so no RevertToSelf is needed here.
TEST(ImpersonateCurrentUserUnderWine, SessionUsersFolderIsReadAsThatUserAndTheThreadReverted)
{
    const CString folder = YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\");
    EXPECT_FALSE(ThreadIsImpersonating());
    // The session's user is the process's own user here.
    EXPECT_EQ(folder, YCommon::GetLocalAppDataPath(L"KOVEX\\"));
}

// The real account lookup: the user Wine names for the process's own session is its own user,
// and a session's user compares with a token's user by SID.
TEST(SessionUserUnderWine, TheOwnSessionsUserIsTheProcesssOwnUser)
{
    // The real system calls, not the fake machine, so this checks the actual session-to-SID
    // lookup.
    const YCommon::SystemApi& api = YCommon::RealSystemApi();
    DWORD session = 0;
    ASSERT_TRUE(api.ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    std::vector<BYTE> sessionUser = YCommon::SessionUserSid(api, session);
    std::vector<BYTE> ownUser = YCommon::ProcessUserSid(api, ::GetCurrentProcess());
    ASSERT_FALSE(sessionUser.empty());
    ASSERT_FALSE(ownUser.empty());
    // SIDs are compared with EqualSid on the returned byte buffers rather than byte by byte in the
    // test.
    EXPECT_TRUE(::EqualSid(sessionUser.data(), ownUser.data()));
    EXPECT_FALSE(YCommon::RunsAsLocalSystem(api, ::GetCurrentProcess(), true));
}

// Under Wine the logged-on user is the process's own: the hive opened is the one that holds
// what this user wrote, and the thread acts as the user only while it is opened.
TEST(LoggedOnUserHiveUnderWine, OpensTheInteractiveUsersHiveWithTheAccessAskedFor)
{
    // The size 10 is in bytes: "here" is 4 wide characters plus the terminator, 5 times 2 bytes.
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\yau-hive-test", L"marker", REG_SZ, L"here", 10),
        ERROR_SUCCESS);
    {
        // Scoped so the hive handle is closed before the test key is deleted below.
        const YCommon::CScopedRegKey hive = YCommon::OpenLoggedOnUserHive(KEY_READ);
        // The thread acts as the user only during the open; by the time the handle is returned it
        // has already reverted.
        EXPECT_FALSE(ThreadIsImpersonating());
        ASSERT_TRUE(hive);
        wchar_t value[16] = {};
        // RegGetValueW takes the buffer size in bytes: 16 wide characters give 32.
        DWORD size = sizeof(value);
        EXPECT_EQ(::RegGetValueW(hive.Get(), L"Software\\yau-hive-test", L"marker", RRF_RT_REG_SZ, nullptr,
                                 value, &size),
                  ERROR_SUCCESS);
        // The value written through HKEY_CURRENT_USER is read back through the returned hive,
        // showing both name the same user's hive.
        EXPECT_EQ(std::wstring(value), L"here");
        // Read access only: no value can be set through it.
        EXPECT_EQ(::RegSetValueExW(hive.Get(), L"yau-hive-probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"),
                                   4),
                  ERROR_ACCESS_DENIED);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\yau-hive-test");
    ::RegDeleteValueW(HKEY_CURRENT_USER, L"yau-hive-probe");
}

// One row of the session-choice table: the fake's session list and what ImpersonateCurrentUser
// should ask of it.
struct ChoiceCase
{
    const char* name;
    std::vector<Session> sessions;
    // The single session id the user token is expected to be requested for.
    DWORD chosen;
    size_t statesAsked; // the search stops at the first active session
};

// Combines the fake machine fixture with gtest's parameter interface so every ChoiceCase runs
// against a fresh machine.
class SessionChoice : public FakeSystemTest, public ::testing::WithParamInterface<ChoiceCase>
{
};

// Traced for ActiveLast: states of 0 (disconnected), 65536 (listen) and 5 (active) are read in
// list order, 3 queries, and the token is asked for session 5; in NoneActiveTakesTheLast no
// session is active, so both states are read and the last id, 7, is chosen.
TEST_P(SessionChoice, TakesTheFirstActiveSessionElseTheLastOne)
{
    const ChoiceCase& c = GetParam();
    machine.sessions = c.sessions;
    ASSERT_TRUE(YCommon::ImpersonateCurrentUser());
    // Exactly one token request: the chosen session is not retried or combined with others.
    ASSERT_EQ(machine.userTokenSessions, std::vector<DWORD>{c.chosen});
    EXPECT_EQ(machine.stateQueries.size(), c.statesAsked);
    // Success leaves the fake thread impersonating; reverting is the caller's job.
    EXPECT_TRUE(machine.impersonating);
    ExpectNothingLeftOpen();
}

// Short aliases for the session states so the case table stays compact.
constexpr auto kActive = WTSActive;
constexpr auto kDisconnected = WTSDisconnected;
constexpr auto kListen = WTSListen;
constexpr auto kConnected = WTSConnected;

// The name generator uses each case's name field as the test-name suffix, so every name must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionChoice,
    ::testing::Values(
        ChoiceCase{
            "ActiveFirst", {{1, kActive, L"ann"}, {2, kDisconnected, L"bob"}, {3, kActive, L"cy"}}, 1, 1},
        ChoiceCase{"ActiveInTheMiddle",
                   {{0, kDisconnected, L"SYSTEM"}, {2, kActive, L"bob"}, {3, kDisconnected, L"cy"}},
                   2,
                   2},
        ChoiceCase{
            "ActiveLast", {{0, kDisconnected, L"SYSTEM"}, {65536, kListen, L""}, {5, kActive, L"eve"}}, 5, 3},
        ChoiceCase{"ServicesAndConsole", {{0, kDisconnected, L"SYSTEM"}, {1, kActive, L"ann"}}, 1, 2},
        ChoiceCase{"NoneActiveTakesTheLast", {{0, kDisconnected, L"SYSTEM"}, {7, kConnected, L"gil"}}, 7, 2},
        ChoiceCase{"OneDisconnected", {{4, kDisconnected, L"dan"}}, 4, 1}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

using ImpersonateCurrentUser = FakeSystemTest;

// With an empty session list no session is chosen, and the token is still requested for 0xFFFFFFFF
// (the DWORD form of minus one), which fails.
TEST_F(ImpersonateCurrentUser, WithoutSessionsAsksForSessionMinusOneAndFails)
{
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_EQ(machine.userTokenSessions, std::vector<DWORD>{0xFFFFFFFF});
    EXPECT_FALSE(machine.impersonating);
    ExpectNothingLeftOpen();
}

// An active session exists, but a failed enumeration is handled exactly like an empty list: the
// same 0xFFFFFFFF request and failure.
TEST_F(ImpersonateCurrentUser, FailedEnumerationCountsAsNoSession)
{
    machine.sessions = {{1, kActive, L"ann"}};
    machine.enumerateError = RPC_S_INVALID_BINDING;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_EQ(machine.userTokenSessions, std::vector<DWORD>{0xFFFFFFFF});
    ExpectNothingLeftOpen();
}

// Session 0 is read first and is not active; the failed read for session 2 ends the search with no
// token requested at all, rather than falling back to the last session.
TEST_F(ImpersonateCurrentUser, StopsWhenASessionStateCannotBeRead)
{
    const TraceErrorLines trace;
    machine.sessions = {{0, kDisconnected, L"SYSTEM"}, {2, kActive, L"bob"}};
    machine.stateQueryErrorForSession = 2;
    machine.stateQueryError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_TRUE(machine.userTokenSessions.empty());
    // The trace line carries the injected error's code: ERROR_ACCESS_DENIED is 5.
    EXPECT_TRUE(TraceErrorLines::Contains(L"WTSQuerySessionInformation Error: 5"));
    ExpectNothingLeftOpen();
}

// What an ordinary or elevated account meets on Windows: no privilege for another
// session's token.
TEST_F(ImpersonateCurrentUser, FailsWithoutThePrivilegeForTheSessionToken)
{
    // Installs the hook before the call so the error line written during it is collected.
    const TraceErrorLines trace;
    machine.sessions = {{1, kActive, L"ann"}};
    // The session is found and chosen; only the token request is refused, with code 1314 in the
    // trace.
    machine.queryUserTokenError = ERROR_PRIVILEGE_NOT_HELD;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_FALSE(machine.impersonating);
    EXPECT_TRUE(TraceErrorLines::Contains(L"WTSQueryUserToken Error: 1314"));
    ExpectNothingLeftOpen();
}

// The session token was obtained before duplication failed, so the fixture's final check shows it
// was closed on this path too.
TEST_F(ImpersonateCurrentUser, ClosesTheSessionTokenWhenItCannotBeDuplicated)
{
    const TraceErrorLines trace;
    machine.sessions = {{1, kActive, L"ann"}};
    machine.duplicateTokenError = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_FALSE(machine.impersonating);
    EXPECT_TRUE(TraceErrorLines::Contains(L"DuplicateTokenEx Error: 8"));
    ExpectNothingLeftOpen();
}

// Records the arguments passed to DuplicateTokenEx: a primary token at impersonation level, with
// the access mask shown.
TEST_F(ImpersonateCurrentUser, DuplicatesAPrimaryTokenForImpersonation)
{
    machine.sessions = {{1, kActive, L"ann"}};
    ASSERT_TRUE(YCommon::ImpersonateCurrentUser());
    EXPECT_EQ(machine.duplicateAccess, 0x020F01FFu);
    EXPECT_EQ(machine.duplicateLevel, SecurityImpersonation);
    EXPECT_EQ(machine.duplicateType, TokenPrimary);
    EXPECT_TRUE(machine.impersonating);
    // No revert on success: the thread stays impersonating for the caller.
    EXPECT_EQ(machine.reverts, 0);
    ExpectNothingLeftOpen();
}

// The user name is only read for the trace; failing to read it logs an error yet impersonation
// still succeeds.
TEST_F(ImpersonateCurrentUser, GoesOnWhenTheUserNameCannotBeRead)
{
    const TraceErrorLines trace;
    machine.sessions = {{1, kActive, L"ann"}};
    machine.userNameError = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_TRUE(YCommon::ImpersonateCurrentUser());
    EXPECT_TRUE(TraceErrorLines::Contains(L"WTSQuerySessionInformation Error: 8"));
    ExpectNothingLeftOpen();
}

// Impersonation is the last step to fail here, so the duplicated token must still be closed and
// the thread is not impersonating.
TEST_F(ImpersonateCurrentUser, ClosesTheTokenWhenImpersonationFails)
{
    const TraceErrorLines trace;
    machine.sessions = {{1, kActive, L"ann"}};
    machine.impersonateError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_FALSE(machine.impersonating);
    EXPECT_TRUE(TraceErrorLines::Contains(L"ImpersonateLoggedOnUser Error: 5"));
    ExpectNothingLeftOpen();
}

// The environment block is built after impersonation has begun, so its failure must revert exactly
// once before returning false.
TEST_F(ImpersonateCurrentUser, RevertsWhenTheUsersEnvironmentCannotBeBuilt)
{
    const TraceErrorLines trace;
    machine.sessions = {{1, kActive, L"ann"}};
    machine.environmentError = ERROR_FILE_NOT_FOUND;
    EXPECT_FALSE(YCommon::ImpersonateCurrentUser());
    EXPECT_FALSE(machine.impersonating);
    EXPECT_EQ(machine.reverts, 1);
    EXPECT_TRUE(TraceErrorLines::Contains(L"CreateEnvironmentBlock Error: 2"));
    ExpectNothingLeftOpen();
}

using CurrentUserLocalAppData = FakeSystemTest;

// The path is read while acting as the session user, then the thread reverts once; in the fake,
// the result matches the process user's own path.
TEST_F(CurrentUserLocalAppData, RevertsAfterActingAsTheSessionUser)
{
    machine.sessions = {{1, kActive, L"ann"}};
    const CString folder = YCommon::GetCurrentUserLocalAppDataPath(L"sub");
    EXPECT_FALSE(machine.impersonating);
    EXPECT_EQ(machine.reverts, 1);
    EXPECT_EQ(folder, YCommon::GetLocalAppDataPath(L"sub"));
    ExpectNothingLeftOpen();
}

// The token request is refused, so the process user's folder is used; a revert is still made once
// even though impersonation never began.
TEST_F(CurrentUserLocalAppData, FallsBackToTheProcessUsersFolderAndStillReverts)
{
    machine.sessions = {{1, kActive, L"ann"}};
    machine.queryUserTokenError = ERROR_PRIVILEGE_NOT_HELD;
    const CString folder = YCommon::GetCurrentUserLocalAppDataPath();
    EXPECT_EQ(machine.reverts, 1);
    EXPECT_EQ(folder, YCommon::GetLocalAppDataPath());
    ASSERT_FALSE(folder.IsEmpty());
    // The returned folder ends in a backslash, so callers can append a subfolder directly.
    EXPECT_EQ(folder[folder.GetLength() - 1], L'\\');
}

// Returns an empty vector when the text is not a valid SID, which the callers assert against where
// it matters.
std::vector<BYTE> SidOf(const wchar_t* text)
{
    PSID sid = nullptr;
    std::vector<BYTE> bytes;
    if (::ConvertStringSidToSidW(text, &sid))
    {
        // Copies exactly GetLengthSid bytes, then frees the SID that ConvertStringSidToSidW
        // allocated with LocalAlloc.
        bytes.assign(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + ::GetLengthSid(sid));
        ::LocalFree(sid);
    }
    return bytes;
}

// Trailing backslashes are trimmed from both sides and case is ignored, so "C:\a\" and "c:\A"
// count as the same folder.
bool SameFolder(const CString& a, const std::wstring& b)
{
    CString trimmedA = a;
    trimmedA.TrimRight(L'\\');
    CString trimmedB(b.c_str());
    trimmedB.TrimRight(L'\\');
    return trimmedA.CompareNoCase(trimmedB) == 0;
}

using UserSetLocalAppData = FakeSystemTest;

// The user's own shell-folder setting names the local application data, and the user may point it
// anywhere: a process with more rights than the user takes it only inside the profile folder the
// machine records for that user. So it is for the logged-on user's folder (here the test process's
// own user, C:\users\<name> under Wine) and for the process user's own: an elevated process's
// setting may come from the same user unelevated, and LocalSystem's folder must lie in the
// system's own profile, whichever user's environment it was started with.
TEST_F(UserSetLocalAppData, OutsideTheProfileItIsRefusedWhereTheProcessHasMoreRights)
{
    // The test process's own profile, which the refusals for its own user are expected to name.
    const std::wstring profile = test_support::EnvironmentVariable(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    const test_support::ScratchFolder inside(L"local-inside"); // the temporary folder is the profile's
    // Created under the system drive root, outside the test user's profile.
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    const test_support::ScratchFolder systemProfile(L"systemprofile", test_support::SystemDriveRoot());
    // Records a profile for S-1-5-18 (LocalSystem) at a scratch folder, so the system's own
    // profile is a known place in this test.
    const test_support::RecordedProfile systemRecorded(L"S-1-5-18", systemProfile.Path());
    ASSERT_TRUE(systemRecorded.Recorded());
    // The "/" operator joins a path onto the scratch folder's path with a separator.
    const std::wstring systemLocal = systemProfile / L"AppData";
    ASSERT_TRUE(::CreateDirectoryW(systemLocal.c_str(), nullptr));
    const std::vector<BYTE> localSystem = SidOf(L"S-1-5-18");
    // A SID for which no profile is recorded, to show a refusal that names no profile folder.
    const std::vector<BYTE> unrecorded = SidOf(L"S-1-5-21-7-7-7-4243");
    ASSERT_FALSE(localSystem.empty());

    enum Whose
    {
        // Each Whose value picks which function under test the case runs.
        LoggedOnUsers, // FindCurrentUserLocalAppData
        ProcessUsers,  // FindLocalAppData
    };
    struct Case
    {
        const char* what;
        Whose whose;
        BOOL administrator;
        std::vector<BYTE> processUser; // empty: the test process's own
        std::vector<BYTE> sessionUser; // empty: the test process's own
        std::wstring folder;
        // The profile folder named when refused (empty: none recorded); none when taken.
        std::optional<std::wstring> refusedFor;
    };
    // The pattern across rows: a folder outside the recorded profile is refused only where the
    // process is elevated or LocalSystem; with the user's own rights it is always taken.
    const Case cases[] = {
        {"elevated, outside the profile", LoggedOnUsers, TRUE, {}, {}, outside.Path(), profile},
        {"LocalSystem, outside the profile", LoggedOnUsers, FALSE, localSystem, {}, outside.Path(), profile},
        {"elevated, no profile recorded for the user", LoggedOnUsers, TRUE, {}, unrecorded, inside.Path(), L""},
        {"elevated, inside the profile", LoggedOnUsers, TRUE, {}, {}, inside.Path(), std::nullopt},
        {"LocalSystem, inside the profile", LoggedOnUsers, FALSE, localSystem, {}, inside.Path(), std::nullopt},
        {"the user's own rights, outside the profile", LoggedOnUsers, FALSE, {}, {}, outside.Path(),
         std::nullopt},
        {"own folder, elevated, outside its profile", ProcessUsers, TRUE, {}, {}, outside.Path(), profile},
        {"own folder, elevated, inside its profile", ProcessUsers, TRUE, {}, {}, inside.Path(), std::nullopt},
        {"own folder, LocalSystem, in a user's profile", ProcessUsers, FALSE, localSystem, {}, inside.Path(),
         systemProfile.Path()},
        {"own folder, LocalSystem, in its own profile", ProcessUsers, FALSE, localSystem, {}, systemLocal,
         std::nullopt},
        {"own folder, the user's own rights, outside the profile", ProcessUsers, FALSE, {}, {}, outside.Path(),
         std::nullopt},
    };
    // Every row overwrites all machine fields it uses, since the machine persists between rows.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        machine.sessions = {{1, kActive, L"ann"}};
        machine.tokenMembership = c.administrator;
        machine.processUser = c.processUser;
        machine.sessionUser = c.sessionUser;
        // The redirect points the user's shell-folder setting at the case's folder for this row
        // only.
        const test_support::LocalAppDataRedirect redirect(c.folder);
        ASSERT_TRUE(redirect.Redirected());

        const YCommon::UserSetFolder found =
            c.whose == LoggedOnUsers ? YCommon::FindCurrentUserLocalAppData() : YCommon::FindLocalAppData();
        if (c.refusedFor)
        {
            EXPECT_EQ(found.folder, L"");
            EXPECT_TRUE(SameFolder(found.refusedFolder, c.folder)) << CStringA(found.refusedFolder).GetString();
            EXPECT_TRUE(c.refusedFor->empty() ? found.profileFolder.IsEmpty()
                                              : SameFolder(found.profileFolder, *c.refusedFor))
                << CStringA(found.profileFolder).GetString();
        }
        else
        {
            // A taken folder is returned with a backslash appended to the case's path.
            EXPECT_EQ(found.folder, CString((c.folder + L"\\").c_str()));
            EXPECT_EQ(found.refusedFolder, L"");
        }
        if (c.whose == LoggedOnUsers)
        {
            // When refused, GetCurrentUserLocalAppDataPath returns an empty string; when taken,
            // the subfolder is appended, e.g. outside's path plus "\KOVEX\".
            EXPECT_EQ(YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\"),
                      c.refusedFor ? CString() : CString((c.folder + L"\\KOVEX\\").c_str()));
            // The thread never stays impersonating after either function returns.
            EXPECT_FALSE(machine.impersonating);
        }
    }
    ExpectNothingLeftOpen();
}

// A variable of the environment may be the process user's own or, for a launcher that a service
// started with the logged-on user's environment, that user's: a LocalSystem process takes the
// folder inside either's recorded profile, and a refusal names both.
TEST_F(UserSetLocalAppData, AFolderOfSeveralPossibleUsersLiesInTheRecordedProfileOfOneOfThem)
{
    // All profiles live under one scratch base, so "other" is outside both recorded profiles.
    const test_support::ScratchFolder base(L"profiles", test_support::SystemDriveRoot());
    const std::wstring systemProfile = base / L"systemprofile";
    const std::wstring annsProfile = base / L"ann";
    const test_support::RecordedProfile systemRecorded(L"S-1-5-18", systemProfile);
    const test_support::RecordedProfile annRecorded(L"S-1-5-21-7-7-7-4242", annsProfile);
    ASSERT_TRUE(systemRecorded.Recorded());
    ASSERT_TRUE(annRecorded.Recorded());
    const std::vector<BYTE> localSystem = SidOf(L"S-1-5-18");
    const std::vector<BYTE> ann = SidOf(L"S-1-5-21-7-7-7-4242");
    // The process is LocalSystem without Administrators membership, the launcher case the comment
    // above describes.
    machine.tokenMembership = FALSE;
    machine.processUser = localSystem;

    struct Case
    {
        const char* what;
        std::wstring folder;
        // The SIDs whose recorded profiles may hold the folder; an empty entry stands for a user
        // that could not be found.
        std::vector<std::vector<BYTE>> users;
        std::optional<std::wstring> refusedFor; // none when taken
    };
    // Refusals name every distinct candidate's profile joined by " or "; an empty SID is skipped
    // and a repeated SID is named once, so the last two rows name only the system profile.
    const Case cases[] = {
        {"in the process user's profile", systemProfile + L"\\AppData", {localSystem, ann}, std::nullopt},
        {"in the logged-on user's profile", annsProfile + L"\\AppData", {localSystem, ann}, std::nullopt},
        {"in neither", base / L"other", {localSystem, ann}, systemProfile + L" or " + annsProfile},
        {"in neither, one user unknown", base / L"other", {localSystem, {}}, systemProfile},
        {"in a profile of nobody asked", annsProfile, {localSystem}, systemProfile},
        {"one user asked twice", base / L"other", {localSystem, localSystem}, systemProfile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const YCommon::UserSetFolder taken = YCommon::TakeUserSetFolder(CString(c.folder.c_str()), c.users);
        EXPECT_EQ(std::wstring(taken.folder.GetString()), c.refusedFor ? L"" : c.folder);
        EXPECT_EQ(std::wstring(taken.refusedFolder.GetString()), c.refusedFor ? c.folder : L"");
        // value_or makes the expected profile text empty when the folder was taken.
        EXPECT_EQ(std::wstring(taken.profileFolder.GetString()), c.refusedFor.value_or(L""));
    }
    ExpectNothingLeftOpen();
}

using EnvironmentProfileFolder = FakeSystemTest;

// A service may start a LocalSystem launcher with the logged-on user's environment, whose
// USERPROFILE the user may set. Nothing below the system's own profile is the user's to choose, so
// only that folder itself is taken there, and the logged-on user's recorded profile holds the
// rest; an administrator's launcher keeps its own or the logged-on user's profile.
TEST_F(EnvironmentProfileFolder, ALocalSystemProcessTakesTheSystemProfileOnlyAsItself)
{
    const test_support::ScratchFolder base(L"profiles", test_support::SystemDriveRoot());
    // The fake machine's SystemRoot, used to expand the %SystemRoot% in the system account's
    // recorded profile.
    machine.systemRoot = base / L"windows";
    const std::wstring systemProfile = machine.systemRoot + L"\\system32\\config\\systemprofile";
    const std::wstring annsProfile = base / L"ann";
    const std::wstring bobsProfile = base / L"bob";
    // Recorded as REG_EXPAND_SZ, so the stored text must be expanded before comparison.
    const test_support::RecordedProfile systemRecorded(L"S-1-5-18", L"%SystemRoot%\\system32\\config\\systemprofile",
                                                       REG_EXPAND_SZ);
    const test_support::RecordedProfile annRecorded(L"S-1-5-21-7-7-7-4242", annsProfile);
    const test_support::RecordedProfile bobRecorded(L"S-1-5-21-7-7-7-4243", bobsProfile);
    ASSERT_TRUE(systemRecorded.Recorded() && annRecorded.Recorded() && bobRecorded.Recorded());
    const std::vector<BYTE> localSystem = SidOf(L"S-1-5-18");
    const std::vector<BYTE> bob = SidOf(L"S-1-5-21-7-7-7-4243");
    // Lets the fake resolve the logged-on session's user name "ann" to her SID, whose recorded
    // profile then counts.
    machine.accounts[L"ann"] = SidOf(L"S-1-5-21-7-7-7-4242");

    struct Case
    {
        const char* what;
        std::vector<BYTE> processUser;
        BOOL administrator;
        bool annLoggedOn;
        std::wstring folder;
        std::optional<std::wstring> refusedFor; // none when taken
    };
    // Traced rules: LocalSystem takes the system profile only as itself, with or without a
    // trailing separator, and anything inside ann's profile; below the system profile is refused
    // naming both profiles, or only the system one when nobody is logged on. Administrator bob
    // takes his own or ann's profile but not the system's; without the membership nothing is
    // refused.
    const Case cases[] = {
        {"LocalSystem, the system profile", localSystem, FALSE, true, systemProfile, std::nullopt},
        {"LocalSystem, the system profile and a separator", localSystem, FALSE, true, systemProfile + L"\\",
         std::nullopt},
        {"LocalSystem, a folder inside the system profile", localSystem, FALSE, true, systemProfile + L"\\x",
         systemProfile + L" or " + annsProfile},
        {"LocalSystem, the system's local app data", localSystem, FALSE, true,
         systemProfile + L"\\AppData\\Local", systemProfile + L" or " + annsProfile},
        {"LocalSystem, inside the logged-on user's profile", localSystem, FALSE, true, annsProfile + L"\\x",
         std::nullopt},
        {"LocalSystem, the logged-on user's profile", localSystem, FALSE, true, annsProfile, std::nullopt},
        {"LocalSystem, nobody logged on, the system profile", localSystem, FALSE, false, systemProfile,
         std::nullopt},
        {"LocalSystem, nobody logged on, inside the system profile", localSystem, FALSE, false,
         systemProfile + L"\\x", systemProfile},
        {"administrator, inside its own profile", bob, TRUE, true, bobsProfile + L"\\x", std::nullopt},
        {"administrator, inside the logged-on user's profile", bob, TRUE, true, annsProfile + L"\\x", std::nullopt},
        {"administrator, inside the system profile", bob, TRUE, true, systemProfile + L"\\x",
         bobsProfile + L" or " + annsProfile},
        {"the user's own rights, inside the system profile", bob, FALSE, true, systemProfile + L"\\x",
         std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        machine.processUser = c.processUser;
        machine.tokenMembership = c.administrator;
        // Cleared first so a row without ann logged on has no sessions at all.
        machine.sessions.clear();
        if (c.annLoggedOn)
            machine.sessions = {{1, kActive, L"ann"}};
        const YCommon::UserSetFolder taken = YCommon::TakeEnvironmentProfileFolder(CString(c.folder.c_str()));
        EXPECT_EQ(std::wstring(taken.folder.GetString()), c.refusedFor ? L"" : c.folder);
        EXPECT_EQ(std::wstring(taken.refusedFolder.GetString()), c.refusedFor ? c.folder : L"");
        EXPECT_EQ(std::wstring(taken.profileFolder.GetString()), c.refusedFor.value_or(L""));
    }
    ExpectNothingLeftOpen();
}

// Every input is read at each call and the decision made once for the same ones: another recorded
// profile, token or folder text is decided anew.
TEST_F(EnvironmentProfileFolder, TheDecisionIsMadeOnceForTheSameInputsAndAnewWhenOneChanges)
{
    const test_support::ScratchFolder base(L"profiles", test_support::SystemDriveRoot());
    machine.systemRoot = base / L"windows";
    const std::wstring systemProfile = machine.systemRoot + L"\\system32\\config\\systemprofile";
    const CString folder(systemProfile.c_str());
    // Resets before emplacing so only one RecordedProfile for the SID exists at a time.
    const auto recordSystemProfile = [](std::optional<test_support::RecordedProfile>& recorded) {
        recorded.reset();
        recorded.emplace(L"S-1-5-18", L"%SystemRoot%\\system32\\config\\systemprofile", REG_EXPAND_SZ);
        return recorded->Recorded();
    };
    std::optional<test_support::RecordedProfile> systemRecorded;
    ASSERT_TRUE(recordSystemProfile(systemRecorded));
    machine.processUser = SidOf(L"S-1-5-18");
    machine.tokenMembership = FALSE;

    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).folder, folder);
    // Counts how many times the fake expanded the system's SystemRoot; at least one expansion is
    // needed for the first decision.
    const int expansions = machine.systemExpansions;
    EXPECT_GE(expansions, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).folder, folder);
    // Three more calls with unchanged inputs cause no further expansion, showing the decision was
    // reused.
    EXPECT_EQ(machine.systemExpansions, expansions);

    // The machine records another profile folder for the account.
    systemRecorded.reset();
    systemRecorded.emplace(L"S-1-5-18", base / L"elsewhere");
    ASSERT_TRUE(systemRecorded->Recorded());
    // With the profile recorded elsewhere, the same folder text is refused, so the stored decision
    // is not reused.
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).refusedFolder, folder);
    ASSERT_TRUE(recordSystemProfile(systemRecorded));
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).folder, folder);

    // Another token: an administrator without a recorded profile, then the user's own rights.
    machine.processUser = SidOf(L"S-1-5-21-7-7-7-4244");
    machine.tokenMembership = TRUE;
    // An administrator with no recorded profile has no profile to hold the folder, so it is
    // refused; dropping the membership takes it.
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).refusedFolder, folder);
    machine.tokenMembership = FALSE;
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).folder, folder);

    // Another folder text.
    machine.processUser = SidOf(L"S-1-5-18");
    const CString inside((systemProfile + L"\\x").c_str());
    // Another text below the system profile is refused, and the original text is then taken again.
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(inside).refusedFolder, inside);
    EXPECT_EQ(YCommon::TakeEnvironmentProfileFolder(folder).folder, folder);
    ExpectNothingLeftOpen();
}

using RecordedProfileExpansion = FakeSystemTest;

// The system account's profile is recorded as "%SystemRoot%\...". A LocalSystem launcher may run
// with a user's environment, so a SystemRoot there must not move the folder that every walk below
// it trusts: the system's own environment expands it.
TEST_F(RecordedProfileExpansion, TheSystemsEnvironmentNotTheProcesssExpandsIt)
{
    // The fake system's own SystemRoot, deliberately different from the process environment's
    // value set below.
    machine.systemRoot = L"C:\\windows-of-the-system";
    const test_support::RecordedProfile systemRecorded(L"S-1-5-18", L"%SystemRoot%\\system32\\config\\systemprofile",
                                                       REG_EXPAND_SZ);
    ASSERT_TRUE(systemRecorded.Recorded());
    // The process environment names a folder in a user's profile; if it were used for the
    // expansion the unwanted path below would appear.
    const test_support::ScopedEnvironmentVariable systemRoot(L"SystemRoot", L"C:\\users\\ann\\windows");
    const std::wstring expected = L"C:\\windows-of-the-system\\system32\\config\\systemprofile";

    // The temporary SID vector lives until the end of the full expression, so its data pointer
    // stays valid for the call.
    EXPECT_EQ(YCommon::RecordedProfileFolder(SidOf(L"S-1-5-18").data()), expected);
    const std::vector<std::wstring> all = YCommon::RecordedProfileFolders();
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end());
    // The user-environment expansion must appear nowhere in the list of recorded folders.
    EXPECT_EQ(std::find(all.begin(), all.end(), L"C:\\users\\ann\\windows\\system32\\config\\systemprofile"),
              all.end());
    ExpectNothingLeftOpen();
}

// The same with the real calls: every process under Wine is an administrator.
TEST(CurrentUserLocalAppDataUnderWine, AFolderOutsideTheProfileIsRefused)
{
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    // Points the user's shell-folder setting outside the profile for this test's scope.
    const test_support::LocalAppDataRedirect redirect(outside.Path());
    ASSERT_TRUE(redirect.Redirected());
    const YCommon::UserSetFolder found = YCommon::FindCurrentUserLocalAppData();
    EXPECT_EQ(found.folder, L"");
    EXPECT_TRUE(SameFolder(found.refusedFolder, outside.Path()));
    // The refusal names the test user's own profile, read from USERPROFILE.
    EXPECT_TRUE(SameFolder(found.profileFolder, test_support::EnvironmentVariable(L"USERPROFILE")));
    EXPECT_FALSE(ThreadIsImpersonating());
}

TEST(IsUserAdminUnderWine, EveryProcessIsAnAdministrator)
{
    EXPECT_TRUE(YCommon::IsUserAdmin());
}

// A token whose Administrators membership is deny-only (as UAC filters it) is no
// administrator. Wine honours the deny-only group in the membership test.
TEST(IsUserAdminUnderWine, AFilteredTokenIsNoAdministrator)
{
    // Builds a copy of the process token with Administrators made deny-only, then acts as it on
    // this thread.
    HANDLE processToken = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &processToken));
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof(sid);
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize));
    // Attributes are ignored for SIDs to disable; only the SID is read.
    SID_AND_ATTRIBUTES denyOnly{sid, 0};
    HANDLE restricted = nullptr;
    // No flags, one SID to disable, no privileges deleted and no restricting SIDs.
    const BOOL created =
        ::CreateRestrictedToken(processToken, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted);
    ::CloseHandle(processToken);
    ASSERT_TRUE(created);
    HANDLE impersonation = nullptr;
    // SetThreadToken needs an impersonation token, so the restricted primary token is duplicated
    // at impersonation level.
    const BOOL duplicated = ::DuplicateToken(restricted, SecurityImpersonation, &impersonation);
    ::CloseHandle(restricted);
    ASSERT_TRUE(duplicated);
    // A null thread handle means the calling thread.
    ASSERT_TRUE(::SetThreadToken(nullptr, impersonation));
    // Read while acting as the filtered token, then reverted before any expectation so a failure
    // cannot leave the thread impersonating.
    const bool admin = YCommon::IsUserAdmin();
    ::RevertToSelf();
    ::CloseHandle(impersonation);
    EXPECT_FALSE(admin);
    // Once reverted, the process's own token again counts as an administrator.
    EXPECT_TRUE(YCommon::IsUserAdmin());
}

using IsUserAdmin = FakeSystemTest;

// A null token passed to CheckTokenMembership means the thread's effective token, so an
// impersonating thread is judged by its own token.
TEST_F(IsUserAdmin, AsksForAdministratorsInTheThreadsEffectiveToken)
{
    EXPECT_TRUE(YCommon::IsUserAdmin());
    EXPECT_TRUE(machine.membershipTokenWasNull);
    EXPECT_TRUE(machine.membershipSidWasAdministrators);
}

// A failed membership test counts as no administrator even when the fake reports membership.
TEST_F(IsUserAdmin, NoMembershipOrAFailedTestIsNoAdministrator)
{
    machine.tokenMembership = FALSE;
    EXPECT_FALSE(YCommon::IsUserAdmin());
    machine.tokenMembership = TRUE;
    machine.tokenMembershipError = ERROR_NO_IMPERSONATION_TOKEN;
    EXPECT_FALSE(YCommon::IsUserAdmin());
}

TEST(ServiceStateUnderWine, AMissingServiceIsZero)
{
    // A service that does not exist gives 0, distinct from the -1 given for other failures.
    EXPECT_EQ(YCommon::GetServiceState(L"YCommonService_NoSuchService"), 0);
}

TEST(ServiceStateUnderWine, AnInstalledServiceReportsItsState)
{
    // Wine registers its RPC service in every prefix; it starts on demand, so its state may be
    // either. Compare with the service manager's own answer.
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    const SC_HANDLE service = ::OpenServiceW(manager, L"RpcSs", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // Short-circuits so QueryServiceStatus is only called with an open service handle.
    const BOOL queried = service != nullptr && ::QueryServiceStatus(service, &status);
    if (service != nullptr)
        ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    ASSERT_TRUE(queried);

    const int state = YCommon::GetServiceState(L"RpcSs");
    // GetServiceState returns dwCurrentState as an int, so it must match the manager's answer.
    EXPECT_EQ(state, static_cast<int>(status.dwCurrentState));
    // The bounds are SERVICE_STOPPED and SERVICE_PAUSED, the lowest and highest state values.
    EXPECT_GE(state, SERVICE_STOPPED);
    EXPECT_LE(state, SERVICE_PAUSED);
}

// One service-manager script: an error per step, with fake::kNoFailure meaning the step succeeds.
struct ServiceCase
{
    const char* name;
    DWORD managerError, serviceError, queryError;
    DWORD state;
    int expected;
};

class ServiceState : public FakeSystemTest, public ::testing::WithParamInterface<ServiceCase>
{
};

// The manager is always opened with GENERIC_READ; the service is opened only if the manager
// opened, and queried only if both did.
TEST_P(ServiceState, ReportsStateMissingOrFailureAndClosesEveryHandle)
{
    const ServiceCase& c = GetParam();
    machine.openManagerError = c.managerError;
    machine.openServiceError = c.serviceError;
    machine.queryServiceError = c.queryError;
    machine.serviceState = c.state;
    EXPECT_EQ(YCommon::GetServiceState(L"YCommonService"), c.expected);
    EXPECT_EQ(machine.managerAccess, static_cast<DWORD>(GENERIC_READ));
    if (c.managerError == fake::kNoFailure)
    {
        EXPECT_EQ(machine.openedService, L"YCommonService");
        EXPECT_EQ(machine.serviceAccess, static_cast<DWORD>(SERVICE_QUERY_STATUS));
    }
    if (c.managerError == fake::kNoFailure && c.serviceError == fake::kNoFailure)
    {
        EXPECT_EQ(machine.queryLevel, SC_STATUS_PROCESS_INFO);
        // 36 bytes is the size of a SERVICE_STATUS_PROCESS (nine DWORDs), the buffer expected for
        // SC_STATUS_PROCESS_INFO.
        EXPECT_EQ(machine.queryBufferSize, 36u);
    }
    ExpectNothingLeftOpen();
}

constexpr DWORD kOk = fake::kNoFailure;

// States come back as their numeric values (running 4, stopped 1, paused 7); a missing service
// gives 0, and any refusal or failed query gives -1 whatever state the fake holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceState,
    ::testing::Values(ServiceCase{"Running", kOk, kOk, kOk, SERVICE_RUNNING, 4},
                      ServiceCase{"Stopped", kOk, kOk, kOk, SERVICE_STOPPED, 1},
                      ServiceCase{"Paused", kOk, kOk, kOk, SERVICE_PAUSED, 7},
                      ServiceCase{"ManagerRefused", ERROR_ACCESS_DENIED, kOk, kOk, SERVICE_RUNNING, -1},
                      ServiceCase{"NoSuchService", kOk, ERROR_SERVICE_DOES_NOT_EXIST, kOk, SERVICE_RUNNING,
                                  0},
                      ServiceCase{"ServiceRefused", kOk, ERROR_ACCESS_DENIED, kOk, SERVICE_RUNNING, -1},
                      ServiceCase{"QueryFailed", kOk, kOk, ERROR_INSUFFICIENT_BUFFER, SERVICE_RUNNING, -1}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

} // namespace
