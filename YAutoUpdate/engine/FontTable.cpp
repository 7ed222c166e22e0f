/*
 * Enters and removes font files in the system font table under HKEY_LOCAL_MACHINE, naming each
 * value with FontValueName of the file's bare name. Both public functions first cut the given path
 * down with FileNameOf, so a full path and its bare file name give the same value name.
 */
#include "FontTable.h"

#include "InstallSystemApi.h"
#include "ScopedHandle.h"
#include "UpdateExceptions.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{

const wchar_t* const FONT_TABLE_KEY = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

CString FileNameOf(const CString& path)
{
    // The later of the two separator kinds marks where the name starts. With neither present, both
    // ReverseFind calls give -1 and Mid(0) keeps the whole text: "C:\Fonts\a.ttf" gives "a.ttf",
    // and "a.ttf" stays "a.ttf".
    const int separator = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    return path.Mid(separator + 1);
}

} // namespace

CString FontValueName(const CString& fontFileName)
{
    return CString(std::filesystem::path(fontFileName.GetString()).stem().c_str()) + L" (TrueType)";
}

void EnterFontInTable(const CString& fontPath)
{
    YCommon::CScopedRegKey table;
    const LSTATUS status = CurrentInstallSystemApi().RegOpenKeyExW(HKEY_LOCAL_MACHINE, FONT_TABLE_KEY, 0,
                                                                   KEY_READ | KEY_WRITE, table.Receive());
    // Access denied alone becomes the permission exception; every other failing status leaves as
    // the not-handled exception carrying its number.
    if (status == ERROR_ACCESS_DENIED)
        throw AutoUpdateNoPermissionException("Install font fail: " + std::to_string(status));
    if (status != ERROR_SUCCESS)
        throw AutoUpdateNotHandledException("Install font fail", static_cast<std::int32_t>(status));

    // The data stored is the bare file name, with its terminating null counted in the size:
    // "a.ttf" gives (5 + 1) * 2 = 12 bytes.
    const CString fileName = FileNameOf(fontPath);
    ::RegSetValueExW(table.Get(), FontValueName(fileName).GetString(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(fileName.GetString()),
                     static_cast<DWORD>((fileName.GetLength() + 1) * sizeof(wchar_t)));
}

bool RemoveFontFromTable(const CString& fontPath)
{
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, FONT_TABLE_KEY,
                                                FontValueName(FileNameOf(fontPath)).GetString());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
