#pragma once
// What is at a path, asked of the system directly rather than of the code under test. Each
// takes a wide C string (a CString too) or a std::wstring.
#include <windows.h>

#include <string>

namespace test_support
{

// True when a file or a folder is at `path`.
inline bool Exists(const wchar_t* path)
{
    return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
inline bool Exists(const std::wstring& path)
{
    return Exists(path.c_str());
}

// True when a folder is at `path`.
inline bool IsFolder(const wchar_t* path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
inline bool IsFolder(const std::wstring& path)
{
    return IsFolder(path.c_str());
}

} // namespace test_support
