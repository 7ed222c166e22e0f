#include "DuplicateDestinations.h"

#include "PathHelpers.h"
#include "PathMacros.h"

#include <windows.h>

#include <set>

namespace
{

// The destination as the file system resolves it: "." and ".." segments gone and "/" read as
// "\". Letter case stays; the comparison below ignores it.
std::wstring ResolvedDestination(const std::wstring& path)
{
    const CString expanded = ExpandPathMacros(path);
    const std::wstring full = YCommon::GetFullPath(expanded);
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
