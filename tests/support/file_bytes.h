#pragma once
// Whole files read and written as bytes.
#include "unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support
{

// The file's bytes from `offset` on; empty when it cannot be opened. Reads a file that others
// hold open for writing or deleting (a log being written, for one).
inline std::string ReadFileBytesFrom(const std::filesystem::path& path, std::uint64_t offset)
{
    std::string bytes;
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (file.get() == INVALID_HANDLE_VALUE || !::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

// The file's bytes; empty when it cannot be opened.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    return ReadFileBytesFrom(path, 0);
}

// The file's size in bytes; 0 when it is missing.
inline std::uint64_t FileSizeOf(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Creates or replaces the file with exactly `bytes`; false when that fails.
inline bool WriteFileBytes(const std::filesystem::path& path, std::string_view bytes)
{
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Writes `bytes` at the handle's current position; false when that fails.
inline bool WriteHandleBytes(HANDLE file, std::string_view bytes)
{
    DWORD written = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

} // namespace test_support
