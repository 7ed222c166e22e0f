#pragma once
// Whole files read and written as bytes.
#include "unique_handle.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support
{

// The file's bytes; empty when it cannot be opened. Reads a file that others hold open for
// writing or deleting (a log being written, for one).
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::string bytes;
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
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
