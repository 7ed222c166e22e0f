#include "Registry.h"

#include "ScopedHandle.h"

#include <cstring>
#include <vector>

namespace YCommon
{
namespace
{

constexpr DWORD kFirstStringBufferBytes = 1024;

CScopedRegKey OpenForQuery(HKEY root, const CString& subKey)
{
    CScopedRegKey key;
    if (::RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        key.Release();
    return key;
}

CScopedRegKey CreateUnderLocalMachine(const CString& subKey)
{
    CScopedRegKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                          key.Receive(), nullptr) != ERROR_SUCCESS)
        key.Release();
    return key;
}

// Registry strings need not be NUL-terminated and may hold an odd number of bytes: take
// whole characters of the data only, up to the first NUL.
CString TextOfData(const std::vector<BYTE>& data, DWORD bytes)
{
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    int length = 0;
    const int limit = static_cast<int>(bytes / sizeof(wchar_t));
    while (length < limit && text[length] != L'\0')
        ++length;
    return CString(text, length);
}

// Environment variables expanded; the buffer follows the size the system asks for, so a
// long expansion is never cut. Returns false when the system cannot expand the text.
bool ExpandEnvironment(const CString& text, CString& expanded)
{
    DWORD capacity = static_cast<DWORD>(text.GetLength()) + 1;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        std::vector<wchar_t> buffer(capacity);
        const DWORD needed = ::ExpandEnvironmentStringsW(text, buffer.data(), capacity);
        if (needed == 0)
            return false;
        if (needed <= capacity)
        {
            expanded = CString(buffer.data());
            return true;
        }
        // The environment may grow between the two calls; ask again with the new size.
        capacity = needed;
    }
    return false;
}

} // namespace

std::uint64_t ReadRegistryNumber(HKEY root, const CString& subKey, const CString& valueName,
                                 std::uint64_t defaultValue)
{
    const CScopedRegKey key = OpenForQuery(root, subKey);
    if (!key)
        return defaultValue;

    BYTE data[8] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(data);
    if (::RegQueryValueExW(key.Get(), valueName, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
        return defaultValue;

    // A number stored with fewer bytes than its type holds is damaged, not small.
    if (type == REG_DWORD && bytes == sizeof(DWORD))
    {
        DWORD value = 0;
        std::memcpy(&value, data, sizeof(value));
        return value;
    }
    if (type == REG_QWORD && bytes == sizeof(std::uint64_t))
    {
        std::uint64_t value = 0;
        std::memcpy(&value, data, sizeof(value));
        return value;
    }
    return defaultValue;
}

CString ReadRegistryString(HKEY root, const CString& subKey, const CString& valueName,
                           const CString& defaultValue)
{
    const CScopedRegKey key = OpenForQuery(root, subKey);
    if (!key)
        return defaultValue;

    // One spare character after the data, so that the text can always be ended.
    std::vector<BYTE> data(kFirstStringBufferBytes + sizeof(wchar_t));
    DWORD type = REG_NONE;
    DWORD bytes = kFirstStringBufferBytes;
    LSTATUS status = ::RegQueryValueExW(key.Get(), valueName, nullptr, &type, data.data(), &bytes);
    if (status == ERROR_MORE_DATA)
    {
        data.assign(static_cast<size_t>(bytes) + sizeof(wchar_t), 0);
        status = ::RegQueryValueExW(key.Get(), valueName, nullptr, &type, data.data(), &bytes);
    }
    if (status != ERROR_SUCCESS)
        return defaultValue;

    if (type == REG_SZ)
        return TextOfData(data, bytes);
    if (type == REG_EXPAND_SZ)
    {
        CString expanded;
        if (!ExpandEnvironment(TextOfData(data, bytes), expanded))
            return defaultValue;
        return expanded;
    }
    return CString();
}

bool WriteRegistryDword(const CString& subKey, const CString& valueName, DWORD value)
{
    const CScopedRegKey key = CreateUnderLocalMachine(subKey);
    if (!key)
        return false;
    return ::RegSetValueExW(key.Get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value)) == ERROR_SUCCESS;
}

bool WriteRegistryString(const CString& subKey, const CString& valueName, const CString& text)
{
    const CScopedRegKey key = CreateUnderLocalMachine(subKey);
    if (!key)
        return false;
    const DWORD bytes = static_cast<DWORD>((text.GetLength() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                            bytes) == ERROR_SUCCESS;
}

} // namespace YCommon
