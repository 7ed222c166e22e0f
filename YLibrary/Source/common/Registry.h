#pragma once
// Reading and writing single registry values.
#include <atlstr.h>
#include <windows.h>

#include <cstdint>

namespace YCommon
{

// A REG_DWORD (zero-extended) or REG_QWORD value. Returns `defaultValue` when the key or
// value is missing, the value is of another type or its data is not the type's size.
std::uint64_t ReadRegistryNumber(HKEY root, const CString& subKey, const CString& valueName,
                                 std::uint64_t defaultValue);

// A REG_SZ value's text, or a REG_EXPAND_SZ value's text with its environment variables
// expanded. The text ends at the first NUL within the data or at the data's end, whichever
// comes first. Returns `defaultValue` when the key or value is missing or cannot be read,
// and empty text for a value of any other type.
CString ReadRegistryString(HKEY root, const CString& subKey, const CString& valueName,
                           const CString& defaultValue);

// Sets a REG_DWORD under HKEY_LOCAL_MACHINE, creating missing keys. Returns false on failure.
bool WriteRegistryDword(const CString& subKey, const CString& valueName, DWORD value);

// Sets a REG_SZ (stored with its terminating NUL) under HKEY_LOCAL_MACHINE, creating missing
// keys. Returns false on failure.
bool WriteRegistryString(const CString& subKey, const CString& valueName, const CString& text);

} // namespace YCommon
