#include "PendingDeletion.h"

#include "InstallSystemApi.h"
#include "ScopedHandle.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

const wchar_t* const SESSION_MANAGER_KEY = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t* const PENDING_VALUE = L"PendingFileRenameOperations";
// How often the value is read again when it keeps changing while it is read or withdrawn from.
constexpr int ATTEMPTS = 8;

// The name under which the system records the path: "\??\C:\..." or "\??\UNC\server\...".
std::wstring RecordedName(const CString& path)
{
    const DWORD size = ::GetFullPathNameW(path.GetString(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size == 0 || ::GetFullPathNameW(path.GetString(), size, full.data(), nullptr) >= size)
        full = path.GetString();
    else
        full.resize(size - 1);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The strings of a REG_MULTI_SZ, in order, the empty ones included (they mark deletions).
std::vector<std::wstring> SplitMultiString(const std::vector<wchar_t>& data)
{
    std::vector<std::wstring> strings;
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        if (data[i] == L'\0')
        {
            strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start),
                                 data.begin() + static_cast<std::ptrdiff_t>(i));
            start = i + 1;
        }
    }
    // The list ends with an empty string after the last pair's terminator.
    while (strings.size() % 2 != 0 && !strings.empty() && strings.back().empty())
        strings.pop_back();
    return strings;
}

// The value's characters; empty when there is no value. Nothing when it cannot be read.
std::optional<std::vector<wchar_t>> ReadPendingOperations(HKEY key)
{
    const InstallSystemApi& api = CurrentInstallSystemApi();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt)
    {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status = api.RegQueryValueExW(key, PENDING_VALUE, nullptr, &type, nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND)
            return std::vector<wchar_t>();
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ)
            return std::nullopt;
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD read = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = api.RegQueryValueExW(key, PENDING_VALUE, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &read);
        // The value grew since its size was asked for.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status == ERROR_FILE_NOT_FOUND)
            return std::vector<wchar_t>();
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ)
            return std::nullopt;
        data.resize(read / sizeof(wchar_t));
        return data;
    }
    return std::nullopt;
}

// The list without the deletion of `name` (pairs of a source and a target; an empty target is a
// deletion), ready to be written: every string ends with its NUL, the list with one more.
// Empty when nothing else is left.
std::vector<wchar_t> WithoutDeletionOf(const std::vector<wchar_t>& data, const std::wstring& name,
                                       bool& withdrawn)
{
    const std::vector<std::wstring> strings = SplitMultiString(data);
    std::vector<wchar_t> kept;
    withdrawn = false;
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2)
    {
        if (strings[i + 1].empty() && SameName(strings[i], name))
        {
            withdrawn = true;
            continue;
        }
        for (std::size_t j = i; j < i + 2; ++j)
        {
            kept.insert(kept.end(), strings[j].begin(), strings[j].end());
            kept.push_back(L'\0');
        }
    }
    if (!kept.empty())
        kept.push_back(L'\0');
    return kept;
}

} // namespace

bool WithdrawPendingDeletion(const CString& path)
{
    YCommon::CScopedRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        key.Receive()) != ERROR_SUCCESS)
        return false;

    const std::wstring name = RecordedName(path);
    std::optional<std::vector<wchar_t>> seen = ReadPendingOperations(key.Get());
    for (int attempt = 0; attempt < ATTEMPTS && seen; ++attempt)
    {
        bool withdrawn = false;
        const std::vector<wchar_t> kept = WithoutDeletionOf(*seen, name, withdrawn);
        if (!withdrawn)
            return true;
        // Other installers add their own operations at any moment: the list written is the
        // value as it stands just before the write, less this one deletion.
        std::optional<std::vector<wchar_t>> now = ReadPendingOperations(key.Get());
        if (now != seen)
        {
            seen = std::move(now);
            continue;
        }
        if (kept.empty())
            return ::RegDeleteValueW(key.Get(), PENDING_VALUE) == ERROR_SUCCESS;
        return ::RegSetValueExW(key.Get(), PENDING_VALUE, 0, REG_MULTI_SZ,
                                reinterpret_cast<const BYTE*>(kept.data()),
                                static_cast<DWORD>(kept.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    return false;
}
