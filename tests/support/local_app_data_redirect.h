#pragma once
// Points the logged-on user's local application-data folder at a folder of the test's own through
// the user's shell-folder settings, and puts the setting back when it goes. The process user's
// cached folder (YCommon::GetLocalAppDataPath) is asked first, so it does not pick the
// redirection up. Only for test programs that change the prefix one at a time.
#include "KnownFolders.h"

#include <windows.h>

#include <string>
#include <vector>

namespace test_support
{

class LocalAppDataRedirect
{
public:
    explicit LocalAppDataRedirect(const std::wstring& folder)
    {
        // The process user's folder is cached now, before the redirection could reach it.
        YCommon::GetLocalAppDataPath();
        m_saved = Read();
        m_redirected = ::RegSetKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, LOCAL_APP_DATA, REG_EXPAND_SZ,
                                         folder.c_str(),
                                         static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) ==
                       ERROR_SUCCESS;
    }
    ~LocalAppDataRedirect()
    {
        if (m_saved.present)
            ::RegSetKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, LOCAL_APP_DATA, m_saved.type, m_saved.data.data(),
                              static_cast<DWORD>(m_saved.data.size()));
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, LOCAL_APP_DATA);
    }
    LocalAppDataRedirect(const LocalAppDataRedirect&) = delete;
    LocalAppDataRedirect& operator=(const LocalAppDataRedirect&) = delete;

    // Whether the setting was written.
    bool Redirected() const { return m_redirected; }

private:
    static constexpr const wchar_t* SHELL_FOLDERS =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t* LOCAL_APP_DATA = L"Local AppData";

    struct Saved
    {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    static Saved Read()
    {
        Saved saved;
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, LOCAL_APP_DATA, RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                           nullptr, &bytes) != ERROR_SUCCESS)
            return saved;
        saved.data.resize(bytes);
        saved.present = ::RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, LOCAL_APP_DATA,
                                       RRF_RT_ANY | RRF_NOEXPAND, &saved.type, saved.data.data(),
                                       &bytes) == ERROR_SUCCESS;
        return saved;
    }

    Saved m_saved;
    bool m_redirected = false;
};

} // namespace test_support
