#pragma once
// Links that a user could plant: a symbolic link from `link` to `target`. Under Wine, where
// the system's own link calls create nothing, a Unix symbolic link made with the host's "ln"
// (Wine starts Unix programs) acts as the link. Both paths are Windows paths.
#include "linux_process.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "wine_paths.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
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

// The names in `folder` ("." and ".." left out), sorted: what a test compares to show that nothing
// was made, or removed, where a planted link leads.
inline std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a host program under Wine to its end (bounded); true when it ended with 0.
inline bool RunHostProgram(const std::vector<std::wstring>& command)
{
    static constexpr DWORD LIMIT_MS = 30000;
    const ScratchFolder status(L"host-program");
    return RunLinuxProgram(command, status.Path(), LIMIT_MS) == 0;
}

// The volume and index of the file object behind the name: the same for two names of one file.
inline std::pair<DWORD, ULONGLONG> FileObjectOf(const std::wstring& path)
{
    const UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (file.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.get(), &information))
        return {0, 0};
    return {information.dwVolumeSerialNumber,
            (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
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

// Removes each entry itself: a link as a link (the system's delete calls under Wine act on what it
// leads to), a folder with what is in it. True when none of them is listed any more.
inline bool RemoveEntries(const std::vector<std::wstring>& paths)
{
    if (UnderWine() && !paths.empty())
    {
        std::vector<std::wstring> command = {L"/bin/rm", L"-rf", L"--"};
        for (const std::wstring& path : paths)
        {
            // "link/" would name what the link leads to.
            std::wstring unixPath = UnixPathOf(path);
            while (unixPath.size() > 1 && unixPath.back() == L'/')
                unixPath.pop_back();
            command.push_back(unixPath);
        }
        RunHostProgram(command);
    }
    else
    {
        for (const std::wstring& path : paths)
        {
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                ::DeleteFileW(path.c_str());
            else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                ::RemoveDirectoryW(path.c_str());
            else
                RemoveTree(path);
        }
    }
    return std::none_of(paths.begin(), paths.end(),
                        [](const std::wstring& path) { return EntryListed(path); });
}

// Removes the link itself.
inline bool RemoveSymbolicLink(const std::wstring& link)
{
    return RemoveEntries({link});
}

// A link planted for one test and removed again when it goes: declare it after the folder that
// holds it, since removing that folder's tree would otherwise reach through the link.
class PlantedLink
{
public:
    PlantedLink(std::wstring link, const std::wstring& target, bool isFolder)
        : m_link(std::move(link)), m_made(MakeSymbolicLink(m_link, target, isFolder))
    {
    }
    ~PlantedLink()
    {
        if (m_made)
            RemoveSymbolicLink(m_link);
    }
    PlantedLink(const PlantedLink&) = delete;
    PlantedLink& operator=(const PlantedLink&) = delete;

    bool Made() const { return m_made; }
    const std::wstring& Path() const { return m_link; }

private:
    std::wstring m_link;
    bool m_made;
};

} // namespace test_support
