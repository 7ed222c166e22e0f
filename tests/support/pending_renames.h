#pragma once
// The system's list of file operations pending for the next restart (PendingFileRenameOperations):
// Wine carries them out at its next start, so a test that makes the code under test queue some
// puts the list back as it found it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support
{

// Keeps the system's list of operations pending for the next restart as it was when the test
// began: Wine carries them out at its next start, and the next test run would meet them.
class PendingRenamesGuard
{
public:
    PendingRenamesGuard() : m_saved(Read()) {}
    ~PendingRenamesGuard()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        if (m_saved)
            ::RegSetValueExW(key, VALUE, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(m_saved->data()),
                             static_cast<DWORD>(m_saved->size() * sizeof(wchar_t)));
        else
            ::RegDeleteValueW(key, VALUE);
        ::RegCloseKey(key);
    }
    PendingRenamesGuard(const PendingRenamesGuard&) = delete;
    PendingRenamesGuard& operator=(const PendingRenamesGuard&) = delete;

    // The value's strings now (sources and targets in turn); empty when it is missing.
    static std::vector<std::wstring> Strings()
    {
        std::vector<std::wstring> strings;
        const std::optional<std::wstring> data = Read();
        if (!data)
            return strings;
        std::size_t start = 0;
        for (std::size_t i = 0; i < data->size(); ++i)
        {
            if ((*data)[i] == L'\0')
            {
                strings.push_back(data->substr(start, i - start));
                start = i + 1;
            }
        }
        return strings;
    }
    // Whether a deletion of `path` at the next restart is pending.
    static bool DeletionPending(const std::wstring& path)
    {
        const std::vector<std::wstring> strings = Strings();
        for (std::size_t i = 0; i + 1 < strings.size(); ++i)
        {
            if (strings[i + 1].empty() && ::lstrcmpiW(strings[i].c_str(), (L"\\??\\" + path).c_str()) == 0)
                return true;
        }
        return false;
    }

private:
    static constexpr const wchar_t* KEY = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    static constexpr const wchar_t* VALUE = L"PendingFileRenameOperations";

    static std::optional<std::wstring> Read()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = 0;
        DWORD bytes = 0;
        std::optional<std::wstring> data;
        if (::RegQueryValueExW(key, VALUE, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS)
        {
            std::wstring text(bytes / sizeof(wchar_t), L'\0');
            if (::RegQueryValueExW(key, VALUE, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                                   &bytes) == ERROR_SUCCESS)
                data = text.substr(0, bytes / sizeof(wchar_t));
        }
        ::RegCloseKey(key);
        return data;
    }

    std::optional<std::wstring> m_saved;
};

} // namespace test_support
