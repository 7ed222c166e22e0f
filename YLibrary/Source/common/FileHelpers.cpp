/*
 * Answers existence, size and time queries with one FindFirstFileW lookup each, reading the
 * returned find data and closing the search at once. MakeDirectories walks a path one component at
 * a time and creates each missing folder.
 */
#include "FileHelpers.h"

#include "ScopedHandle.h"
#include "TextHelpers.h"

namespace YCommon
{
namespace
{

bool FindEntry(const CString& path, WIN32_FIND_DATAW& data)
{
    // The scoped handle closes the search on return; only the filled find data is used afterwards.
    const CScopedFindHandle find(::FindFirstFileW(path, &data));
    return find.IsValid();
}

std::uint64_t Join(DWORD high, DWORD low)
{
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace

void MakeDirectories(const CString& path)
{
    CString remainder = path;
    // The first component is only a prefix and is never created, so for "C:\a" only "C:\a" is
    // checked.
    CString prefix = SplitString(remainder, L"\\");
    while (!remainder.IsEmpty())
    {
        prefix += L'\\';
        prefix += SplitString(remainder, L"\\");
        if (!IsFileExist(prefix))
            ::CreateDirectoryW(prefix, nullptr);
    }
}

bool IsFileExist(const CString& path)
{
    WIN32_FIND_DATAW data{};
    return FindEntry(path, data);
}

std::int64_t GetFileSizeByPath(const CString& path)
{
    WIN32_FIND_DATAW data{};
    if (!FindEntry(path, data))
        return -1;
    return static_cast<std::int64_t>(Join(data.nFileSizeHigh, data.nFileSizeLow));
}

std::uint64_t GetFileTimeByPath(const CString& path, int type)
{
    WIN32_FIND_DATAW data{};
    if (!FindEntry(path, data))
        return 0;
    switch (type)
    {
    case FILE_TIME_CREATION:
        return Join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    case FILE_TIME_LAST_ACCESS:
        return Join(data.ftLastAccessTime.dwHighDateTime, data.ftLastAccessTime.dwLowDateTime);
    case FILE_TIME_LAST_WRITE:
        return Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    default:
        return 0;
    }
}

} // namespace YCommon
