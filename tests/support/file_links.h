#pragma once
// Links that a user could plant: a symbolic link from `link` to `target`. Under Wine, where
// the system's own link calls create nothing, a Unix symbolic link made with the host's "ln"
// (Wine starts Unix programs) acts as the link. Both paths are Windows paths.
#include "linux_process.h"
#include "scratch_folder.h"
#include "wine_paths.h"

#include <windows.h>

#include <string>
#include <vector>

namespace test_support
{

// Whether a directory entry of that name exists, a dangling link included.
inline bool EntryListed(const std::wstring& path)
{
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return true;
}

// Runs a host program under Wine to its end (bounded); true when it ended with 0.
inline bool RunHostProgram(const std::vector<std::wstring>& command)
{
    static constexpr DWORD LIMIT_MS = 30000;
    const ScratchFolder status(L"host-program");
    return RunLinuxProgram(command, status.Path(), LIMIT_MS) == 0;
}

// True when the link was made.
inline bool MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool isFolder)
{
    if (!UnderWine())
    {
        return ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                     (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                         0x2 /* unprivileged */) &&
               ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    return RunHostProgram({L"/bin/ln", L"-s", UnixPathOf(target), UnixPathOf(link)}) && EntryListed(link);
}

// Removes the link itself (the system's delete calls under Wine act on what it leads to).
inline bool RemoveSymbolicLink(const std::wstring& link)
{
    if (!UnderWine())
    {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(link.c_str())
                                                            : ::DeleteFileW(link.c_str());
    }
    return RunHostProgram({L"/bin/rm", L"-f", UnixPathOf(link)}) && !EntryListed(link);
}

} // namespace test_support
