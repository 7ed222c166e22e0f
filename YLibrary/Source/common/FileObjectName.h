#pragma once
// The NT object name of a file ("\Device\HarddiskVolume3\Users\..." on Windows): one spelling
// per file, whatever path, case, short name or link led to it.
#include "NtApi.h"

#include <atlstr.h>

#include <string>

namespace YCommon
{

// Opens `path` without access rights (folders too) and asks NtQueryObject for its name.
// Returns empty text when the path cannot be opened, is not a disk file or the query fails.
std::wstring GetFileObjectName(const NtQueryFunctions& functions, const CString& path);

// The same with the system's own ntdll; empty text when NtQueryObject cannot be found.
std::wstring GetFileObjectName(const CString& path);

// The name of an open disk-file handle, queried into `buffer` (its whole size is offered to
// the system). Empty text for another file type or a failed query.
std::wstring QueryDiskFileName(const NtQueryFunctions& functions, HANDLE file, BYTE* buffer,
                               ULONG bufferSize);

} // namespace YCommon
