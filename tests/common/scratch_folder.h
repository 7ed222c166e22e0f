#pragma once
// A fresh folder under the prefix's temporary folder for one test, removed with everything
// in it afterwards.
#include <atlstr.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <system_error>

class ScratchFolder
{
public:
    ScratchFolder()
    {
        static std::atomic<int> s_counter{0};
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        EXPECT_GT(length, 0u);
        m_path.Format(L"%syau_sys_%lu_%d", temp, ::GetCurrentProcessId(), s_counter++);
        std::error_code ignored;
        std::filesystem::remove_all(m_path.GetString(), ignored);
        EXPECT_TRUE(::CreateDirectoryW(m_path, nullptr)) << ::GetLastError();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path.GetString(), ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, without a trailing "\".
    const CString& Path() const { return m_path; }
    // The folder followed by "\" and `relative`.
    CString operator/(const wchar_t* relative) const { return m_path + L"\\" + relative; }

    // Writes `bytes` bytes to the file (created or replaced).
    static void WriteFile(const CString& path, DWORD bytes)
    {
        const HANDLE file =
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        std::string data(bytes, 'x');
        DWORD written = 0;
        const BOOL ok = ::WriteFile(file, data.data(), bytes, &written, nullptr);
        ::CloseHandle(file);
        ASSERT_TRUE(ok);
    }

private:
    CString m_path;
};
