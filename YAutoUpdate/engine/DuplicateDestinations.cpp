#include "DuplicateDestinations.h"

#include "LongPaths.h"
#include "PathMacros.h"

#include <windows.h>

#include <set>

namespace
{

// The destination as the file system resolves it: "." and ".." segments gone, "/" read as "\",
// and the short names of the folders that exist expanded. Letter case stays; the comparison
// below ignores it.
std::wstring ResolvedDestination(const std::wstring& path)
{
    const CString expanded = ExpandPathMacros(path);
    const std::wstring full = YCommon::GetLongFullPath(expanded);
    return full.empty() ? std::wstring(expanded.GetString()) : full;
}

// File names compare as the file system compares them: ordinal, letter case folded.
struct NameLess
{
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A colon anywhere after the drive ("C:") separates a file's name from a stream's.
bool NamesStream(const std::wstring& path)
{
    size_t start = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    if (path.size() >= start + 2 && IsDriveLetter(path[start]) && path[start + 1] == L':')
        start += 2;
    return path.find(L':', start) != std::wstring::npos;
}

} // namespace

std::wstring FindDuplicateDestination(const kovex::FileInfo& fileInfo)
{
    if (!fileInfo.duplicate_files.empty())
        return fileInfo.duplicate_files.front();
    std::set<std::wstring, NameLess> destinations;
    for (const auto& [path, entry] : fileInfo.filelist)
    {
        (void)entry;
        if (!destinations.insert(ResolvedDestination(path)).second)
            return path;
    }
    return std::wstring();
}

std::wstring FindStreamDestination(const kovex::FileInfo& fileInfo)
{
    for (const auto& [path, entry] : fileInfo.filelist)
    {
        (void)entry;
        if (NamesStream(std::wstring(ExpandPathMacros(path).GetString())))
            return path;
    }
    return std::wstring();
}
