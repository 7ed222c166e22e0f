#pragma once
// What a launcher run changes in the shared test prefix beyond its scratch folders, put back
// after each scenario: the product's registry values, the download cache entries of the
// sample product, the delayed renames it scheduled.
#include "ProductFolders.h"
#include "ProductRegistry.h"
#include "child_process.h"
#include "file_bytes.h"
#include "wine_paths.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace matrix
{

// One registry value of the machine hive, put back as it was (or removed) on destruction.
class SavedRegistryValue
{
public:
    SavedRegistryValue(std::wstring key, std::wstring name) : m_key(std::move(key)), m_name(std::move(name))
    {
        DWORD size = 0;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), m_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                           &m_type, nullptr, &size) == ERROR_SUCCESS)
        {
            m_data.assign(size, 0);
            if (::RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), m_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                               &m_type, m_data.data(), &size) == ERROR_SUCCESS)
            {
                m_data.resize(size);
                m_had = true;
            }
        }
    }
    ~SavedRegistryValue() { Restore(); }
    SavedRegistryValue(const SavedRegistryValue&) = delete;
    SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

    void Restore() const
    {
        if (m_had)
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), m_name.c_str(), m_type, m_data.data(),
                              static_cast<DWORD>(m_data.size()));
        else
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), m_name.c_str());
    }

private:
    std::wstring m_key;
    std::wstring m_name;
    DWORD m_type = REG_NONE;
    std::vector<BYTE> m_data;
    bool m_had = false;
};

inline std::optional<std::wstring> MachineString(const std::wstring& key, const std::wstring& name)
{
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

inline bool SetMachineString(const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex";
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

inline std::wstring ProductKey()
{
    return static_cast<const wchar_t*>(REG_KEY_PRODUCT);
}

inline std::wstring YCommonKey()
{
    return static_cast<const wchar_t*>(REG_KEY_YCOMMON);
}

// The delayed renames now scheduled (source and target of each, "" for a deletion), in the
// "\??\C:\..." form the system writes.
inline std::vector<std::pair<std::wstring, std::wstring>> PendingRenames()
{
    std::vector<std::pair<std::wstring, std::wstring>> renames;
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, L"PendingFileRenameOperations",
                       RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return renames;
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, L"PendingFileRenameOperations",
                       RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return renames;
    data.resize(size / sizeof(wchar_t));
    const auto next = [&data](size_t& at) {
        const size_t end = std::min(data.find(L'\0', at), data.size());
        std::wstring text = data.substr(at, end - at);
        at = end + 1;
        return text;
    };
    // Pairs of a source and its target; an empty source ends the list, an empty target (a
    // deletion) does not.
    for (size_t at = 0; at < data.size();)
    {
        std::wstring source = next(at);
        if (source.empty() || at > data.size())
            break;
        renames.emplace_back(std::move(source), next(at));
    }
    return renames;
}

// Makes `renames` the delayed renames pending, in order. True when the value could be written.
inline bool SetPendingRenames(const std::vector<std::pair<std::wstring, std::wstring>>& renames)
{
    std::wstring data;
    for (const auto& [source, target] : renames)
        data += source + L'\0' + target + L'\0';
    data += L'\0';
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSessionManagerKey, L"PendingFileRenameOperations", REG_MULTI_SZ,
                             data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The registry of the prefix as the scenarios found it, back when the object goes. The maker's
// tree goes altogether when it was not there before.
class MachineRegistryScope
{
public:
    MachineRegistryScope()
        : m_hadTree(KeyExists(static_cast<const wchar_t*>(REG_KEY_ROOT))),
          m_version(ProductKey(), L"version"), m_displayVersion(kUninstallKey, L"DisplayVersion"),
          m_use(YCommonKey(), L"Use_KOVEX3.0_ARM64"),
          m_webView(YCommonKey(), static_cast<const wchar_t*>(REG_VALUE_WEBVIEW2_INSTALL)),
          m_pending(kSessionManagerKey, L"PendingFileRenameOperations"), m_pendingBefore(PendingRenames().size())
    {
    }
    ~MachineRegistryScope()
    {
        if (!m_hadTree)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, static_cast<const wchar_t*>(REG_KEY_ROOT));
    }
    MachineRegistryScope(const MachineRegistryScope&) = delete;
    MachineRegistryScope& operator=(const MachineRegistryScope&) = delete;

    // The delayed renames as they were before the scenario: Wine would carry out the
    // scenario's own at the prefix's next start.
    void RestorePendingRenames() const { m_pending.Restore(); }
    // How many delayed renames were pending before the scenario: its own come after them.
    std::size_t PendingRenamesBefore() const { return m_pendingBefore; }

private:
    static bool KeyExists(const std::wstring& key)
    {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(opened);
        return true;
    }

    bool m_hadTree;
    SavedRegistryValue m_version;
    SavedRegistryValue m_displayVersion;
    SavedRegistryValue m_use;
    SavedRegistryValue m_webView;
    SavedRegistryValue m_pending;
    std::size_t m_pendingBefore;
};

// A restart of the machine as far as the scenario's files go: Wine carries out the pending delayed
// renames at "wineboot -r" (in order; a rename without the replace flag only where its target is
// free). Only the scenario's own renames are carried out; those of others that were pending before
// stay pending. True when wineboot ran and ended within its bound.
inline bool RestartMachine(const MachineRegistryScope& scope)
{
    std::vector<std::pair<std::wstring, std::wstring>> own = PendingRenames();
    own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(std::min(scope.PendingRenamesBefore(), own.size())));
    if (!SetPendingRenames(own))
        return false;
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    test_support::ChildProcess wineboot(L"\"" + std::wstring(system) + L"\\wineboot.exe\" -r",
                                        test_support::ChildOutput::Discarded);
    const bool ended = wineboot.Finish(60000).finished;
    scope.RestorePendingRenames();
    return ended;
}

// The sample product's entries of the download cache (named by digest), removed before and after
// a scenario so that each run downloads what its faults act on.
inline void RemoveCachedFiles(const std::vector<std::string>& digests)
{
    for (const wchar_t* code : {L"KOVEX3.0_ARM64", L"YCommon_ARM64"})
    {
        const std::wstring folder = static_cast<const wchar_t*>(GetUpdaterFolder(CString(code)));
        for (const std::string& digest : digests)
            ::DeleteFileW((folder + std::wstring(digest.begin(), digest.end())).c_str());
    }
}

} // namespace matrix
