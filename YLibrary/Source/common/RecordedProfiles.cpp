#include "RecordedProfiles.h"

#include "ScopedHandle.h"
#include "SystemApi.h"

#include <sddl.h>

#include <iterator>
#include <mutex>
#include <utility>

namespace YCommon
{
namespace
{

const wchar_t PROFILE_LIST[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// The longest environment block, and so the longest expansion.
constexpr DWORD kMaxExpandedChars = 32767;
// Accounts whose values are kept between changes of the list: a run asks about two or three.
constexpr size_t kMaxKeptValues = 32;

RecordedProfileValue ReadValueOfKey(const std::wstring& sidText)
{
    const std::wstring key = std::wstring(PROFILE_LIST) + L"\\" + sidText;
    std::vector<wchar_t> text(MAX_PATH + 1);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        DWORD type = REG_NONE;
        DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status =
            ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, text.data(), &bytes);
        if (status == ERROR_MORE_DATA)
        {
            text.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return {};
        return {std::wstring(text.data()), type == REG_EXPAND_SZ};
    }
    return {};
}

// The values last read stay true while the profile list has not changed: one look at a change
// notification instead of a key opened, read and closed for each account at every use (a
// user-folder check asks at every %USER% path of a manifest). The notification ends, signalled,
// when the thread that asked for it ends; the next read then asks again.
class CProfileListWatch
{
public:
    // `sid` is a valid SID.
    RecordedProfileValue Read(PSID sid)
    {
        const BYTE* const bytes = static_cast<const BYTE*>(sid);
        const std::vector<BYTE> account(bytes, bytes + ::GetLengthSid(sid));
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_watching && ::WaitForSingleObject(m_changed.Get(), 0) == WAIT_TIMEOUT)
        {
            for (const auto& [known, value] : m_values)
                if (known == account)
                    return value;
        }
        else
        {
            // Watched again before anything is read, so that no change after the read is missed.
            m_values.clear();
            m_watching = Watch();
        }
        const std::wstring sidText = SidText(sid);
        RecordedProfileValue value = sidText.empty() ? RecordedProfileValue() : ReadValueOfKey(sidText);
        if (m_watching)
        {
            if (m_values.size() >= kMaxKeptValues)
                m_values.clear();
            m_values.emplace_back(account, value);
        }
        return value;
    }

private:
    bool Watch()
    {
        if (!m_list && ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, PROFILE_LIST, 0, KEY_NOTIFY, m_list.Receive()) !=
                           ERROR_SUCCESS)
        {
            m_list.Release();
            return false;
        }
        if (!m_changed)
            m_changed.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        return m_changed && ::ResetEvent(m_changed.Get()) &&
               ::RegNotifyChangeKeyValue(m_list.Get(), TRUE,
                                         REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_changed.Get(),
                                         TRUE) == ERROR_SUCCESS;
    }

    std::mutex m_lock;
    CScopedRegKey m_list;
    CScopedKernelHandle m_changed;
    bool m_watching = false;
    std::vector<std::pair<std::vector<BYTE>, RecordedProfileValue>> m_values;
};

} // namespace

RecordedProfileValue ReadRecordedProfileValue(PSID sid)
{
    static CProfileListWatch watch;
    if (sid == nullptr || !::IsValidSid(sid))
        return RecordedProfileValue();
    return watch.Read(sid);
}

std::wstring ExpandRecordedProfile(const RecordedProfileValue& value)
{
    if (!value.expandable || value.text.find(L'%') == std::wstring::npos)
        return value.text;
    std::vector<wchar_t> expanded(kMaxExpandedChars + 1);
    if (!CurrentSystemApi().ExpandEnvironmentStringsForUserW(nullptr, value.text.c_str(), expanded.data(),
                                                             static_cast<DWORD>(expanded.size())))
        return std::wstring();
    return std::wstring(expanded.data());
}

std::wstring RecordedProfileFolder(PSID sid)
{
    return ExpandRecordedProfile(ReadRecordedProfileValue(sid));
}

std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (sid == nullptr || !::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text))
        return std::wstring();
    std::wstring sidText(text);
    ::LocalFree(text);
    return sidText;
}

std::wstring RecordedProfileFolderOfSidText(const std::wstring& sidText)
{
    PSID sid = nullptr;
    if (sidText.empty() || !::ConvertStringSidToSidW(sidText.c_str(), &sid))
        return std::wstring();
    std::wstring folder = RecordedProfileFolder(sid);
    ::LocalFree(sid);
    return folder;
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
        std::wstring folder = ExpandRecordedProfile(ReadValueOfKey(std::wstring(name, length)));
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace YCommon
