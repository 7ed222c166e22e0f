#pragma once
// Folder chains and the existence, size and times of files. Paths are used as given: a path
// with "*" or "?" is looked up as a pattern and reports on its first match.
#include <atlstr.h>

#include <cstdint>

namespace YCommon
{

// Creates each missing folder of the chain below its first component ("C:\a\b" creates
// "C:\a", then "C:\a\b"). Failures are ignored: the caller finds out when it uses the path.
void MakeDirectories(const CString& path);

// Whether a file or folder of that name exists. A drive root ("C:\") gives false.
bool IsFileExist(const CString& path);

// Size in bytes (full 64 bits). Returns -1 when nothing is found.
std::int64_t GetFileSizeByPath(const CString& path);

// Kinds of time for GetFileTimeByPath.
enum : int
{
    FILE_TIME_CREATION = 0,
    FILE_TIME_LAST_ACCESS = 1,
    FILE_TIME_LAST_WRITE = 2,
};

// The chosen FILETIME as one 64-bit number. Returns 0 when nothing is found or `type` is
// not one of the kinds above.
std::uint64_t GetFileTimeByPath(const CString& path, int type);

} // namespace YCommon
