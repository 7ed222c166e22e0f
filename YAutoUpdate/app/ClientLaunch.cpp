#include "ClientLaunch.h"

#include "ModulePaths.h"
#include "ProcessLogger.h"
#include "SystemApi.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"
#include "UserSession.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace
{

using YCommon::CApiToken;
using YCommon::CApiWtsMemory;
using YCommon::SystemApi;

constexpr DWORD kNoError = ERROR_SUCCESS;
// MAXIMUM_ALLOWED together with TOKEN_ALL_ACCESS.
constexpr DWORD kSessionTokenAccess = MAXIMUM_ALLOWED | TOKEN_ALL_ACCESS;
// What CreateProcessWithTokenW needs of the shell's token, and no more.
constexpr DWORD kShellTokenAccess =
    TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
constexpr wchar_t kMainPathMacro[] = L"%MAIN_PATH%\\";
constexpr wchar_t kLaunchArgument[] = L"-launcher";
constexpr wchar_t kInteractiveDesktop[] = L"winsta0\\default";

// The last error of a failed call, never 0, so that a failure cannot read as success.
DWORD LastErrorOr(DWORD fallback)
{
    const DWORD error = ::GetLastError();
    return error != kNoError ? error : fallback;
}

// The creation functions write into the command line: each attempt gets its own copy.
std::vector<wchar_t> WritableCopy(const CString& text)
{
    const wchar_t* begin = text.GetString();
    std::vector<wchar_t> copy(begin, begin + text.GetLength());
    copy.push_back(L'\0');
    return copy;
}

void CloseStarted(const SystemApi& api, PROCESS_INFORMATION& started)
{
    if (started.hThread != nullptr)
        api.CloseHandle(started.hThread);
    if (started.hProcess != nullptr)
        api.CloseHandle(started.hProcess);
}

// Leaves the session user's identity on every path out of the scope that took it on.
class CImpersonation
{
public:
    explicit CImpersonation(const SystemApi& api) : m_api(api) {}
    ~CImpersonation()
    {
        if (m_active)
            m_api.RevertToSelf();
    }
    CImpersonation(const CImpersonation&) = delete;
    CImpersonation& operator=(const CImpersonation&) = delete;

    bool Begin(HANDLE token)
    {
        m_active = m_api.ImpersonateLoggedOnUser(token) != FALSE;
        return m_active;
    }
    void End()
    {
        if (m_active)
            m_api.RevertToSelf();
        m_active = false;
    }

private:
    const SystemApi& m_api;
    bool m_active = false;
};

// The client as the user of the interactive session, on that session's desktop. Returns 0 or
// the error of the first call that failed.
DWORD LaunchAsSessionUser(const SystemApi& api, const CString& commandLine)
{
    DWORD sessionId = 0;
    if (const DWORD error = YCommon::ChooseInteractiveSession(api, 0, sessionId); error != kNoError)
        return error;

    CApiToken sessionToken;
    if (!api.WTSQueryUserToken(sessionId, sessionToken.Receive()))
        return LastErrorOr(ERROR_NO_TOKEN);

    CApiToken primaryToken;
    if (!api.DuplicateTokenEx(sessionToken.Get(), kSessionTokenAccess, nullptr, SecurityImpersonation,
                              TokenPrimary, primaryToken.Receive()))
        return LastErrorOr(ERROR_INVALID_HANDLE);
    sessionToken.Reset();

    CImpersonation impersonation(api);
    if (!impersonation.Begin(primaryToken.Get()))
        return LastErrorOr(ERROR_CANNOT_IMPERSONATE);

    LPVOID pEnvironment = nullptr;
    if (!api.CreateEnvironmentBlock(&pEnvironment, primaryToken.Get(), TRUE))
        return LastErrorOr(ERROR_INVALID_PARAMETER);

    std::vector<wchar_t> writable = WritableCopy(commandLine);
    std::wstring desktop = kInteractiveDesktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION started{};
    const BOOL created =
        api.CreateProcessAsUserW(primaryToken.Get(), nullptr, writable.data(), nullptr, nullptr, FALSE,
                                 CREATE_UNICODE_ENVIRONMENT, pEnvironment, nullptr, &startup, &started);
    const DWORD error = created ? kNoError : LastErrorOr(ERROR_ACCESS_DENIED);
    api.DestroyEnvironmentBlock(pEnvironment);
    if (created)
        CloseStarted(api, started);
    return error;
}

// Whether this process runs with an elevated token. A token that cannot be asked counts as
// elevated: the caller then prefers the shell user's token, which is never worse.
bool RunsElevated(const SystemApi& api)
{
    CApiToken ownToken;
    if (!api.OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, ownToken.Receive()))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!api.GetTokenInformation(ownToken.Get(), TokenElevation, &elevation, sizeof(elevation), &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

// Whether the user logged on in the launcher's own session, on whose desktop the launcher's own
// start and the shell's "open" verb put the client, is the launcher's user. Not so for an
// administrator who typed his credentials into the elevation prompt on another user's desktop.
enum class SessionUser
{
    Own,
    Other,
    Unknown,
};

SessionUser CompareSessionUser(const SystemApi& api)
{
    DWORD sessionId = 0;
    if (!api.ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId))
        return SessionUser::Unknown;
    std::vector<BYTE> sessionUser = YCommon::SessionUserSid(api, sessionId);
    std::vector<BYTE> ownUser = YCommon::ProcessUserSid(api, ::GetCurrentProcess());
    if (sessionUser.empty() || ownUser.empty())
        return SessionUser::Unknown;
    return ::EqualSid(sessionUser.data(), ownUser.data()) ? SessionUser::Own : SessionUser::Other;
}

// The client as the user who owns the desktop shell, with that user's own (not elevated)
// rights: the shell's token, duplicated as a primary token. Returns 0 or the first error.
DWORD LaunchWithShellToken(const SystemApi& api, const CString& commandLine)
{
    const HWND shellWindow = api.GetShellWindow();
    if (shellWindow == nullptr)
        return ERROR_INVALID_WINDOW_HANDLE;
    DWORD shellProcessId = 0;
    api.GetWindowThreadProcessId(shellWindow, &shellProcessId);
    if (shellProcessId == 0)
        return ERROR_INVALID_WINDOW_HANDLE;

    const CApiToken shellProcess(api.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId));
    if (!shellProcess)
        return LastErrorOr(ERROR_ACCESS_DENIED);
    CApiToken shellToken;
    if (!api.OpenProcessToken(shellProcess.Get(), TOKEN_DUPLICATE, shellToken.Receive()))
        return LastErrorOr(ERROR_ACCESS_DENIED);
    CApiToken primaryToken;
    if (!api.DuplicateTokenEx(shellToken.Get(), kShellTokenAccess, nullptr, SecurityImpersonation,
                              TokenPrimary, primaryToken.Receive()))
        return LastErrorOr(ERROR_INVALID_HANDLE);

    std::vector<wchar_t> writable = WritableCopy(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // No environment given: the system builds the shell user's own.
    if (!api.CreateProcessWithTokenW(primaryToken.Get(), 0, nullptr, writable.data(), 0, nullptr, nullptr,
                                     &startup, &started))
        return LastErrorOr(ERROR_ACCESS_DENIED);
    CloseStarted(api, started);
    return kNoError;
}

// The client as the launcher's own user.
DWORD LaunchAsOwnUser(const SystemApi& api, const CString& commandLine)
{
    std::vector<wchar_t> writable = WritableCopy(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!api.CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
        return LastErrorOr(ERROR_ACCESS_DENIED);
    CloseStarted(api, started);
    return kNoError;
}

// The client through the shell's "open" verb. No error box of the shell's own: the launcher
// reports the failure itself, and a box nobody answers would hold the worker.
DWORD LaunchThroughShell(const SystemApi& api, const CString& path)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.GetString();
    info.lpParameters = kLaunchArgument;
    info.nShow = SW_SHOWNORMAL;
    if (!api.ShellExecuteExW(&info))
        return LastErrorOr(ERROR_FILE_NOT_FOUND);
    return kNoError;
}

void LogError(const char* what, DWORD error)
{
    GetLogger().Error(fmt::format("{}{}", what, static_cast<unsigned long>(error)));
}

} // namespace

int LaunchTargetProgram(CString launchPath)
{
    const SystemApi& api = YCommon::CurrentSystemApi();

    CString path = launchPath;
    path.Replace(kMainPathMacro, YCommon::GetModuleFolderPath(CString()));
    const CString commandLine = L"\"" + path + L"\" " + kLaunchArgument;
    GetLogger().Debug(
        fmt::format("Launch target program - {}", YCommon::ToAnsiString(commandLine).GetString()));

    const DWORD sessionError = LaunchAsSessionUser(api, commandLine);
    if (sessionError == kNoError)
        return 1;
    if (sessionError != ERROR_PRIVILEGE_NOT_HELD)
    {
        LogError("Program launch fail with create process (launch process as user): ", sessionError);
        throw AutoUpdateUnknownExceptionWithCheckProcess(path.GetString(), sessionError);
    }

    // The system account's own token would put a process with every right on the user's
    // desktop; a token that cannot be asked counts as the system's.
    if (YCommon::RunsAsLocalSystem(api, ::GetCurrentProcess(), true))
    {
        LogError("Program launch skipped: no user token, and a launcher running as LocalSystem starts no "
                 "client with its own: ",
                 sessionError);
        throw AutoUpdateUnknownExceptionWithCheckProcess(path.GetString(), sessionError);
    }

    // An elevated launcher's own token would hand the client rights the user never had.
    if (RunsElevated(api))
    {
        const DWORD shellError = LaunchWithShellToken(api, commandLine);
        if (shellError == kNoError)
            return 1;
        LogError("Program launch fail with create process (shell user): ", shellError);
        // The launcher's own token, and the shell verb that runs as its user, would give another
        // account's elevated rights to whoever sits at this desktop.
        if (const SessionUser sessionUser = CompareSessionUser(api); sessionUser != SessionUser::Own)
        {
            LogError(sessionUser == SessionUser::Other
                         ? "Program launch skipped: the session's user is not the elevated launcher's, which "
                           "starts no client with its own token: "
                         : "Program launch skipped: the session's user cannot be compared with the elevated "
                           "launcher's, which starts no client with its own token: ",
                     shellError);
            throw AutoUpdateUnknownExceptionWithCheckProcess(path.GetString(), shellError);
        }
        GetLogger().Warn("Program launch with the elevated launcher's own token");
    }

    const DWORD ownError = LaunchAsOwnUser(api, commandLine);
    if (ownError == kNoError)
        return 1;
    LogError("Program launch fail with create process (launch): ", ownError);

    const DWORD shellExecuteError = LaunchThroughShell(api, path);
    if (shellExecuteError == kNoError)
        return 1;
    LogError("Program launch fail with shell execute: ", shellExecuteError);
    throw AutoUpdateUnknownExceptionWithCheckProcess(path.GetString(), shellExecuteError);
}
