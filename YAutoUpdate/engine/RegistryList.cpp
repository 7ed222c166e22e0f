/*
 * Brings the registry values that a manifest lists into line with it. RegisterRegistryList runs
 * RegisterOne for each entry in order. RegisterOne parses the key with ParseRegistryKey, reads the
 * current value with a sentinel default, and writes through SetRegistryString or SetRegistryDword
 * only when the value is missing or differs. A bad key, a bad type or a refused write throws and
 * ends the list, and the entries before it stay written.
 */
#include "RegistryList.h"

#include "BuiltinUpdater.h"
#include "InstallSystemApi.h"
#include "ProcessLogger.h"
#include "Registry.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"

#include <fmt/format.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace
{

// What the readers give back when there is no usable value: a text no manifest writes and a
// number that no 32-bit value can equal.
const wchar_t* const NO_STRING_VALUE = L"##__FAIL__##";
constexpr std::uint64_t NO_NUMBER_VALUE = 5912702817ull;

HKEY RootKeyOf(const std::wstring& hive)
{
    struct Hive
    {
        const wchar_t* name;
        HKEY root;
    };
    static const Hive hives[] = {
        {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKCU", HKEY_CURRENT_USER},   {L"HKCR", HKEY_CLASSES_ROOT},
        {L"HKU", HKEY_USERS},          {L"HKCC", HKEY_CURRENT_CONFIG},
    };
    for (const Hive& candidate : hives)
    {
        if (hive == candidate.name)
            return candidate.root;
    }
    // Null marks an unknown hive, and ParseRegistryKey rejects the key for it.
    return nullptr;
}

void ThrowOnWriteFailure(LSTATUS status)
{
    if (status == ERROR_SUCCESS)
        return;
    if (status == ERROR_ACCESS_DENIED)
        throw AutoUpdateNoPermissionException("Reg set key value need admin");
    // Both failures throw the same exception type; only the message tells a refusal apart from
    // other errors.
    throw AutoUpdateNoPermissionException("Reg set key value fail");
}

std::string Ansi(const std::wstring& text)
{
    return YCommon::ToAnsiString(CString(text.c_str())).GetString();
}

// Brings one value in line with its entry; true when it wrote.
bool RegisterOne(const kovex::_FileInfoRegistry& entry)
{
    LocalFileLog& log = GetLogger();
    log.Info(CString(L"Register registry: ") + entry.key.c_str());

    RegistryTarget target;
    if (!ParseRegistryKey(entry.key, target))
        throw AutoUpdateNotHandledException("Wrong registry path: " + Ansi(entry.key));

    if (entry.value_type == L"REG_SZ")
    {
        const CString wanted = entry.value.c_str();
        const CString current =
            YCommon::ReadRegistryString(target.root, target.subKey, target.valueName, NO_STRING_VALUE);
        // The sentinel stands for a missing or unreadable value, and either one is written.
        if (current == NO_STRING_VALUE)
        {
            SetRegistryString(target, wanted);
            log.Info(CString(L"Registry value is written: ") + wanted);
            return true;
        }
        if (current == wanted)
        {
            log.Info(CString(L"Registy value is already updated: ") + wanted);
            return false;
        }
        SetRegistryString(target, wanted);
        log.Info(L"Registry value is updated (" + current + L" -> " + wanted + L")");
        return true;
    }
    if (entry.value_type == L"REG_DWORD")
    {
        // Text that is not a number becomes 0.
        const auto wanted = static_cast<std::int32_t>(_wtoi(entry.value.c_str()));
        const std::uint64_t current =
            YCommon::ReadRegistryNumber(target.root, target.subKey, target.valueName, NO_NUMBER_VALUE);
        if (current == NO_NUMBER_VALUE)
        {
            SetRegistryDword(target, wanted);
            log.Info(fmt::format("Registry value is written: {}", static_cast<std::uint32_t>(wanted)));
            return true;
        }
        // The comparison is made on the unsigned 32 bits as they are stored. For example, "-1"
        // gives wanted -1, stored as 4294967295, which equals the number read.
        if (current == static_cast<std::uint64_t>(static_cast<std::uint32_t>(wanted)))
        {
            log.Info(CString(L"Registy value is already updated: ") + entry.value.c_str());
            return false;
        }
        SetRegistryDword(target, wanted);
        log.Info(
            fmt::format("Registry value is updated ({} -> {})", static_cast<std::int32_t>(current), wanted));
        return true;
    }
    // Any other type, such as REG_EXPAND_SZ, fails the whole list.
    throw AutoUpdateNotHandledException("Wrong registry value type");
}

} // namespace

bool ParseRegistryKey(const std::wstring& key, RegistryTarget& target)
{
    const std::size_t first = key.find(L'\\');
    if (first == std::wstring::npos)
        return false;
    const HKEY root = RootKeyOf(key.substr(0, first));
    if (root == nullptr)
        return false;
    const std::size_t last = key.rfind(L'\\');
    target.root = root;
    // For example, "HKLM\Software\A\Name" gives first 4 and last 15, so subKey is "Software\A" and
    // valueName is "Name". "HKLM\Name" gives an empty subKey. A trailing backslash gives an empty
    // valueName, which is the key's default value.
    target.subKey = last > first ? CString(key.substr(first + 1, last - first - 1).c_str()) : CString();
    target.valueName = key.substr(last + 1).c_str();
    return true;
}

void SetRegistryString(const RegistryTarget& target, const CString& text)
{
    // The byte count includes the NUL: a 3-character text gives 8 bytes.
    const auto bytes = static_cast<DWORD>((text.GetLength() + 1) * sizeof(wchar_t));
    ThrowOnWriteFailure(CurrentInstallSystemApi().RegSetKeyValueW(target.root, target.subKey.GetString(),
                                                                  target.valueName.GetString(), REG_SZ,
                                                                  text.GetString(), bytes));
}

void SetRegistryDword(const RegistryTarget& target, std::int32_t value)
{
    // The value's own four bytes are stored, so -1 lands as 0xFFFFFFFF.
    ThrowOnWriteFailure(CurrentInstallSystemApi().RegSetKeyValueW(target.root, target.subKey.GetString(),
                                                                  target.valueName.GetString(), REG_DWORD,
                                                                  &value, sizeof(value)));
}

int BuiltinUpdater::RegisterRegistryList(const std::vector<kovex::_FileInfoRegistry>& registryList)
{
    GetLogger().Debug(std::string("Register registry start"));
    // Returns 1 when nothing was written, which includes an empty list, and 0 once any entry
    // wrote.
    int result = 1;
    for (const kovex::_FileInfoRegistry& entry : registryList)
    {
        if (RegisterOne(entry))
            result = 0;
    }
    // Written values may be file associations; the shell reads them again once for the lot.
    if (result == 0)
        ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}
