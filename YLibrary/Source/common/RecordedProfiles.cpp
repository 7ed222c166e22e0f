#include "RecordedProfiles.h"

#include "Registry.h"
#include "ScopedHandle.h"

#include <sddl.h>

#include <iterator>

namespace YCommon
{
namespace
{

const wchar_t PROFILE_LIST[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

std::wstring ProfileFolderOfKey(const std::wstring& sidText)
{
    const CString folder = ReadRegistryString(
        HKEY_LOCAL_MACHINE, CString(PROFILE_LIST) + L"\\" + sidText.c_str(), L"ProfileImagePath", CString());
    return std::wstring(folder.GetString(), static_cast<size_t>(folder.GetLength()));
}

} // namespace

std::wstring RecordedProfileFolder(PSID sid)
{
    LPWSTR text = nullptr;
    if (sid == nullptr || !::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text))
        return std::wstring();
    const std::wstring sidText(text);
    ::LocalFree(text);
    return ProfileFolderOfKey(sidText);
}

std::vector<std::wstring> RecordedProfileFolders()
{
    std::vector<std::wstring> folders;
    CScopedRegKey list;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, PROFILE_LIST, 0, KEY_ENUMERATE_SUB_KEYS, list.Receive()) !=
        ERROR_SUCCESS)
        return folders;
    // A key name has at most 255 characters.
    wchar_t name[256];
    for (DWORD index = 0;; ++index)
    {
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status =
            ::RegEnumKeyExW(list.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            continue;
        std::wstring folder = ProfileFolderOfKey(std::wstring(name, length));
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace YCommon
