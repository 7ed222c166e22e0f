/*
 * Each fake reads and writes the Machine that g_pMachine points to. A nonzero error field makes
 * its call fail through SetLastError, and recorder fields keep the arguments the call received.
 * Handles come from HandOut and buffers from new, and both are entered in live with a label. The
 * matching close or free removes the entry through GiveBack or FreeMemory and logs a misuse for
 * any value it does not know. FakeSystemTest points g_pMachine at its own Machine and installs
 * MakeApi's table through CSystemApiOverride while it is alive; ExpectNothingLeftOpen then reports
 * whatever is still live and every misuse.
 */
#pragma once
// A scripted machine behind the SystemApi table: terminal sessions, tokens, the Windows
// version and the service manager answer as a test sets them up, and every handle and
// allocation handed out is tracked, so that a test sees what was left open.
#include "SystemApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake
{

struct Session
{
    DWORD id;
    WTS_CONNECTSTATE_CLASS state;
    // A null user is a session nobody is logged on to; both name queries then return empty text.
    const wchar_t* user;
};

// A message box sent to a session (WTSSendMessageW), as it was given.
struct SentBox
{
    DWORD session;
    std::wstring title;
    std::wstring text;
    DWORD style;
    DWORD timeoutSeconds;
    bool wait;
};

// Zero is ERROR_SUCCESS, so an error field left at kNoFailure lets its call succeed.
constexpr DWORD kNoFailure = 0;
// The domain of every account on the scripted machine.
constexpr wchar_t kMachineDomain[] = L"MACHINE";

struct Machine
{
    // Terminal services and tokens. A *Error field other than 0 makes that call fail with it.
    std::vector<Session> sessions;
    DWORD enumerateError = kNoFailure;
    // A state query fails for exactly this session id, and also for any id that is not in
    // sessions.
    DWORD stateQueryErrorForSession = 0xFFFFFFFE; // session id whose state query fails
    DWORD stateQueryError = ERROR_INVALID_PARAMETER;
    DWORD userNameError = kNoFailure;
    DWORD queryUserTokenError = kNoFailure;
    DWORD duplicateTokenError = kNoFailure;
    DWORD impersonateError = kNoFailure;
    DWORD environmentError = kNoFailure;
    BOOL tokenMembership = TRUE;
    DWORD tokenMembershipError = kNoFailure;
    DWORD ownSession = 1; // the session of the process under test
    DWORD ownSessionError = kNoFailure;
    DWORD sentBoxResponse = IDOK; // what the session's user answers (IDTIMEOUT: nobody)
    DWORD sendBoxError = kNoFailure;
    // The users of the process's token and of the token a thread acts with once it impersonates;
    // empty: the test process's own user.
    std::vector<BYTE> processUser;
    std::vector<BYTE> sessionUser;
    // The accounts that LookupAccountNameW knows, by user name (of the machine's domain).
    std::map<std::wstring, std::vector<BYTE>> accounts;
    // The system's own SystemRoot, which ExpandEnvironmentStringsForUserW with a null token uses.
    std::wstring systemRoot = L"C:\\windows";
    // Counts the calls to ExpandForUser, whether or not they succeed.
    int systemExpansions = 0;

    // What the code under test did.
    std::vector<DWORD> stateQueries;      // session ids whose state was asked
    std::vector<DWORD> userTokenSessions; // session ids whose token was asked
    // These three fields keep the arguments of the latest DuplicateTokenEx call, and are written
    // even when that call fails.
    DWORD duplicateAccess = 0;
    SECURITY_IMPERSONATION_LEVEL duplicateLevel = SecurityAnonymous;
    TOKEN_TYPE duplicateType = TokenImpersonation;
    HANDLE impersonatedToken = nullptr;
    // Impersonate sets this and Revert clears it. impersonatedToken keeps the last token after a
    // revert. ThreadToken succeeds only while this flag is set.
    bool impersonating = false;
    int reverts = 0;
    int environmentsLive = 0;
    bool membershipTokenWasNull = false;
    bool membershipSidWasAdministrators = false;
    std::vector<SentBox> sentBoxes;

    // Windows version.
    DWORD loadLibraryError = kNoFailure;
    // When set, GetProc resolves no name at all, as if the loaded library lacked the export.
    bool rtlGetVersionMissing = false;
    OSVERSIONINFOEXW version{};
    WORD nativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    // Returned for SM_SERVERR2; every other metric comes from the real system.
    int serverR2Metric = 0;
    int rtlGetVersionCalls = 0;
    DWORD rtlGetVersionRecordSize = 0;
    std::wstring loadedLibrary;

    // Service manager.
    DWORD openManagerError = kNoFailure;
    DWORD openServiceError = kNoFailure;
    DWORD queryServiceError = kNoFailure;
    DWORD serviceState = SERVICE_RUNNING;
    DWORD managerAccess = 0;
    DWORD serviceAccess = 0;
    std::wstring openedService;
    // -1 marks that QueryServiceStatusEx has not been called yet.
    SC_STATUS_TYPE queryLevel = SC_STATUS_TYPE(-1);
    DWORD queryBufferSize = 0;

    // Everything handed out and not yet given back: handle value -> what it is.
    std::map<std::uintptr_t, std::string> live;
    std::vector<std::string> misuse; // closes of unknown handles, double frees
    // Starts away from zero and steps by 4, so every handed-out value is nonzero and distinct
    // within a test.
    std::uintptr_t nextHandle = 0x7000;

    // Resets the whole record first, so no field survives from an earlier call. The service pack
    // is always 1.2, and dwOSVersionInfoSize stays 0 because RtlGetVersion keeps the caller's own
    // size.
    void SetVersion(DWORD major, DWORD minor, DWORD build, BYTE productType = VER_NT_WORKSTATION,
                    DWORD platform = VER_PLATFORM_WIN32_NT)
    {
        version = OSVERSIONINFOEXW{};
        version.dwMajorVersion = major;
        version.dwMinorVersion = minor;
        version.dwBuildNumber = build;
        version.dwPlatformId = platform;
        version.wProductType = productType;
        version.wServicePackMajor = 1;
        version.wServicePackMinor = 2;
    }

    // Returns the next free value and files it under the label that Leaks reports. The first call
    // gives 0x7000 and the next gives 0x7004.
    std::uintptr_t HandOut(const std::string& what)
    {
        const std::uintptr_t value = nextHandle;
        nextHandle += 4;
        live[value] = what;
        return value;
    }
    // Succeeds once for each handed-out value. A second close, or a close of a value never handed
    // out, records "<how> of an unknown handle" and returns FALSE without setting the last error.
    bool GiveBack(std::uintptr_t value, const char* how)
    {
        if (live.erase(value) == 1)
            return true;
        misuse.push_back(std::string(how) + " of an unknown handle");
        return false;
    }
    // Gives the labels in ascending handle order, because live is an ordered map.
    std::vector<std::string> Leaks() const
    {
        std::vector<std::string> leaks;
        for (const auto& entry : live)
            leaks.push_back(entry.second);
        return leaks;
    }
};

// A single variable for the whole program. The fakes dereference it without checking, so they may
// run only while a FakeSystemTest is alive.
inline Machine* g_pMachine = nullptr;

// Follows the Win32 BOOL convention: the error goes to the thread's last error and the call
// returns FALSE.
inline BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

inline BOOL WINAPI EnumerateSessions(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* ppSessions, DWORD* pCount)
{
    Machine& m = *g_pMachine;
    if (m.enumerateError != kNoFailure)
        return Fail(m.enumerateError);
    // Allocates one spare zeroed entry, so even an empty session list is a real allocation. That
    // allocation must go back through WTSFreeMemory or it shows up as a leak.
    auto* pSessions = new WTS_SESSION_INFOW[m.sessions.size() + 1]{};
    for (size_t i = 0; i < m.sessions.size(); ++i)
    {
        pSessions[i].SessionId = m.sessions[i].id;
        pSessions[i].State = m.sessions[i].state;
        pSessions[i].pWinStationName = const_cast<LPWSTR>(L"Console");
    }
    // The "session list" label is what later makes FreeMemory delete this block as an array of
    // WTS_SESSION_INFOW.
    m.live[reinterpret_cast<std::uintptr_t>(pSessions)] = "session list";
    *ppSessions = pSessions;
    *pCount = static_cast<DWORD>(m.sessions.size());
    return TRUE;
}

// Returns the first session with that id. The pointer stays valid only while the sessions vector
// is left unchanged.
inline const Session* FindSession(DWORD id)
{
    for (const Session& session : g_pMachine->sessions)
        if (session.id == id)
            return &session;
    return nullptr;
}

inline BOOL WINAPI QuerySessionInformation(HANDLE, DWORD id, WTS_INFO_CLASS infoClass, LPWSTR* ppBuffer,
                                           DWORD* pBytes)
{
    Machine& m = *g_pMachine;
    const Session* pSession = FindSession(id);
    if (infoClass == WTSConnectState)
    {
        // The id is recorded before any failure, so stateQueries also lists the queries that
        // failed.
        m.stateQueries.push_back(id);
        if (id == m.stateQueryErrorForSession || pSession == nullptr)
            return Fail(m.stateQueryError);
        // The state is returned in its own allocation, cast to LPWSTR the way the WTS call hands
        // back every buffer. Its label starts with "connect state", which FreeMemory uses to
        // choose a scalar delete.
        auto* pState = new WTS_CONNECTSTATE_CLASS(pSession->state);
        m.live[reinterpret_cast<std::uintptr_t>(pState)] = "connect state of session " + std::to_string(id);
        *ppBuffer = reinterpret_cast<LPWSTR>(pState);
        *pBytes = sizeof(*pState);
        return TRUE;
    }
    if (infoClass == WTSUserName || infoClass == WTSDomainName)
    {
        if (m.userNameError != kNoFailure || pSession == nullptr)
            return Fail(m.userNameError != kNoFailure ? m.userNameError : ERROR_INVALID_PARAMETER);
        // Every user is an account of this machine; a session without a user has neither name.
        const wchar_t* const name = infoClass == WTSUserName ? pSession->user : kMachineDomain;
        const std::wstring text = pSession->user != nullptr ? name : L"";
        auto* pName = new wchar_t[text.size() + 1]{};
        text.copy(pName, text.size());
        m.live[reinterpret_cast<std::uintptr_t>(pName)] =
            (infoClass == WTSUserName ? "user name of session " : "domain of session ") + std::to_string(id);
        *ppBuffer = pName;
        *pBytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        return TRUE;
    }
    // Every other information class is refused.
    return Fail(ERROR_NOT_SUPPORTED);
}

inline void WINAPI FreeMemory(PVOID pMemory)
{
    // Every allocation is freed by its own kind; the bookkeeping only needs the address.
    const auto key = reinterpret_cast<std::uintptr_t>(pMemory);
    const auto it = g_pMachine->live.find(key);
    if (it == g_pMachine->live.end())
    {
        g_pMachine->misuse.push_back("WTSFreeMemory of unknown memory");
        return;
    }
    // The label is copied before the entry is erased, because erasing destroys the string the
    // iterator points at.
    const std::string what = it->second;
    g_pMachine->live.erase(it);
    if (what == "session list")
        delete[] static_cast<WTS_SESSION_INFOW*>(pMemory);
    else if (what.rfind("connect state", 0) == 0)
        delete static_cast<WTS_CONNECTSTATE_CLASS*>(pMemory);
    else
        delete[] static_cast<wchar_t*>(pMemory);
}

inline BOOL WINAPI QueryUserToken(ULONG id, PHANDLE pToken)
{
    Machine& m = *g_pMachine;
    // The session is recorded before either failure check. queryUserTokenError is checked first,
    // so it takes precedence even for a session that does not exist.
    m.userTokenSessions.push_back(id);
    // As on Windows, there is no token for a session that does not exist.
    if (m.queryUserTokenError != kNoFailure)
        return Fail(m.queryUserTokenError);
    if (FindSession(id) == nullptr)
        return Fail(ERROR_NO_TOKEN);
    *pToken = reinterpret_cast<HANDLE>(m.HandOut("session token"));
    return TRUE;
}

inline BOOL WINAPI DuplicateToken(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES,
                                  SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE pDuplicate)
{
    Machine& m = *g_pMachine;
    m.duplicateAccess = access;
    m.duplicateLevel = level;
    m.duplicateType = type;
    // Duplicating a token that is no longer live is logged as misuse, but the call still goes on
    // and may succeed.
    if (m.live.count(reinterpret_cast<std::uintptr_t>(token)) == 0)
        m.misuse.push_back("DuplicateTokenEx of a closed token");
    if (m.duplicateTokenError != kNoFailure)
        return Fail(m.duplicateTokenError);
    *pDuplicate = reinterpret_cast<HANDLE>(m.HandOut("primary token"));
    return TRUE;
}

inline BOOL WINAPI Impersonate(HANDLE token)
{
    Machine& m = *g_pMachine;
    if (m.impersonateError != kNoFailure)
        return Fail(m.impersonateError);
    // The token is only recorded; whether it is live is not checked here.
    m.impersonatedToken = token;
    m.impersonating = true;
    return TRUE;
}

inline BOOL WINAPI Revert()
{
    g_pMachine->impersonating = false;
    ++g_pMachine->reverts;
    return TRUE;
}

inline BOOL WINAPI CreateEnvironment(LPVOID* ppEnvironment, HANDLE, BOOL)
{
    Machine& m = *g_pMachine;
    if (m.environmentError != kNoFailure)
        return Fail(m.environmentError);
    *ppEnvironment = reinterpret_cast<LPVOID>(m.HandOut("environment block"));
    return TRUE;
}

inline BOOL WINAPI DestroyEnvironment(LPVOID pEnvironment)
{
    return g_pMachine->GiveBack(reinterpret_cast<std::uintptr_t>(pEnvironment), "DestroyEnvironmentBlock");
}

inline BOOL WINAPI CheckMembership(HANDLE token, PSID sid, PBOOL pIsMember)
{
    Machine& m = *g_pMachine;
    // A null token means the caller checked the thread's own token. Both flags show only the
    // latest call.
    m.membershipTokenWasNull = token == nullptr;
    m.membershipSidWasAdministrators = ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != FALSE;
    if (m.tokenMembershipError != kNoFailure)
        return Fail(m.tokenMembershipError);
    *pIsMember = m.tokenMembership;
    return TRUE;
}

// The SID of the user this test process runs as.
inline std::vector<BYTE> OwnUserSid()
{
    HANDLE token = nullptr;
    std::vector<BYTE> sid;
    // Returns an empty SID if the process token cannot be opened.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed >= sizeof(TOKEN_USER) &&
        ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed))
    {
        const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<const BYTE*>(user), static_cast<const BYTE*>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return sid;
}

inline BOOL WINAPI ProcessToken(HANDLE process, DWORD, PHANDLE pToken)
{
    // A token is handed out even for another process; the call is logged as misuse instead of
    // failing.
    if (process != ::GetCurrentProcess())
        g_pMachine->misuse.push_back("OpenProcessToken of another process");
    *pToken = reinterpret_cast<HANDLE>(g_pMachine->HandOut("process token"));
    return TRUE;
}

// A thread has a token of its own only while it acts as someone else.
inline BOOL WINAPI ThreadToken(HANDLE, DWORD, BOOL, PHANDLE pToken)
{
    // While not impersonating, the call fails with ERROR_NO_TOKEN, so the caller falls back to the
    // process token.
    if (!g_pMachine->impersonating)
        return Fail(ERROR_NO_TOKEN);
    *pToken = reinterpret_cast<HANDLE>(g_pMachine->HandOut("thread token"));
    return TRUE;
}

// The identity and modification stamp of the process's token: they change with its user and its
// rights as the test sets them.
inline BOOL ProcessTokenStatistics(LPVOID information, DWORD size, PDWORD pNeeded)
{
    Machine& m = *g_pMachine;
    *pNeeded = sizeof(TOKEN_STATISTICS);
    if (size < sizeof(TOKEN_STATISTICS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Folds every byte of processUser into TokenId, so a different scripted user gives a different
    // id. An empty processUser leaves the starting constant.
    DWORD userHash = 2166136261u;
    for (BYTE b : m.processUser)
        userHash = (userHash ^ b) * 16777619u;
    TOKEN_STATISTICS statistics{};
    statistics.TokenId.LowPart = userHash;
    // ModifiedId follows tokenMembership and its error, so changing the scripted rights changes
    // this stamp.
    statistics.ModifiedId.LowPart = static_cast<DWORD>(m.tokenMembership);
    statistics.ModifiedId.HighPart = static_cast<LONG>(m.tokenMembershipError);
    memcpy(information, &statistics, sizeof statistics);
    return TRUE;
}

inline BOOL WINAPI TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID information,
                                    DWORD size, PDWORD pNeeded)
{
    Machine& m = *g_pMachine;
    const auto it = m.live.find(reinterpret_cast<std::uintptr_t>(token));
    // Both the current-process pseudo-handle and a handed-out "process token" count as the process
    // token, but only for TokenStatistics.
    const bool processToken =
        token == ::GetCurrentProcessToken() || (it != m.live.end() && it->second == "process token");
    if (processToken && infoClass == TokenStatistics)
        return ProcessTokenStatistics(information, size, pNeeded);
    // Only TokenUser on a live handle is answered. An unknown handle is also logged, while a live
    // handle with any other class just fails.
    if (it == m.live.end() || infoClass != TokenUser)
    {
        if (it == m.live.end())
            m.misuse.push_back("GetTokenInformation of an unknown token");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A thread token reports sessionUser and every other token reports processUser. An empty
    // choice falls back to the test process's real SID.
    std::vector<BYTE> sid = it->second == "thread token" ? m.sessionUser : m.processUser;
    if (sid.empty())
        sid = OwnUserSid();
    *pNeeded = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    if (size < *pNeeded)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* pUser = static_cast<TOKEN_USER*>(information);
    BYTE* pSid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    memcpy(pSid, sid.data(), sid.size());
    pUser->User.Sid = pSid;
    pUser->User.Attributes = 0;
    return TRUE;
}

inline BOOL WINAPI SessionOfProcess(DWORD processId, DWORD* pSession)
{
    Machine& m = *g_pMachine;
    if (processId != ::GetCurrentProcessId())
        m.misuse.push_back("ProcessIdToSessionId of another process");
    if (m.ownSessionError != kNoFailure)
        return Fail(m.ownSessionError);
    *pSession = m.ownSession;
    return TRUE;
}

inline BOOL WINAPI SendBox(HANDLE, DWORD session, LPWSTR title, DWORD titleBytes, LPWSTR text, DWORD textBytes,
                           DWORD style, DWORD timeoutSeconds, DWORD* pResponse, BOOL wait)
{
    Machine& m = *g_pMachine;
    // Lengths arrive in bytes and are halved into characters, so a terminator counted in the byte
    // length stays in the stored string: title "Hi" given as 6 bytes is stored as "Hi\0".
    m.sentBoxes.push_back({session, std::wstring(title, titleBytes / sizeof(wchar_t)),
                           std::wstring(text, textBytes / sizeof(wchar_t)), style, timeoutSeconds, wait != FALSE});
    // The box is recorded before the failure check, so a failed send still appears in sentBoxes.
    if (m.sendBoxError != kNoFailure)
        return Fail(m.sendBoxError);
    *pResponse = m.sentBoxResponse;
    return TRUE;
}

// Accounts are named "MACHINE\\<user>", as the sessions give them.
inline BOOL WINAPI LookupMachineAccount(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD pSidBytes,
                                        LPWSTR domain, LPDWORD pDomainChars, PSID_NAME_USE pUse)
{
    Machine& m = *g_pMachine;
    if (system != nullptr)
        m.misuse.push_back("LookupAccountNameW on another machine");
    const std::wstring prefix = std::wstring(kMachineDomain) + L"\\";
    const std::wstring name = account != nullptr ? account : L"";
    // Only names that start with "MACHINE\" are looked up, and the prefix match is case-sensitive;
    // the rest of the name is the key into accounts.
    const auto it =
        name.rfind(prefix, 0) == 0 ? m.accounts.find(name.substr(prefix.size())) : m.accounts.end();
    if (it == m.accounts.end())
        return Fail(ERROR_NONE_MAPPED);
    // The domain buffer needs room for the terminator: "MACHINE" has 7 characters, so
    // *pDomainChars must be at least 8. On this failure neither count is updated.
    if (*pSidBytes < it->second.size() || *pDomainChars <= wcslen(kMachineDomain))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(sid, it->second.data(), it->second.size());
    *pSidBytes = static_cast<DWORD>(it->second.size());
    wcscpy_s(domain, *pDomainChars, kMachineDomain);
    *pDomainChars = static_cast<DWORD>(wcslen(kMachineDomain));
    *pUse = SidTypeUser;
    return TRUE;
}

// The system's environment holds SystemRoot alone here.
inline BOOL WINAPI ExpandForUser(HANDLE token, LPCWSTR source, LPWSTR expanded, DWORD size)
{
    Machine& m = *g_pMachine;
    if (token != nullptr)
        m.misuse.push_back("ExpandEnvironmentStringsForUserW with a user's token");
    // Counted before the size check, so expansions that fail are counted too.
    ++m.systemExpansions;
    std::wstring text = source;
    const std::wstring variable = L"%systemroot%";
    // Replaces %systemroot% in any letter case: "%SystemRoot%\x" becomes "C:\windows\x", which is
    // 12 characters.
    for (size_t at = 0; at + variable.size() <= text.size(); ++at)
        if (_wcsnicmp(text.c_str() + at, variable.c_str(), variable.size()) == 0)
            text.replace(at, variable.size(), m.systemRoot);
    // size counts characters including the terminator, so the 12-character result above needs at
    // least 13.
    if (text.size() >= size)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    wcscpy_s(expanded, size, text.c_str());
    return TRUE;
}

inline BOOL WINAPI CloseAnyHandle(HANDLE handle)
{
    // Every tracked kind of handle closes through this one check.
    return g_pMachine->GiveBack(reinterpret_cast<std::uintptr_t>(handle), "CloseHandle");
}

inline LONG WINAPI RtlGetVersion(OSVERSIONINFOEXW* pInfo)
{
    Machine& m = *g_pMachine;
    ++m.rtlGetVersionCalls;
    m.rtlGetVersionRecordSize = pInfo->dwOSVersionInfoSize;
    // The whole scripted record is copied over the caller's. Only the caller's dwOSVersionInfoSize
    // is put back, and it is also kept in rtlGetVersionRecordSize.
    const DWORD size = pInfo->dwOSVersionInfoSize;
    *pInfo = m.version;
    pInfo->dwOSVersionInfoSize = size;
    // Returns status 0, meaning success.
    return 0;
}

inline HMODULE WINAPI FakeLoadLibrary(LPCWSTR name)
{
    Machine& m = *g_pMachine;
    // The requested name is recorded even when the load fails.
    m.loadedLibrary = name;
    if (m.loadLibraryError != kNoFailure)
    {
        ::SetLastError(m.loadLibraryError);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(m.HandOut("library"));
}

inline FARPROC WINAPI GetProc(HMODULE, LPCSTR name)
{
    // Only the export named RtlGetVersion resolves, and only while rtlGetVersionMissing is false.
    if (g_pMachine->rtlGetVersionMissing || std::string(name) != "RtlGetVersion")
    {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The detour through void(*)() is the sanctioned way between unrelated function types.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RtlGetVersion));
}

inline BOOL WINAPI FreeLib(HMODULE module)
{
    return g_pMachine->GiveBack(reinterpret_cast<std::uintptr_t>(module), "FreeLibrary");
}

inline void WINAPI NativeSystemInfo(LPSYSTEM_INFO pInfo)
{
    ::GetNativeSystemInfo(pInfo);
    // The rest of the information is the real system's; only the architecture is scripted.
    pInfo->wProcessorArchitecture = g_pMachine->nativeArchitecture;
}

inline int WINAPI SystemMetrics(int index)
{
    return index == SM_SERVERR2 ? g_pMachine->serverR2Metric : ::GetSystemMetrics(index);
}

inline SC_HANDLE WINAPI OpenManager(LPCWSTR, LPCWSTR, DWORD access)
{
    Machine& m = *g_pMachine;
    // The requested access is recorded before the failure check, so a test can read it after a
    // failed open too.
    m.managerAccess = access;
    if (m.openManagerError != kNoFailure)
    {
        ::SetLastError(m.openManagerError);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(m.HandOut("service manager"));
}

inline SC_HANDLE WINAPI FakeOpenService(SC_HANDLE, LPCWSTR name, DWORD access)
{
    Machine& m = *g_pMachine;
    // The name and access are recorded before the failure check.
    m.openedService = name;
    m.serviceAccess = access;
    if (m.openServiceError != kNoFailure)
    {
        ::SetLastError(m.openServiceError);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(m.HandOut("service"));
}

inline BOOL WINAPI QueryService(SC_HANDLE, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD pNeeded)
{
    Machine& m = *g_pMachine;
    m.queryLevel = level;
    m.queryBufferSize = size;
    *pNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (m.queryServiceError != kNoFailure)
        return Fail(m.queryServiceError);
    SERVICE_STATUS_PROCESS status{};
    // Only dwCurrentState is scripted; every other status field is zero.
    status.dwCurrentState = m.serviceState;
    memcpy(buffer, &status, sizeof(status));
    return TRUE;
}

inline BOOL WINAPI CloseService(SC_HANDLE handle)
{
    return g_pMachine->GiveBack(reinterpret_cast<std::uintptr_t>(handle), "CloseServiceHandle");
}

// Puts a Machine in force for a test's lifetime; at the end nothing may be left open.
class FakeSystemTest : public ::testing::Test
{
protected:
    // machine is built first because it is declared before m_api and m_override. The override
    // receives the finished table, and g_pMachine is set in the body.
    FakeSystemTest() : m_api(MakeApi()), m_override(m_api) { g_pMachine = &machine; }
    // g_pMachine is cleared in the destructor body, which runs before m_override is destroyed.
    ~FakeSystemTest() override { g_pMachine = nullptr; }

    // A test has to call this itself. Leaks and misuse are printed when either check fails.
    void ExpectNothingLeftOpen()
    {
        EXPECT_TRUE(machine.Leaks().empty()) << ::testing::PrintToString(machine.Leaks());
        EXPECT_TRUE(machine.misuse.empty()) << ::testing::PrintToString(machine.misuse);
    }

    Machine machine;

private:
    static YCommon::SystemApi MakeApi()
    {
        // The table starts zeroed, so any entry not assigned below stays null.
        YCommon::SystemApi api{};
        api.WTSEnumerateSessionsW = &EnumerateSessions;
        api.WTSQuerySessionInformationW = &QuerySessionInformation;
        api.WTSFreeMemory = &FreeMemory;
        api.WTSQueryUserToken = &QueryUserToken;
        api.DuplicateTokenEx = &DuplicateToken;
        api.ImpersonateLoggedOnUser = &Impersonate;
        api.RevertToSelf = &Revert;
        api.CreateEnvironmentBlock = &CreateEnvironment;
        api.DestroyEnvironmentBlock = &DestroyEnvironment;
        api.CheckTokenMembership = &CheckMembership;
        api.CloseHandle = &CloseAnyHandle;
        api.LoadLibraryW = &FakeLoadLibrary;
        api.GetProcAddress = &GetProc;
        api.FreeLibrary = &FreeLib;
        api.GetNativeSystemInfo = &NativeSystemInfo;
        api.GetSystemMetrics = &SystemMetrics;
        api.OpenSCManagerW = &OpenManager;
        api.OpenServiceW = &FakeOpenService;
        api.QueryServiceStatusEx = &QueryService;
        api.CloseServiceHandle = &CloseService;
        api.ProcessIdToSessionId = &SessionOfProcess;
        api.WTSSendMessageW = &SendBox;
        api.OpenProcessToken = &ProcessToken;
        api.OpenThreadToken = &ThreadToken;
        api.GetTokenInformation = &TokenInformation;
        api.LookupAccountNameW = &LookupMachineAccount;
        api.ExpandEnvironmentStringsForUserW = &ExpandForUser;
        return api;
    }

    // Declared before m_override, so the table is fully built before the override is constructed
    // from it.
    const YCommon::SystemApi m_api;
    YCommon::CSystemApiOverride m_override;
};

} // namespace fake
