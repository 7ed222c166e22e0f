#pragma once
// The system calls through which a held folder opens, creates, renames and deletes its entries
// (SafeFolderFiles.h), where the answer depends on the machine rather than on the caller: an open
// refused for reasons a test machine cannot produce (no right, a lock), and whether deletion with
// POSIX semantics is offered. The held folders reach them only through the current table, so that
// a test can stand in for such a machine.
#include <windows.h>

#include <winternl.h>

namespace YCommon
{

struct SafeFolderApi
{
    // Opens of existing entries by their path.
    HANDLE(WINAPI* CreateFileW)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
     HANDLE model);
    // Opens and creations relative to a held folder's handle (NtCreateFile).
    LONG(NTAPI* NtCreateFile)
    (PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
     PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
     PVOID extendedAttributes, ULONG extendedAttributesLength);
    // Renames relative to a held folder's handle, and deletions through an entry's handle
    // (NtSetInformationFile).
    LONG(NTAPI* NtSetInformationFile)
    (HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length, ULONG informationClass);
};

// The table of the real system functions. Where ntdll lacks an entry point, its stand-in fails with
// STATUS_PROCEDURE_NOT_FOUND.
const SafeFolderApi& RealSafeFolderApi() noexcept;

// The table in force: the real one unless a CSafeFolderApiOverride is alive.
const SafeFolderApi& CurrentSafeFolderApi() noexcept;

// The system error code of an NT status, as the Win32 calls would set it.
DWORD ErrorOfNtStatus(LONG status) noexcept;

// Puts `api` in force for its lifetime and restores the previous table afterwards. Meant for
// tests; `api` must outlive the override. Overrides nest in stack order.
class CSafeFolderApiOverride
{
public:
    explicit CSafeFolderApiOverride(const SafeFolderApi& api) noexcept;
    ~CSafeFolderApiOverride();
    CSafeFolderApiOverride(const CSafeFolderApiOverride&) = delete;
    CSafeFolderApiOverride& operator=(const CSafeFolderApiOverride&) = delete;

private:
    const SafeFolderApi* m_pPrevious;
};

} // namespace YCommon
