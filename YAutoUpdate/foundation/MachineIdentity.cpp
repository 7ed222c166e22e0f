#include "MachineIdentity.h"

#include "CipherHelpers.h"
#include "Digest.h"
#include "FileHelpers.h"
#include "IniFile.h"
#include "KnownFolders.h"
#include "PathHelpers.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"
#include "TextHelpers.h"

#include <windows.h>

#include <mutex>

namespace
{

const wchar_t* const INI_SECTION = L"General";
const wchar_t* const INI_KEY = L"Value";

const wchar_t* const INI_FILE_NAME = L"PCUniqueID.ini";
const BYTE BYTE_ORDER_MARK[] = {0xFF, 0xFE};

bool WriteAll(HANDLE file, const void* bytes, DWORD size)
{
    DWORD written = 0;
    return ::WriteFile(file, bytes, size, &written, nullptr) && written == size;
}

// The mark is written alone, so that the ini functions keep the file in UTF-16LE. A name that is
// taken, by a link among others, is left as it is.
void CreateUnicodeIniFile(const YCommon::CSafeFolder& folder)
{
    const YCommon::CScopedFileHandle file =
        folder.Open(INI_FILE_NAME, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW);
    if (file)
        WriteAll(file.Get(), BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK);
}

// The whole file as the ini functions write it for its one value, through a checked handle: the
// name may not be reopened by the ini functions, which would follow a link. Emptying the file
// keeps its creation time, and with it the key.
bool WriteIdentityValue(const YCommon::CSafeFolder& folder, const CString& value)
{
    const YCommon::CScopedFileHandle file =
        folder.Open(INI_FILE_NAME, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (!file)
        return false;
    const CString text = CString(L"[") + INI_SECTION + L"]\r\n" + INI_KEY + L"=" + value + L"\r\n";
    return WriteAll(file.Get(), BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK) &&
           WriteAll(file.Get(), text.GetString(), static_cast<DWORD>(text.GetLength() * sizeof(wchar_t)));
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

CString ComputeMachineId(const CString& folder, const MachineIdentitySystem& system, CString* refused)
{
    // Without a folder there is no file: the values are asked of the disk on every run. (The name
    // alone would be a file at the root of the current drive.)
    const bool hasFile = !folder.IsEmpty();
    const CString path = hasFile ? YCommon::JoinPath(folder, INI_FILE_NAME, L"\\") : CString();
    const YCommon::CSafeFolder held =
        hasFile ? YCommon::OpenFolderPath(folder, true) : YCommon::CSafeFolder();
    bool linked = hasFile && !held && ::GetLastError() == YCommon::ERROR_LINK_REFUSED;
    if (held && !YCommon::IsFileExist(path))
        CreateUnicodeIniFile(held);

    const YCommon::CipherKey key = KeyFromCreationTime(hasFile ? system.fileCreationTime(path) : 0);
    const CString stored = hasFile ? YCommon::ReadIniString(path, INI_SECTION, INI_KEY, L"") : CString();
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
        if (held && !WriteIdentityValue(held, value))
            linked = ::GetLastError() == YCommon::ERROR_LINK_REFUSED;
    }
    if (refused != nullptr)
        *refused = linked ? path : CString();

    const CString identity = model + L":" + serial;
    return CString(YCommon::GetMD5OfBuffer(identity.GetString(), identity.GetLength() * sizeof(wchar_t)));
}

namespace
{
std::mutex g_machineIdLock;
CString g_refusedFile;
} // namespace

CString GetMachineId()
{
    static CString machineId;
    std::lock_guard<std::mutex> guard(g_machineIdLock);
    if (machineId.IsEmpty())
        machineId = ComputeMachineId(YCommon::GetLocalAppDataPath(L"YCommon"), RealMachineIdentitySystem(),
                                     &g_refusedFile);
    return machineId;
}

CString RefusedMachineIdentityFile()
{
    std::lock_guard<std::mutex> guard(g_machineIdLock);
    return g_refusedFile;
}
