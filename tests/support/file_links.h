#pragma once
// Links that a user could plant: a symbolic link from `link` to `target`. Under Wine, where
// the system's own link calls create nothing, a Unix symbolic link made with the host's "ln"
// (Wine starts Unix programs) acts as the link. Both paths are Windows paths.
#include <windows.h>

#include <string>
#include <vector>

namespace test_support
{

// The host path of a Windows path under Wine; empty elsewhere.
inline std::string WineUnixPath(const std::wstring& path)
{
    using Function = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto toUnix = reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return std::string();
    char* unixPath = toUnix(path.c_str());
    if (unixPath == nullptr)
        return std::string();
    std::string result = unixPath;
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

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

// Starts a host program under Wine with `arguments` (ASCII) and waits, bounded, until `done`
// holds: Wine hands back no process handle to wait on for a host program.
template <typename Condition>
bool RunHostProgram(const wchar_t* program, const std::string& arguments, Condition done)
{
    for (const char c : arguments)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    std::vector<wchar_t> writable(arguments.begin(), arguments.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return false;
    if (started.hThread != nullptr)
        ::CloseHandle(started.hThread);
    if (started.hProcess != nullptr)
        ::CloseHandle(started.hProcess);
    for (int i = 0; i < 200 && !done(); ++i)
        ::Sleep(25);
    return done();
}

// True when the link was made.
inline bool MakeSymbolicLink(const std::wstring& link, const std::wstring& target, bool isFolder)
{
    const std::string unixLink = WineUnixPath(link);
    const std::string unixTarget = WineUnixPath(target);
    if (unixLink.empty() || unixTarget.empty())
    {
        return ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                     (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                         0x2 /* unprivileged */) &&
               ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    return RunHostProgram(L"Z:\\bin\\ln", "\"/bin/ln\" -s \"" + unixTarget + "\" \"" + unixLink + "\"",
                          [&] { return EntryListed(link); });
}

// Removes the link itself (the system's delete calls under Wine act on what it leads to).
inline bool RemoveSymbolicLink(const std::wstring& link)
{
    const std::string unixLink = WineUnixPath(link);
    if (unixLink.empty())
    {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(link.c_str())
                                                            : ::DeleteFileW(link.c_str());
    }
    return RunHostProgram(L"Z:\\bin\\rm", "\"/bin/rm\" -f \"" + unixLink + "\"",
                          [&] { return !EntryListed(link); });
}

} // namespace test_support
