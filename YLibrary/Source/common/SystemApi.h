#pragma once
// The operating-system calls whose answers depend on the machine rather than on the caller:
// terminal sessions, user tokens and accounts, the Windows version, the service manager and the start of
// a process as some user. The helpers
// of this library reach them only through the current table, so that a test can stand in
// for a machine with several sessions, another Windows release or a refused privilege.
#include <windows.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include "ScopedHandle.h"

namespace YCommon
{

// NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW*), looked up in ntdll at run time.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

struct SystemApi
{
    // Terminal services.
    BOOL(WINAPI* WTSEnumerateSessionsW)
    (HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions, DWORD* count);
    BOOL(WINAPI* WTSQuerySessionInformationW)
    (HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer, DWORD* bytes);
    void(WINAPI* WTSFreeMemory)(PVOID memory);
    BOOL(WINAPI* WTSQueryUserToken)(ULONG sessionId, PHANDLE token);

    // Tokens and the calling thread's identity.
    BOOL(WINAPI* DuplicateTokenEx)
    (HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes, SECURITY_IMPERSONATION_LEVEL level,
     TOKEN_TYPE type, PHANDLE duplicate);
    BOOL(WINAPI* ImpersonateLoggedOnUser)(HANDLE token);
    BOOL(WINAPI* RevertToSelf)();
    BOOL(WINAPI* CreateEnvironmentBlock)(LPVOID* environment, HANDLE token, BOOL inherit);
    BOOL(WINAPI* DestroyEnvironmentBlock)(LPVOID environment);
    BOOL(WINAPI* CheckTokenMembership)(HANDLE token, PSID sid, PBOOL isMember);
    BOOL(WINAPI* CloseHandle)(HANDLE handle);

    // Windows version: ntdll's RtlGetVersion is looked up through these three.
    HMODULE(WINAPI* LoadLibraryW)(LPCWSTR name);
    FARPROC(WINAPI* GetProcAddress)(HMODULE module, LPCSTR name);
    BOOL(WINAPI* FreeLibrary)(HMODULE module);
    void(WINAPI* GetNativeSystemInfo)(LPSYSTEM_INFO info);
    int(WINAPI* GetSystemMetrics)(int index);

    // Service control manager.
    SC_HANDLE(WINAPI* OpenSCManagerW)(LPCWSTR machine, LPCWSTR database, DWORD access);
    SC_HANDLE(WINAPI* OpenServiceW)(SC_HANDLE manager, LPCWSTR name, DWORD access);
    BOOL(WINAPI* QueryServiceStatusEx)
    (SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed);
    BOOL(WINAPI* CloseServiceHandle)(SC_HANDLE handle);

    // Starting a process with a given token, with the caller's own, or through the shell.
    BOOL(WINAPI* CreateProcessAsUserW)
    (HANDLE token, LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
     LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION started);
    BOOL(WINAPI* CreateProcessW)
    (LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
     LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION started);
    BOOL(WINAPI* CreateProcessWithTokenW)
    (HANDLE token, DWORD logonFlags, LPCWSTR application, LPWSTR commandLine, DWORD flags, LPVOID environment,
     LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION started);
    BOOL(WINAPI* ShellExecuteExW)(SHELLEXECUTEINFOW* info);

    // The desktop shell's process and the tokens of processes.
    HWND(WINAPI* GetShellWindow)();
    DWORD(WINAPI* GetWindowThreadProcessId)(HWND window, LPDWORD processId);
    HANDLE(WINAPI* OpenProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* OpenProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* GetTokenInformation)
    (HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID information, DWORD size, PDWORD needed);

    // The session a process runs in, and a message box shown in another session.
    BOOL(WINAPI* ProcessIdToSessionId)(DWORD processId, DWORD* sessionId);
    BOOL(WINAPI* WTSSendMessageW)
    (HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleBytes, LPWSTR message, DWORD messageBytes,
     DWORD style, DWORD timeoutSeconds, DWORD* response, BOOL wait);

    // The SID of an account name ("domain\\user").
    BOOL(WINAPI* LookupAccountNameW)
    (LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidBytes, LPWSTR domain, LPDWORD domainChars,
     PSID_NAME_USE use);

    // The token a thread acts with, when it acts as someone else.
    BOOL(WINAPI* OpenThreadToken)(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);

    // Environment strings expanded with a user's environment, or with the system's own (a null
    // token), which no process's environment changes.
    BOOL(WINAPI* ExpandEnvironmentStringsForUserW)(HANDLE token, LPCWSTR source, LPWSTR expanded, DWORD size);
};

// The table of the real system functions.
const SystemApi& RealSystemApi() noexcept;

// The table in force: the real one unless a CSystemApiOverride is alive.
const SystemApi& CurrentSystemApi() noexcept;

// Changes whenever the table in force is replaced, so that a value cached from the old
// table (the OS version) is not taken for an answer of the new one.
unsigned SystemApiGeneration() noexcept;

// Puts `api` in force for its lifetime and restores the previous table afterwards. Meant for
// tests; `api` must outlive the override. Overrides nest in stack order.
class CSystemApiOverride
{
public:
    explicit CSystemApiOverride(const SystemApi& api) noexcept;
    ~CSystemApiOverride();
    CSystemApiOverride(const CSystemApiOverride&) = delete;
    CSystemApiOverride& operator=(const CSystemApiOverride&) = delete;

private:
    const SystemApi* m_pPrevious;
};

// Handles obtained through the table are released through it as well.
struct ApiKernelHandleTraits
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { CurrentSystemApi().CloseHandle(handle); }
};

struct ApiServiceHandleTraits
{
    using Type = SC_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type handle) noexcept { CurrentSystemApi().CloseServiceHandle(handle); }
};

struct ApiLibraryTraits
{
    using Type = HMODULE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type module) noexcept { CurrentSystemApi().FreeLibrary(module); }
};

// Memory that the terminal-services calls allocate.
struct ApiWtsMemoryTraits
{
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type memory) noexcept { CurrentSystemApi().WTSFreeMemory(memory); }
};

using CApiToken = CScopedHandle<ApiKernelHandleTraits>;
using CApiServiceHandle = CScopedHandle<ApiServiceHandleTraits>;
using CApiLibrary = CScopedHandle<ApiLibraryTraits>;
using CApiWtsMemory = CScopedHandle<ApiWtsMemoryTraits>;

} // namespace YCommon
