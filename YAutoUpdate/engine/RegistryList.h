#pragma once
// The registry values that a component's manifest lists, and the two writers behind them.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>
#include <string>

// One value: a root key, the path below it and the value's name.
struct RegistryTarget
{
    HKEY root = nullptr;
    CString subKey;
    CString valueName;
};

// Splits a manifest key text "<hive>\<path below it>\<value name>" at its first and its last
// backslash; with one backslash the value lies in the hive's root. The hive is one of "HKLM",
// "HKCU", "HKCR", "HKU" and "HKCC", case counting. False for any other hive, and for a text
// without a backslash.
bool ParseRegistryKey(const std::wstring& key, RegistryTarget& target);

// Write a REG_SZ (with its terminating NUL) or a REG_DWORD, creating a missing key. Throw
// AutoUpdateNoPermissionException: "Reg set key value need admin" when refused,
// "Reg set key value fail" for any other failure.
void SetRegistryString(const RegistryTarget& target, const CString& text);
void SetRegistryDword(const RegistryTarget& target, std::int32_t value);
