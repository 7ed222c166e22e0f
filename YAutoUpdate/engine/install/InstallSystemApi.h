#pragma once
// The system calls of the install steps whose refusals cannot be produced on a test machine
// (a folder or registry key that the process may not change, a security change the file
// system rejects, a write that stops short). The install steps reach them only through the current table, so
// that a test can stand in for such a machine; everything else they call directly.
#include <windows.h>

#include <aclapi.h>

struct InstallSystemApi
{
    // Folder chains.
    int(WINAPI* SHCreateDirectoryExW)(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* attributes);
    // Moves by name: the old file aside, back again, and the deletion at the next restart.
    BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
    // Renames through a handle: the new file over the destination, plain or in one step over a
    // file in use (FileRenameInfoEx).
    BOOL(WINAPI* SetFileInformationByHandle)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
    // Reads and writes of the copies: the new file beside the destination, and in place.
    BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    // The access reset of a file put in place.
    DWORD(WINAPI* SetNamedSecurityInfoW)
    (LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
     PACL sacl);
    // Registry writes of the registry list and the font table.
    LSTATUS(WINAPI* RegSetKeyValueW)
    (HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD size);
    LSTATUS(WINAPI* RegOpenKeyExW)(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
};

// The table of the real system functions.
const InstallSystemApi& RealInstallSystemApi() noexcept;

// The table in force: the real one unless a CInstallSystemApiOverride is alive.
const InstallSystemApi& CurrentInstallSystemApi() noexcept;

// Puts `api` in force for its lifetime and restores the previous table afterwards. Meant for
// tests; `api` must outlive the override. Overrides nest in stack order.
class CInstallSystemApiOverride
{
public:
    explicit CInstallSystemApiOverride(const InstallSystemApi& api) noexcept;
    ~CInstallSystemApiOverride();
    CInstallSystemApiOverride(const CInstallSystemApiOverride&) = delete;
    CInstallSystemApiOverride& operator=(const CInstallSystemApiOverride&) = delete;

private:
    const InstallSystemApi* m_pPrevious;
};
