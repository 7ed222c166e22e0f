#pragma once
// Helpers shared by the foundation tests: fresh folders, whole-file reads and child runs of
// this very test program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace test_support
{

inline void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

// A new, empty folder under the temp folder. Wine reuses process ids, so what an earlier run
// left under the same name is removed first.
inline std::wstring NewTestFolder(const std::wstring& name)
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    const std::wstring folder = std::wstring(temp) + L"yau-foundation-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
                                L"-" + name;
    RemoveTree(folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

inline std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

inline void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// This test program, started again to run only the (disabled) test `name`, with `variable`
// set to `value` in its environment. Closes its handle when it goes.
class ChildRun
{
public:
    ChildRun(const std::wstring& name, const std::wstring& variable, const std::wstring& value)
    {
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + name;
        // The child inherits the environment as it is at its start.
        ::SetEnvironmentVariableW(variable.c_str(), value.c_str());
        // The child's own report would only clutter the parent's; the parent checks its results.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = nul;
        startup.hStdError = nul;
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                              nullptr, &startup, &process);
        if (nul != INVALID_HANDLE_VALUE)
            ::CloseHandle(nul);
        if (started)
        {
            ::CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
        ::SetEnvironmentVariableW(variable.c_str(), nullptr);
    }
    ~ChildRun()
    {
        if (m_process != nullptr)
        {
            if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(m_process, 1);
            ::CloseHandle(m_process);
        }
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool Started() const { return m_process != nullptr; }

    // The child's exit code, or -1 when it did not end within the time.
    long Wait(DWORD milliseconds)
    {
        if (m_process == nullptr || ::WaitForSingleObject(m_process, milliseconds) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE m_process = nullptr;
};

// The value of an environment variable, empty when unset.
inline std::wstring Environment(const wchar_t* name)
{
    wchar_t value[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

} // namespace test_support

namespace test_support
{

constexpr std::int64_t FILETIME_OF_1970 = 116444736000000000;

// Sets a file's or folder's last-write time to `seconds` since 1970.
inline bool SetLastWriteSeconds(const std::wstring& path, std::int64_t seconds)
{
    HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10000000 + FILETIME_OF_1970);
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const BOOL set = ::SetFileTime(file, nullptr, nullptr, &time);
    ::CloseHandle(file);
    return set != FALSE;
}

inline bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace test_support
