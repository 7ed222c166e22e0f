#include "MachineIdentity.h"

#include "CipherHelpers.h"
#include "Digest.h"
#include "FileHelpers.h"
#include "IniFile.h"
#include "KnownFolders.h"
#include "PathHelpers.h"
#include "ScopedHandle.h"
#include "TextHelpers.h"

#include <windows.h>

#include <mutex>

namespace
{

const wchar_t* const INI_SECTION = L"General";
const wchar_t* const INI_KEY = L"Value";

// Written alone so that the ini functions keep the file in UTF-16LE.
void CreateUnicodeIniFile(const CString& path)
{
    const YCommon::CScopedFileHandle file(
        ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    static const BYTE BYTE_ORDER_MARK[] = {0xFF, 0xFE};
    DWORD written = 0;
    ::WriteFile(file.Get(), BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK, &written, nullptr);
}

// The key is the file's creation time, so a copied or re-created file no longer deciphers.
YCommon::CipherKey KeyFromCreationTime(std::uint64_t creationTime)
{
    BYTE bytes[8] = {};
    for (int n = 0; n < 8; ++n)
        bytes[n] = static_cast<BYTE>(creationTime >> (8 * n));
    return YCommon::CipherKey(YCommon::BytesToHex(bytes).GetString());
}

CString DiskIdentityText(const CString& model, const CString& serial)
{
    return L"<DiskDrive>\r\n\t<Model>" + model + L"</Model>\r\n\t<SerialNumber>" + serial +
           L"</SerialNumber>\r\n</DiskDrive>";
}

// Cuts at each tag in turn; a missing tag leaves everything after it empty.
void ParseDiskIdentityText(CString text, CString& model, CString& serial)
{
    YCommon::SplitString(text, L"<DiskDrive>");
    YCommon::SplitString(text, L"<Model>");
    model = YCommon::SplitString(text, L"</Model>");
    YCommon::SplitString(text, L"<SerialNumber>");
    serial = YCommon::SplitString(text, L"</SerialNumber>");
    YCommon::SplitString(text, L"</DiskDrive>");
}

} // namespace

MachineIdentitySystem RealMachineIdentitySystem()
{
    MachineIdentitySystem system;
    system.fileCreationTime = [](const CString& path) {
        return YCommon::GetFileTimeByPath(path, YCommon::FILE_TIME_CREATION);
    };
    system.physicalDriveNumber = [](const CString& path) { return YCommon::GetPhysicalDriveNumber(path); };
    system.queryDiskDrive = [](std::int32_t index) { return YCommon::QueryDiskDrive(index); };
    return system;
}

CString ComputeMachineId(const CString& folder, const MachineIdentitySystem& system)
{
    const CString path = YCommon::JoinPath(folder, L"PCUniqueID.ini", L"\\");
    if (!YCommon::IsFileExist(path))
    {
        if (!YCommon::IsFileExist(folder))
            YCommon::MakeDirectories(folder);
        CreateUnicodeIniFile(path);
    }

    const YCommon::CipherKey key = KeyFromCreationTime(system.fileCreationTime(path));
    const CString stored = YCommon::ReadIniString(path, INI_SECTION, INI_KEY, L"");
    YCommon::CipherKey readKey = key;
    CString model;
    CString serial;
    ParseDiskIdentityText(YCommon::DecryptBase64String(&readKey, stored), model, serial);

    if (model.IsEmpty() || serial.IsEmpty())
    {
        model.Empty();
        serial.Empty();
        const DiskDriveInfo disk = system.queryDiskDrive(system.physicalDriveNumber(path));
        if (disk.Index != -1)
        {
            model = disk.Model.IsEmpty() ? CString(L"No Model") : disk.Model;
            serial = disk.SerialNumber.IsEmpty() ? CString(L"No SerialNumber") : disk.SerialNumber;
        }
        const CString text = DiskIdentityText(model, serial);
        YCommon::CipherKey writeKey = key;
        const CString value =
            YCommon::EncryptStringToBase64(&writeKey, text.GetString(), text.GetLength() * sizeof(wchar_t));
        YCommon::WriteIniString(path, INI_SECTION, INI_KEY, value);
    }

    const CString identity = model + L":" + serial;
    return CString(YCommon::GetMD5OfBuffer(identity.GetString(), identity.GetLength() * sizeof(wchar_t)));
}

CString GetMachineId()
{
    static std::mutex lock;
    static CString machineId;
    std::lock_guard<std::mutex> guard(lock);
    if (machineId.IsEmpty())
        machineId = ComputeMachineId(YCommon::GetLocalAppDataPath(L"YCommon"), RealMachineIdentitySystem());
    return machineId;
}
