/*
 * Thin wrappers over the Win32 registry calls let tests write a string value, ask whether a key or
 * a value exists, and delete a value. ScopedRegistryValueRemoval ties that deletion to a scope, so
 * a value written by a test is removed even when an assertion leaves the test early.
 */
#pragma once
// Registry keys and values that the engine's tests create in the test prefix and remove again.
#include <windows.h>

#include <atlstr.h>

namespace engine_test
{

// Opens the key with set-value rights only. A key that cannot be opened, or a value that is
// already gone, is ignored, so a second delete does nothing.
inline void DeleteValue(HKEY root, const CString& subKey, const CString& valueName)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, subKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    ::RegDeleteValueW(key, valueName);
    ::RegCloseKey(key);
}

// RRF_RT_ANY accepts every value type, and the null output pointers make the call only report
// whether the value can be read.
inline bool ValueExists(HKEY root, const CString& subKey, const CString& valueName)
{
    return ::RegGetValueW(root, subKey, valueName, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

inline bool KeyExists(HKEY root, const CString& subKey)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

inline bool SetString(HKEY root, const CString& subKey, const CString& valueName, const CString& text)
{
    // The byte count includes the terminating null, so "ab" is (2 + 1) * 2 = 6 bytes.
    return ::RegSetKeyValueW(root, subKey, valueName, REG_SZ, text.GetString(),
                             static_cast<DWORD>((text.GetLength() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Removes the value when the test ends, however it ends.
class ScopedRegistryValueRemoval
{
public:
    ScopedRegistryValueRemoval(HKEY root, const CString& subKey, const CString& valueName)
        : m_root(root), m_subKey(subKey), m_valueName(valueName)
    {
    }
    ~ScopedRegistryValueRemoval() { DeleteValue(m_root, m_subKey, m_valueName); }
    // Copying is deleted so that only one object deletes the value.
    ScopedRegistryValueRemoval(const ScopedRegistryValueRemoval&) = delete;
    ScopedRegistryValueRemoval& operator=(const ScopedRegistryValueRemoval&) = delete;

private:
    HKEY m_root;
    CString m_subKey;
    CString m_valueName;
};

} // namespace engine_test
