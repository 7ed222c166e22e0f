#pragma once
// Ages given to files and folders for the log clean-up tests.
#include "unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace test_support
{

constexpr std::int64_t FILETIME_OF_1970 = 116444736000000000;

// Sets a file's or folder's last-write time to `seconds` since 1970.
inline bool SetLastWriteSeconds(const std::wstring& path, std::int64_t seconds)
{
    const UniqueHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10000000 + FILETIME_OF_1970);
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return ::SetFileTime(file.get(), nullptr, nullptr, &time) != FALSE;
}

} // namespace test_support
