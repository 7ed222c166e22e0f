#pragma once
// A profile folder that the test prefix's machine hive records for an account (its SID as text).
// When it goes, a folder the machine recorded before is put back, else the account's key goes.
// Only for test programs that change the prefix one at a time.
#include <windows.h>

#include <string>
#include <vector>

namespace test_support
{

class RecordedProfile
{
public:
    RecordedProfile(const std::wstring& sid, const std::wstring& folder, DWORD type = REG_SZ)
        : m_key(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid)
    {
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), VALUE, RRF_RT_ANY | RRF_NOEXPAND, &m_savedType,
                           nullptr, &bytes) == ERROR_SUCCESS)
        {
            m_saved.resize(bytes);
            m_wasRecorded =
                ::RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), VALUE, RRF_RT_ANY | RRF_NOEXPAND,
                               &m_savedType, m_saved.data(), &bytes) == ERROR_SUCCESS;
            m_saved.resize(bytes);
        }
        m_recorded =
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), VALUE, type, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~RecordedProfile()
    {
        if (m_wasRecorded)
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), VALUE, m_savedType, m_saved.data(),
                              static_cast<DWORD>(m_saved.size()));
        else
            ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }
    RecordedProfile(const RecordedProfile&) = delete;
    RecordedProfile& operator=(const RecordedProfile&) = delete;

    bool Recorded() const { return m_recorded; }

private:
    static constexpr const wchar_t* VALUE = L"ProfileImagePath";

    const std::wstring m_key;
    bool m_wasRecorded = false;
    DWORD m_savedType = 0;
    std::vector<BYTE> m_saved;
    bool m_recorded = false;
};

} // namespace test_support
