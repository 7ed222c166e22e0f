#pragma once
// The native (ntdll) entry points and records that process inspection reads. They are looked
// up at run time from the ntdll that every process already has loaded, and the lookup is a
// seam: a test hands in its own GetModuleHandleW/GetProcAddress pair to stand for a system
// that lacks an entry point, or its own NtQueryObject to stand for a query that blocks.
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace YCommon
{

using NtQuerySystemInformationFunction = LONG(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG length,
                                                      PULONG returnLength);
using NtDuplicateObjectFunction = LONG(NTAPI*)(HANDLE sourceProcess, HANDLE sourceHandle,
                                               HANDLE targetProcess, PHANDLE targetHandle, ACCESS_MASK access,
                                               ULONG attributes, ULONG options);
using NtQueryObjectFunction = LONG(NTAPI*)(HANDLE handle, ULONG infoClass, PVOID buffer, ULONG length,
                                           PULONG returnLength);

// The ntdll entry points of one inspection. All three are required.
struct NtQueryFunctions
{
    HMODULE hNtdll = nullptr;
    NtQuerySystemInformationFunction NtQuerySystemInformation = nullptr;
    NtDuplicateObjectFunction NtDuplicateObject = nullptr;
    NtQueryObjectFunction NtQueryObject = nullptr;
};

using NtCreateFileFunction = LONG(NTAPI*)(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                          PIO_STATUS_BLOCK status, PLARGE_INTEGER allocationSize,
                                          ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                                          PVOID extendedAttributes, ULONG extendedAttributesLength);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(LONG status);
using NtSetInformationFileFunction = LONG(NTAPI*)(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                                  ULONG length, ULONG informationClass);

// The ntdll entry points that open, create and rename files relative to a folder handle.
struct NtFileFunctions
{
    NtCreateFileFunction NtCreateFile = nullptr;
    RtlNtStatusToDosErrorFunction RtlNtStatusToDosError = nullptr;
    NtSetInformationFileFunction NtSetInformationFile = nullptr;
};

// How the entry points are found.
struct NtApiLoader
{
    HMODULE(WINAPI* GetModuleHandleW)(LPCWSTR name);
    FARPROC(WINAPI* GetProcAddress)(HMODULE module, LPCSTR name);
};

// The system's own GetModuleHandleW and GetProcAddress.
const NtApiLoader& RealNtApiLoader() noexcept;

// Takes the already loaded "ntdll.dll" (it is not loaded here) and looks up
// NtQuerySystemInformation, NtDuplicateObject and NtQueryObject, in this order. Throws
// std::runtime_error naming the first step that failed.
NtQueryFunctions LoadNtQueryFunctions(const NtApiLoader& loader = RealNtApiLoader());

// Takes the already loaded "ntdll.dll" and looks up NtCreateFile, RtlNtStatusToDosError and
// NtSetInformationFile, in this order. Throws std::runtime_error naming the first step that failed.
NtFileFunctions LoadNtFileFunctions(const NtApiLoader& loader = RealNtApiLoader());

// NtCreateFile's dispositions and options, and the object attribute used with it.
constexpr ULONG NT_FILE_OPEN = 1;
constexpr ULONG NT_FILE_CREATE = 2;
constexpr ULONG NT_FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG NT_FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG NT_FILE_NON_DIRECTORY_FILE = 0x00000040;
constexpr ULONG NT_FILE_DELETE_ON_CLOSE = 0x00001000;
constexpr ULONG NT_FILE_OPEN_FOR_BACKUP_INTENT = 0x00004000;
constexpr ULONG NT_FILE_OPEN_REPARSE_POINT = 0x00200000;
constexpr ULONG NT_OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr LONG NT_STATUS_OBJECT_NAME_COLLISION = static_cast<LONG>(0xC0000035);
// NtSetInformationFile's class of a rename (FILE_RENAME_INFORMATION, laid out as FILE_RENAME_INFO).
constexpr ULONG NT_FILE_RENAME_INFORMATION_CLASS = 10;
// NtSetInformationFile's class of a deletion with flags (FILE_DISPOSITION_INFORMATION_EX, one ULONG),
// and its flags: delete; free the name at once (POSIX semantics); delete a read-only file too.
constexpr ULONG NT_FILE_DISPOSITION_INFORMATION_EX_CLASS = 64;
constexpr ULONG NT_FILE_DISPOSITION_DELETE = 0x00000001;
constexpr ULONG NT_FILE_DISPOSITION_POSIX_SEMANTICS = 0x00000002;
constexpr ULONG NT_FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE = 0x00000010;

// NTSTATUS values and information classes used here. The SDK spreads them over headers that
// MinGW and the Windows SDK do not agree on, so they are spelled out once.
constexpr LONG NT_STATUS_SUCCESS = 0;
constexpr LONG NT_STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

// Success, informational and warning statuses are all below 0xC0000000.
constexpr bool NtStatusIsError(LONG status) noexcept
{
    return static_cast<ULONG>(status) >= 0xC0000000u;
}

constexpr ULONG SYSTEM_PROCESS_INFORMATION_CLASS = 5;
// The extended handle table: full-width process ids and handle values (the older class 16
// cuts both to 16 bits).
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS = 64;

constexpr ULONG OBJECT_NAME_INFORMATION_CLASS = 1;
constexpr ULONG OBJECT_TYPE_INFORMATION_CLASS = 2;

// One entry of the extended handle table. Declared here: not every SDK has it.
struct SystemHandleTableEntryEx
{
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    USHORT CreatorBackTraceIndex;
    USHORT ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
};

// The extended handle table: a count, a reserved word, then the entries.
struct SystemHandleInformationEx
{
    ULONG_PTR NumberOfHandles;
    ULONG_PTR Reserved;
    SystemHandleTableEntryEx Handles[1];
};

constexpr size_t SYSTEM_HANDLE_TABLE_HEADER_SIZE = offsetof(SystemHandleInformationEx, Handles);

// The text of a counted string that the system wrote into `buffer`. Taken only when it lies
// wholly inside the buffer (a truncated or damaged answer gives empty text).
std::wstring ReadCountedString(const UNICODE_STRING& text, const BYTE* buffer, size_t bufferSize);

} // namespace YCommon
