#pragma once
// The scripted machine of fake_system.h, extended by the calls that start a process: as
// another user, as the caller, with the desktop shell's token and through the shell. Every
// attempt is recorded with what it was given.
#include "../common/fake_system.h"

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace fake
{

// A process handle value that stands for the desktop shell's process.
struct LaunchMachine
{
    // A *Error field other than 0 makes that call fail with it.
    DWORD createAsUserError = kNoFailure;
    DWORD createWithTokenError = kNoFailure;
    DWORD createError = kNoFailure;
    DWORD shellExecuteError = kNoFailure;
    // When false, ShellWindow reports no window, and the shell path has nothing to open.
    bool hasShellWindow = true;
    // The process id that WindowProcess reports for the shell window; 0 makes that call report
    // failure by returning 0.
    DWORD shellProcessId = 4242;
    DWORD openProcessError = kNoFailure;
    DWORD openShellTokenError = kNoFailure;
    DWORD openOwnTokenError = kNoFailure;
    DWORD elevationQueryError = kNoFailure;
    // What the own token reports as its elevation; it is read only when elevationQueryError is
    // kNoFailure and the buffer is large enough.
    bool elevated = false;
    DWORD userQueryError = kNoFailure; // the user of the launcher's own token
    // When true, the own token's user is the well-known local system SID, and ownAccount's SID is
    // discarded.
    bool localSystem = false;
    const wchar_t* ownAccount = L"alice"; // the launcher's user, when not the system account
    DWORD lookupAccountError = kNoFailure;

    // What the code under test did, in order: "as user", "with token", "own", "shell".
    std::vector<std::string> attempts;
    // One entry per CreateAsUser, CreateWithToken or CreateOwn call, in call order; ShellExecute
    // adds none.
    std::vector<std::wstring> commandLines;
    std::vector<std::string> duplicatedFrom; // what each DuplicateTokenEx was given
    // Overwritten by each call, so it holds the label of the last call's token.
    std::string tokenGiven;                  // to CreateProcessAsUserW or CreateProcessWithTokenW
    bool impersonatingAtCreateAsUser = false;
    std::wstring desktop;
    DWORD creationFlags = 0;
    bool environmentGiven = false;
    DWORD openedProcessId = 0;
    // A plain copy of the structure whose string pointers still point into the caller's memory,
    // which is why file, parameters and verb are also copied into the strings below.
    SHELLEXECUTEINFOW shellExecuted{};
    std::wstring shellFile;
    std::wstring shellParameters;
    std::wstring shellVerb;
    std::vector<std::wstring> lookedUpAccounts;
};

inline LaunchMachine* g_pLaunch = nullptr;

inline std::string WhatIs(HANDLE handle)
{
    const auto it = g_pMachine->live.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == g_pMachine->live.end() ? "an unknown handle" : it->second;
}

// A started process: two handles the caller must close.
inline void HandOutStarted(LPPROCESS_INFORMATION pStarted)
{
    // Fresh handles for process and thread; the ids are fixed, so every started process reports
    // the same ids.
    pStarted->hProcess = reinterpret_cast<HANDLE>(g_pMachine->HandOut("started process"));
    pStarted->hThread = reinterpret_cast<HANDLE>(g_pMachine->HandOut("started thread"));
    pStarted->dwProcessId = 9000;
    pStarted->dwThreadId = 9001;
}

inline BOOL WINAPI DuplicateAnyToken(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes,
                                     SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE pDuplicate)
{
    // Recorded before duplicating, so even a failed duplication leaves its source in
    // duplicatedFrom.
    g_pLaunch->duplicatedFrom.push_back(WhatIs(token));
    const BOOL result = DuplicateToken(token, access, attributes, level, type, pDuplicate);
    // The copy says where it came from, so that a test sees whose token started the client.
    if (result)
        g_pMachine->live[reinterpret_cast<std::uintptr_t>(*pDuplicate)] = "primary token of " + WhatIs(token);
    return result;
}

inline BOOL WINAPI CreateAsUser(HANDLE token, LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID environment, LPCWSTR,
                                LPSTARTUPINFOW pStartup, LPPROCESS_INFORMATION pStarted)
{
    // Records every argument a test checks before looking at the scripted error, so a failed call
    // is recorded just like a successful one; the impersonation state is taken from the base
    // machine at the moment of the call.
    LaunchMachine& l = *g_pLaunch;
    l.attempts.push_back("as user");
    l.commandLines.push_back(commandLine);
    l.tokenGiven = WhatIs(token);
    l.impersonatingAtCreateAsUser = g_pMachine->impersonating;
    // A null desktop is recorded as an empty string.
    l.desktop = pStartup->lpDesktop != nullptr ? pStartup->lpDesktop : L"";
    l.creationFlags = flags;
    l.environmentGiven = environment != nullptr;
    if (l.createAsUserError != kNoFailure)
        return Fail(l.createAsUserError);
    // Only a successful start hands out handles, so a failing attempt leaves nothing for the
    // caller to close.
    HandOutStarted(pStarted);
    return TRUE;
}

inline BOOL WINAPI CreateWithToken(HANDLE token, DWORD, LPCWSTR, LPWSTR commandLine, DWORD, LPVOID, LPCWSTR,
                                   LPSTARTUPINFOW, LPPROCESS_INFORMATION pStarted)
{
    // Records the command line and the token's label as CreateAsUser does, but nothing of desktop,
    // flags or environment.
    LaunchMachine& l = *g_pLaunch;
    l.attempts.push_back("with token");
    l.commandLines.push_back(commandLine);
    l.tokenGiven = WhatIs(token);
    if (l.createWithTokenError != kNoFailure)
        return Fail(l.createWithTokenError);
    HandOutStarted(pStarted);
    return TRUE;
}

inline BOOL WINAPI CreateOwn(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                             DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION pStarted)
{
    // Records no token, since this is the start as the caller itself.
    LaunchMachine& l = *g_pLaunch;
    l.attempts.push_back("own");
    l.commandLines.push_back(commandLine);
    if (l.createError != kNoFailure)
        return Fail(l.createError);
    HandOutStarted(pStarted);
    return TRUE;
}

inline BOOL WINAPI ShellExecute(SHELLEXECUTEINFOW* pInfo)
{
    LaunchMachine& l = *g_pLaunch;
    l.attempts.push_back("shell");
    l.shellExecuted = *pInfo;
    // Null strings are recorded as empty.
    l.shellFile = pInfo->lpFile != nullptr ? pInfo->lpFile : L"";
    l.shellParameters = pInfo->lpParameters != nullptr ? pInfo->lpParameters : L"";
    l.shellVerb = pInfo->lpVerb != nullptr ? pInfo->lpVerb : L"";
    if (l.shellExecuteError != kNoFailure)
        return Fail(l.shellExecuteError);
    // Success hands out no process handle, and pInfo is left as the caller filled it.
    return TRUE;
}

inline HWND WINAPI ShellWindow()
{
    // A fixed handle value that WindowProcess recognises; it belongs to no real window.
    return g_pLaunch->hasShellWindow ? reinterpret_cast<HWND>(0x5150) : nullptr;
}

inline DWORD WINAPI WindowProcess(HWND window, LPDWORD pProcessId)
{
    *pProcessId = window == reinterpret_cast<HWND>(0x5150) ? g_pLaunch->shellProcessId : 0;
    // A nonzero thread id is returned only when a process id was found, so zero means failure, as
    // with the real call.
    return *pProcessId != 0 ? 77 : 0;
}

inline HANDLE WINAPI FakeOpenProcess(DWORD, BOOL, DWORD processId)
{
    LaunchMachine& l = *g_pLaunch;
    // Recorded even when the open then fails.
    l.openedProcessId = processId;
    if (l.openProcessError != kNoFailure)
    {
        ::SetLastError(l.openProcessError);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(g_pMachine->HandOut("shell process"));
}

inline BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD, PHANDLE pToken)
{
    LaunchMachine& l = *g_pLaunch;
    // The current process's pseudo-handle selects the own-token script; any other handle takes the
    // shell-token script.
    const bool own = process == ::GetCurrentProcess();
    // A handle other than the one FakeOpenProcess handed out is logged as misuse but still gets a
    // shell token, so a test sees the mistake rather than a failed launch.
    if (!own && WhatIs(process) != "shell process")
        g_pMachine->misuse.push_back("OpenProcessToken of " + WhatIs(process));
    const DWORD error = own ? l.openOwnTokenError : l.openShellTokenError;
    if (error != kNoFailure)
        return Fail(error);
    *pToken = reinterpret_cast<HANDLE>(g_pMachine->HandOut(own ? "own token" : "shell token"));
    return TRUE;
}

// The SID of an account of the scripted machine: one of its own for each name.
inline std::vector<BYTE> AccountSid(const std::wstring& name)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Five sub-authorities take 8 header bytes plus 4 bytes each, so the buffer is 28 bytes.
    std::vector<BYTE> sid(::GetSidLengthRequired(5));
    ::InitializeSid(sid.data(), &nt, 5);
    // Shaped like a domain account SID, S-1-5-21-1111-2222-3333-RID, where the RID comes from the
    // name's hash and lies from 1000 to 100999; equal names give equal SIDs within a run, so
    // LookupAccount and OwnTokenUser agree on a user.
    const DWORD parts[] = {SECURITY_NT_NON_UNIQUE, 1111, 2222, 3333,
                           1000 + static_cast<DWORD>(std::hash<std::wstring>{}(name) % 100000)};
    for (DWORD i = 0; i < 5; ++i)
        *::GetSidSubAuthority(sid.data(), i) = parts[i];
    return sid;
}

// The user of the launcher's own token: the system account, or an account of a person.
inline BOOL OwnTokenUser(LPVOID information, DWORD size, PDWORD pNeeded)
{
    LaunchMachine& l = *g_pLaunch;
    if (l.userQueryError != kNoFailure)
        return Fail(l.userQueryError);
    std::vector<BYTE> sid = AccountSid(l.ownAccount);
    if (l.localSystem)
    {
        // Grown to the largest SID size for CreateWellKnownSid, then shrunk to the size it wrote,
        // so the sizing below uses the real length (12 bytes for the local system SID).
        sid.resize(SECURITY_MAX_SID_SIZE);
        DWORD systemSize = static_cast<DWORD>(sid.size());
        ::CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &systemSize);
        sid.resize(systemSize);
    }
    const DWORD sidSize = static_cast<DWORD>(sid.size());
    *pNeeded = static_cast<DWORD>(sizeof(TOKEN_USER)) + sidSize;
    // The two-call sizing pattern: pNeeded is set before this check, so a first call without a
    // buffer learns the size; with the 28-byte account SID on a 64-bit build, that is 16 + 28 = 44
    // bytes.
    if (information == nullptr || size < *pNeeded)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* pUser = static_cast<TOKEN_USER*>(information);
    // The SID is stored right after the TOKEN_USER in the caller's buffer and pointed to from it,
    // so it lives exactly as long as that buffer.
    BYTE* pSid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    std::memcpy(pSid, sid.data(), sidSize);
    pUser->User.Sid = pSid;
    pUser->User.Attributes = 0;
    return TRUE;
}

inline BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass,
                                           LPVOID information, DWORD size, PDWORD pNeeded)
{
    LaunchMachine& l = *g_pLaunch;
    // Thread tokens go to the base machine's handling; here only the own token is answered, and
    // only for TokenUser and TokenElevation.
    if (WhatIs(token) == "thread token")
        return TokenInformation(token, infoClass, information, size, pNeeded);
    if (WhatIs(token) == "own token" && infoClass == TokenUser)
        return OwnTokenUser(information, size, pNeeded);
    // Anything else fails as invalid, including the shell token and other classes; a too-small
    // elevation buffer fails here before the scripted elevation error is consulted.
    if (WhatIs(token) != "own token" || infoClass != TokenElevation || size < sizeof(TOKEN_ELEVATION))
        return Fail(ERROR_INVALID_PARAMETER);
    if (l.elevationQueryError != kNoFailure)
        return Fail(l.elevationQueryError);
    static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = l.elevated ? 1 : 0;
    *pNeeded = sizeof(TOKEN_ELEVATION);
    return TRUE;
}

// Accounts are named "MACHINE\\<user>", as the sessions give them.
inline BOOL WINAPI LookupAccount(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD pSidBytes, LPWSTR domain,
                                 LPDWORD pDomainChars, PSID_NAME_USE pUse)
{
    LaunchMachine& l = *g_pLaunch;
    // A null name is recorded as empty and then fails as unmapped.
    const std::wstring name = account != nullptr ? account : L"";
    l.lookedUpAccounts.push_back(name);
    // Only the local machine is expected; naming another one is logged as misuse, but the lookup
    // still proceeds.
    if (system != nullptr)
        g_pMachine->misuse.push_back("LookupAccountNameW on another machine");
    if (l.lookupAccountError != kNoFailure)
        return Fail(l.lookupAccountError);
    const std::wstring prefix = std::wstring(kMachineDomain) + L"\\";
    // Only the domain prefix followed by at least one character maps to an account; a bare prefix
    // or another domain gives ERROR_NONE_MAPPED.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size())
        return Fail(ERROR_NONE_MAPPED);
    const std::vector<BYTE> found = AccountSid(name.substr(prefix.size()));
    const DWORD domainChars = static_cast<DWORD>(std::wcslen(kMachineDomain));
    // The domain count must leave room for the terminator: for a 7-character domain, a count of 7
    // fails and asks for 8, while success sets the count back to 7, without the terminator.
    if (*pSidBytes < found.size() || *pDomainChars <= domainChars)
    {
        *pSidBytes = static_cast<DWORD>(found.size());
        *pDomainChars = domainChars + 1;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The caller's buffers are written only once both sizes fit.
    std::memcpy(sid, found.data(), found.size());
    *pSidBytes = static_cast<DWORD>(found.size());
    std::wcscpy(domain, kMachineDomain);
    *pDomainChars = domainChars;
    *pUse = SidTypeUser;
    return TRUE;
}

// The machine of FakeSystemTest with the process-start calls on top.
class FakeLaunchTest : public FakeSystemTest
{
protected:
    // The FakeSystemTest base is built first, so CurrentSystemApi is read after it, and only the
    // calls listed in WithLaunchCalls are replaced.
    FakeLaunchTest()
        : m_launchApi(WithLaunchCalls(YCommon::CurrentSystemApi())), m_launchOverride(m_launchApi)
    {
        g_pLaunch = &launch;
    }
    ~FakeLaunchTest() override { g_pLaunch = nullptr; }

    LaunchMachine launch;

private:
    static YCommon::SystemApi WithLaunchCalls(YCommon::SystemApi api)
    {
        api.DuplicateTokenEx = &DuplicateAnyToken;
        api.CreateProcessAsUserW = &CreateAsUser;
        api.CreateProcessWithTokenW = &CreateWithToken;
        api.CreateProcessW = &CreateOwn;
        api.ShellExecuteExW = &ShellExecute;
        api.GetShellWindow = &ShellWindow;
        api.GetWindowThreadProcessId = &WindowProcess;
        api.OpenProcess = &FakeOpenProcess;
        api.OpenProcessToken = &FakeOpenProcessToken;
        api.GetTokenInformation = &FakeGetTokenInformation;
        api.LookupAccountNameW = &LookupAccount;
        return api;
    }

    // Declared before m_launchOverride and so initialised first, which m_launchOverride's
    // initialiser needs because it is given this copy.
    const YCommon::SystemApi m_launchApi;
    YCommon::CSystemApiOverride m_launchOverride;
};

} // namespace fake
