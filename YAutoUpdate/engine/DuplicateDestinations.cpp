#include "DuplicateDestinations.h"

#include "LongPaths.h"
#include "PathHelpers.h"
#include "PathMacros.h"

#include <windows.h>

#include <set>
#include <unordered_map>

namespace
{

// The destination as the file system resolves it: "." and ".." segments gone, "/" read as "\",
// the trailing spaces and periods of the last name trimmed, and the short names of the folders
// that exist expanded. Letter case stays; the comparison below ignores it.
//
// A manifest names many files in few folders, and looking a path up costs a directory search per
// level (about a quarter of a millisecond each under Wine, a second for a few hundred records),
// so each folder is looked up once. The file's own name is looked up only when it may be a short
// name. A folder is taken as it reads inside the full path, with its separator and not formed
// anew: Win32 trims trailing spaces and periods from a path's last name only, so "dir \a.dll"
// lies in "dir ", a folder beside "dir".
class DestinationResolver
{
public:
    std::wstring Resolve(const std::wstring& path)
    {
        const CString expanded = ExpandPathMacros(path);
        const std::wstring full = YCommon::GetFullPath(expanded);
        if (full.empty())
            return std::wstring(expanded.GetString());
        // "X:\folder\name" only; a root's own files, UNC and literal paths take the whole look-up.
        const size_t separator = full.find_last_of(L'\\');
        const bool inFolder = full.size() > 3 && full[1] == L':' && full[2] == L'\\' &&
                              separator != std::wstring::npos && separator > 2 && separator + 1 < full.size();
        if (!inFolder || YCommon::MayHoldShortName(full.substr(separator)))
            return YCommon::GetLongFormOfFullPath(full);
        const auto [folder, added] = m_folders.try_emplace(full.substr(0, separator + 1));
        if (added)
            folder->second = YCommon::GetLongFormOfFullPath(folder->first);
        return folder->second + full.substr(separator + 1);
    }

private:
    std::unordered_map<std::wstring, std::wstring> m_folders; // full folder with its "\" -> its resolved form
};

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
    DestinationResolver resolver;
    for (const auto& [path, entry] : fileInfo.filelist)
    {
        (void)entry;
        if (!destinations.insert(resolver.Resolve(path)).second)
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
