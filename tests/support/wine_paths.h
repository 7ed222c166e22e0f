#pragma once
// Paths between the Windows side of a test and the Linux programs beside it (test peers in
// Python, the per-run certificates in the build folder). Under Wine the translation is Wine's
// own; elsewhere a Unix path is taken to be on drive Z: (Wine's default mapping of "/").
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace test_support
{

namespace wine_paths_detail
{
using UnixNameOf = char*(__cdecl*)(const wchar_t*);
using DosNameOf = wchar_t*(__cdecl*)(const char*);

// Wine's own export of kernel32, null elsewhere.
template <typename Function> Function WineExport(const char* name)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

inline std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

inline std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
} // namespace wine_paths_detail

// True when running under Wine.
inline bool UnderWine()
{
    return wine_paths_detail::WineExport<wine_paths_detail::UnixNameOf>("wine_get_unix_file_name") != nullptr;
}

// True for a path in Unix form ("/work/...").
inline bool IsUnixPath(const std::wstring& path)
{
    return !path.empty() && path[0] == L'/';
}

// The Windows form of a Unix path ("/a/b" -> "Z:\a\b"); a Windows path comes back unchanged.
inline std::wstring WindowsPathOf(const std::wstring& path)
{
    if (!IsUnixPath(path))
        return path;
    using namespace wine_paths_detail;
    if (const auto dosNameOf = WineExport<DosNameOf>("wine_get_dos_file_name"))
    {
        if (wchar_t* dos = dosNameOf(ToUtf8(path).c_str()))
        {
            std::wstring result = dos;
            ::HeapFree(::GetProcessHeap(), 0, dos);
            return result;
        }
    }
    std::wstring result = L"Z:" + path;
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

// The Unix form of a Windows path (what a Linux program started from the test must be given);
// a Unix path comes back unchanged.
inline std::wstring UnixPathOf(const std::wstring& path)
{
    if (IsUnixPath(path))
        return path;
    using namespace wine_paths_detail;
    if (const auto unixNameOf = WineExport<UnixNameOf>("wine_get_unix_file_name"))
    {
        if (char* unixName = unixNameOf(path.c_str()))
        {
            std::wstring result = FromUtf8(unixName);
            ::HeapFree(::GetProcessHeap(), 0, unixName);
            return result;
        }
    }
    std::wstring result = path;
    if (result.size() >= 2 && (result[0] == L'Z' || result[0] == L'z') && result[1] == L':')
        result.erase(0, 2);
    std::replace(result.begin(), result.end(), L'\\', L'/');
    return result;
}

} // namespace test_support
