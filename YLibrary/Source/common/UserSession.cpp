/*
 * Works out who a thread or process acts as, calling the system mostly through the SystemApi table
 * that is passed in or returned by CurrentSystemApi. ChooseInteractiveSession picks a session from
 * the terminal-services list. ImpersonateCurrentUser takes that session's user token, duplicates
 * it as a primary token and makes the thread act with it, and OpenLoggedOnUserHive wraps one
 * registry opening in that step. The SID helpers read a token's user or look up a session's
 * account name, and LoggedOnUserSid joins the session choice to that lookup.
 */
#include "UserSession.h"

#include "SystemApi.h"
#include "TraceLog.h"

#include <string>
#include <vector>

namespace YCommon
{
namespace
{

// Passed as whenNone: a session id still equal to it afterwards means the enumeration gave no
// session.
constexpr DWORD kNoSession = 0xFFFFFFFF;
// Room for the domain that an account lookup names: a DNS name has at most 255 characters.
constexpr DWORD kDomainNameChars = 256;
// MAXIMUM_ALLOWED together with TOKEN_ALL_ACCESS.
constexpr DWORD kPrimaryTokenAccess = MAXIMUM_ALLOWED | TOKEN_ALL_ACCESS;
static_assert(kPrimaryTokenAccess == 0x020F01FF);

// Lines of this function are built only when some trace output is on.
template <typename... Args> void Trace(const wchar_t* category, const wchar_t* format, const Args&... args)
{
    // IsEnabled ignores the always-to-file switch, so with only that switch on these lines are
    // dropped, though Log itself would write them.
    if (CTraceLog::IsEnabled())
        CTraceLog::Log(category, format, args...);
}

int HandleValue(HANDLE handle)
{
    // Cut to int to match the %d of the trace lines; on 64-bit only the low 32 bits show.
    return static_cast<int>(reinterpret_cast<INT_PTR>(handle));
}

// A text that the terminal services keep on a session; empty when it cannot be asked.
std::wstring SessionText(const SystemApi& api, DWORD sessionId, WTS_INFO_CLASS infoClass)
{
    LPWSTR pText = nullptr;
    DWORD bytes = 0;
    if (!api.WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, infoClass, &pText, &bytes))
        return {};
    // The text is copied into the returned string while the holder still keeps the buffer.
    const CApiWtsMemory text(pText);
    return pText != nullptr ? std::wstring(pText) : std::wstring();
}

void TraceUserName(const SystemApi& api, DWORD sessionId)
{
    LPWSTR pUserName = nullptr;
    DWORD bytes = 0;
    if (!api.WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, WTSUserName, &pUserName,
                                         &bytes))
    {
        const DWORD error = ::GetLastError();
        Trace(L"Error", L"WTSQuerySessionInformation Error: %d", static_cast<int>(error));
        return;
    }
    const CApiWtsMemory userName(pUserName);
    Trace(L"YCommon", L"\tpUserName: %s", pUserName != nullptr ? pUserName : L"");
}

// The user of `token` (open with query access), as a SID; empty when it cannot be asked.
std::vector<BYTE> TokenUserSid(const SystemApi& api, HANDLE token)
{
    DWORD needed = 0;
    // The first call, with no buffer, only learns the size, and its failure is expected. A size
    // below TOKEN_USER means the question failed outright.
    api.GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed < sizeof(TOKEN_USER))
        return {};
    std::vector<BYTE> buffer(needed);
    if (!api.GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed))
        return {};
    // The SID lies inside buffer, so it is copied out by its own length before buffer goes away.
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid))
        return {};
    const BYTE* begin = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(begin, begin + ::GetLengthSid(sid));
}

} // namespace

DWORD ChooseInteractiveSession(const SystemApi& api, DWORD whenNone, DWORD& chosen, bool* pChosenActive)
{
    // The outputs are set first, so every return, the error one included, leaves them defined.
    chosen = whenNone;
    if (pChosenActive != nullptr)
        *pChosenActive = false;
    PWTS_SESSION_INFOW pSessions = nullptr;
    DWORD count = 0;
    // A failed enumeration counts as no sessions, not as an error, so chosen stays whenNone and
    // the result is 0.
    if (!api.WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &pSessions, &count))
    {
        pSessions = nullptr;
        count = 0;
    }
    const CApiWtsMemory sessions(pSessions);
    if (pSessions == nullptr)
        count = 0;

    for (DWORD i = 0; i < count; ++i)
    {
        // chosen is set before the state test, so when none is active the loop ends holding the
        // last id enumerated. Example: sessions 0 and 2, neither active, give 2.
        chosen = pSessions[i].SessionId;
        LPWSTR pState = nullptr;
        DWORD bytes = 0;
        if (!api.WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, chosen, WTSConnectState, &pState,
                                             &bytes))
        {
            const DWORD error = ::GetLastError();
            // A failed query whose last error reads 0 still returns nonzero, so a failure never
            // looks like success.
            return error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER;
        }
        // Every answer is a separate allocation, released whether or not it is the one.
        const CApiWtsMemory state(pState);
        // The size check keeps the read of the enum inside the returned buffer.
        if (pState != nullptr && bytes >= sizeof(WTS_CONNECTSTATE_CLASS) &&
            *reinterpret_cast<const WTS_CONNECTSTATE_CLASS*>(pState) == WTSActive)
        {
            if (pChosenActive != nullptr)
                *pChosenActive = true;
            break;
        }
    }
    return ERROR_SUCCESS;
}

bool ImpersonateCurrentUser()
{
    const CTraceScope scope(L"YCommon", L"YCommon::ImpersonateCurrentUser");
    const SystemApi& api = CurrentSystemApi();

    DWORD sessionId = kNoSession;
    if (const DWORD error = ChooseInteractiveSession(api, kNoSession, sessionId); error != ERROR_SUCCESS)
    {
        Trace(L"Error", L"WTSQuerySessionInformation Error: %d", static_cast<int>(error));
        return false;
    }
    Trace(L"YCommon", L"\tSessionID: %d", static_cast<int>(sessionId));

    CApiToken sessionToken;
    if (!api.WTSQueryUserToken(sessionId, sessionToken.Receive()))
    {
        const DWORD error = ::GetLastError();
        Trace(L"Error", L"WTSQueryUserToken Error: %d", static_cast<int>(error));
        return false;
    }
    Trace(L"YCommon", L"\tCurrentToken: %d", HandleValue(sessionToken.Get()));

    CApiToken primaryToken;
    // Only the primary duplicate is used from here on, by both ImpersonateLoggedOnUser and
    // CreateEnvironmentBlock, so the session token is released at once.
    if (!api.DuplicateTokenEx(sessionToken.Get(), kPrimaryTokenAccess, nullptr, SecurityImpersonation,
                              TokenPrimary, primaryToken.Receive()))
    {
        const DWORD error = ::GetLastError();
        Trace(L"Error", L"DuplicateTokenEx Error: %d", static_cast<int>(error));
        return false;
    }
    sessionToken.Reset();
    Trace(L"YCommon", L"\tPrimaryToken: %d", HandleValue(primaryToken.Get()));

    TraceUserName(api, sessionId);

    // From here the thread acts as the user, so each later failure must revert before returning
    // false.
    if (!api.ImpersonateLoggedOnUser(primaryToken.Get()))
    {
        const DWORD error = ::GetLastError();
        Trace(L"Error", L"ImpersonateLoggedOnUser Error: %d", static_cast<int>(error));
        return false;
    }

    // A user whose environment cannot be built cannot run anything either: give up acting
    // as that user rather than leave the thread half way.
    LPVOID pEnvironment = nullptr;
    if (!api.CreateEnvironmentBlock(&pEnvironment, primaryToken.Get(), TRUE))
    {
        const DWORD error = ::GetLastError();
        Trace(L"Error", L"CreateEnvironmentBlock Error: %d", static_cast<int>(error));
        primaryToken.Reset();
        api.RevertToSelf();
        return false;
    }
    // The block was built only as a check and is released at once.
    api.DestroyEnvironmentBlock(pEnvironment);
    return true;
}

CScopedRegKey OpenLoggedOnUserHive(REGSAM access)
{
    // Acting as the user makes RegOpenCurrentUser open that user's hive; when this fails, the
    // process account's hive is opened instead.
    const bool actingAsUser = ImpersonateCurrentUser();
    CScopedRegKey hive;
    // A failed opening leaves the caller an empty key.
    if (::RegOpenCurrentUser(access, hive.Receive()) != ERROR_SUCCESS)
        hive.Release();
    // The thread is reverted right after the opening; the opened key stays usable afterwards.
    if (actingAsUser)
        CurrentSystemApi().RevertToSelf();
    return hive;
}

std::vector<BYTE> ProcessUserSid(const SystemApi& api, HANDLE process)
{
    CApiToken token;
    if (!api.OpenProcessToken(process, TOKEN_QUERY, token.Receive()))
        return {};
    return TokenUserSid(api, token.Get());
}

std::vector<BYTE> EffectiveUserSid(const SystemApi& api)
{
    CApiToken token;
    // Opened with the process's own rights: the user acted as may not be allowed to ask.
    if (api.OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive()))
        return TokenUserSid(api, token.Get());
    // ERROR_NO_TOKEN means the thread acts as nobody else, so the process token answers. Any other
    // failure gives empty, not the process's user.
    if (::GetLastError() != ERROR_NO_TOKEN)
        return {};
    return ProcessUserSid(api, ::GetCurrentProcess());
}

std::vector<BYTE> SessionUserSid(const SystemApi& api, DWORD sessionId)
{
    const std::wstring user = SessionText(api, sessionId, WTSUserName);
    if (user.empty())
        return {};
    const std::wstring domain = SessionText(api, sessionId, WTSDomainName);
    const std::wstring account = domain.empty() ? user : domain + L"\\" + user;

    // SECURITY_MAX_SID_SIZE holds any SID, so one lookup call suffices; the vector is then cut to
    // the SID's real length.
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD sidBytes = static_cast<DWORD>(sid.size());
    wchar_t referencedDomain[kDomainNameChars] = {};
    DWORD domainChars = kDomainNameChars;
    SID_NAME_USE use = SidTypeUnknown;
    if (!api.LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidBytes, referencedDomain,
                                &domainChars, &use) ||
        !::IsValidSid(sid.data()))
        return {};
    sid.resize(::GetLengthSid(sid.data()));
    return sid;
}

std::vector<BYTE> LoggedOnUserSid(const SystemApi& api)
{
    DWORD sessionId = kNoSession;
    // A failed state query and an empty session list both give empty.
    if (ChooseInteractiveSession(api, kNoSession, sessionId) != ERROR_SUCCESS || sessionId == kNoSession)
        return {};
    return SessionUserSid(api, sessionId);
}

bool RunsAsLocalSystem(const SystemApi& api, HANDLE process, bool whenUnknown)
{
    std::vector<BYTE> sid = ProcessUserSid(api, process);
    // A token that cannot be asked yields the caller's chosen default, not false.
    if (sid.empty())
        return whenUnknown;
    return ::IsWellKnownSid(sid.data(), WinLocalSystemSid) != FALSE;
}

bool IsUserAdmin()
{
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof(sid);
    // A builtin group's SID needs no domain SID, hence the null second argument.
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize))
        return false;
    BOOL member = FALSE;
    // A null token makes CheckTokenMembership test the thread's impersonation token, else the
    // process's; a failed check reads as not a member.
    if (!CurrentSystemApi().CheckTokenMembership(nullptr, sid, &member))
        return false;
    return member != FALSE;
}

} // namespace YCommon
