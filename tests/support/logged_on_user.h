/*
 * Makes the WTS session calls and account-name lookup report one made-up logged-on user while the
 * object lives. The constructor fills a static User (name and SID bytes), builds a copy of the
 * real SystemApi with four entries replaced by static callbacks, and hands it to m_override. The
 * callbacks are plain function pointers with no object, so they read that shared User, which is
 * why only one instance may exist at a time. The destructor clears the User.
 */
#pragma once
// Another account logged on in the machine's one session, as the SystemApi table tells those who
// ask who is logged on (Wine lists no sessions at all): the session's user name and that name's
// SID. Every other call, the session's token among them, stays the real one. One at a time.
#include "SystemApi.h"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

namespace test_support
{

class LoggedOnUser
{
public:
    // `sid` in text form.
    LoggedOnUser(const std::wstring& name, const std::wstring& sid) : m_api(Api()), m_override(m_api)
    {
        State().name = name;
        PSID bytes = nullptr;
        // A SID string that does not parse leaves the bytes empty, so Valid() is false while the
        // name is still set.
        if (::ConvertStringSidToSidW(sid.c_str(), &bytes))
        {
            const BYTE* begin = static_cast<const BYTE*>(bytes);
            State().sid.assign(begin, begin + ::GetLengthSid(bytes));
            ::LocalFree(bytes);
        }
    }
    // With the name cleared, LookupAccount no longer matches it and passes lookups to the real
    // call.
    ~LoggedOnUser() { State() = {}; }
    LoggedOnUser(const LoggedOnUser&) = delete;
    LoggedOnUser& operator=(const LoggedOnUser&) = delete;

    bool Valid() const { return !State().sid.empty(); }

private:
    static constexpr DWORD SESSION = 7;

    struct User
    {
        std::wstring name;
        std::vector<BYTE> sid;
    };
    static User& State()
    {
        static User s_user;
        return s_user;
    }

    // Every answer is memory of its own, as the terminal services hand it out.
    static void* Copy(const void* bytes, std::size_t size)
    {
        void* memory = ::LocalAlloc(LMEM_FIXED, size);
        if (memory != nullptr)
            std::memcpy(memory, bytes, size);
        return memory;
    }

    static BOOL WINAPI EnumerateSessions(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* sessions, DWORD* count)
    {
        // The array is static because Copy duplicates only the struct, and the copied station
        // pointer must stay valid after this returns.
        static wchar_t station[] = L"Console";
        const WTS_SESSION_INFOW session{SESSION, station, WTSActive};
        *sessions = static_cast<PWTS_SESSION_INFOW>(Copy(&session, sizeof(session)));
        *count = 1;
        return TRUE;
    }

    static BOOL WINAPI QuerySession(HANDLE, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                    DWORD* bytes)
    {
        static const WTS_CONNECTSTATE_CLASS active = WTSActive;
        const std::wstring& name = State().name;
        const void* answer = nullptr;
        // Only session 7 answers, and only for connect state, user name and domain; anything else
        // fails with ERROR_INVALID_PARAMETER.
        if (sessionId == SESSION && infoClass == WTSConnectState)
        {
            answer = &active;
            *bytes = sizeof(active);
        }
        else if (sessionId == SESSION && (infoClass == WTSUserName || infoClass == WTSDomainName))
        {
            // No domain: the name alone is the account.
            answer = infoClass == WTSUserName ? name.c_str() : L"";
            *bytes = static_cast<DWORD>(((infoClass == WTSUserName ? name.size() : 0) + 1) * sizeof(wchar_t));
        }
        else
        {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *buffer = static_cast<LPWSTR>(Copy(answer, *bytes));
        return TRUE;
    }

    static void WINAPI FreeMemory(PVOID memory) { ::LocalFree(memory); }

    static BOOL WINAPI LookupAccount(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidBytes, LPWSTR domain,
                                     LPDWORD domainChars, PSID_NAME_USE use)
    {
        const User& user = State();
        // Only a local lookup of exactly the stored name, compared case-sensitively, is answered
        // here.
        if (system != nullptr || account == nullptr || user.name != account)
            return YCommon::RealSystemApi().LookupAccountNameW(system, account, sid, sidBytes, domain, domainChars,
                                                               use);
        // Callers first probe with small buffers to learn the sizes; for example,
        // S-1-5-21-1-2-3-1001 has five sub-authorities, giving 8 + 5×4 = 28 bytes.
        if (*sidBytes < user.sid.size() || *domainChars < 1)
        {
            *sidBytes = static_cast<DWORD>(user.sid.size());
            *domainChars = 1;
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(sid, user.sid.data(), user.sid.size());
        *sidBytes = static_cast<DWORD>(user.sid.size());
        // An empty domain is written, and on success its length is reported as 0 characters, not
        // counting the terminator.
        domain[0] = L'\0';
        *domainChars = 0;
        *use = SidTypeUser;
        return TRUE;
    }

    static YCommon::SystemApi Api()
    {
        YCommon::SystemApi api = YCommon::RealSystemApi();
        api.WTSEnumerateSessionsW = &EnumerateSessions;
        api.WTSQuerySessionInformationW = &QuerySession;
        api.WTSFreeMemory = &FreeMemory;
        api.LookupAccountNameW = &LookupAccount;
        return api;
    }

    // This member must stay declared before m_override, because members are built in declaration
    // order and m_override is constructed from m_api.
    const YCommon::SystemApi m_api;
    YCommon::CSystemApiOverride m_override;
};

} // namespace test_support
