/*
 * Reads and writes ini values through the system's private-profile calls after ResolveIniPath
 * settles the path; writing first creates the file's folder and turns the text "NULL" for key or
 * value into the null pointer the system reads as a deletion.
 */
#include "IniFile.h"

#include "FileHelpers.h"
#include "ModulePaths.h"
#include "PathHelpers.h"

#include <windows.h>

namespace YCommon
{
namespace
{

constexpr DWORD kValueBufferLength = 1024;

CString ResolveIniPath(CString path)
{
    path.Replace(L'/', L'\\');
    if (!path.IsEmpty() && path[0] == L'\\')
        path.Delete(0);
    // With no drive, "sub\x.ini" becomes the executable's folder plus "sub\x.ini".
    if (GetPathPart(path, PATH_PART_DRIVE).IsEmpty())
        path = GetModuleFolderPath(path);
    return path;
}

// The text "NULL" stands for the null pointer that asks the system to delete.
const wchar_t* NullOrText(const CString& text)
{
    return text == L"NULL" ? nullptr : text.GetString();
}

} // namespace

CString ReadIniString(CString path, const CString& section, const CString& key, const CString& defaultValue)
{
    path = ResolveIniPath(path);
    wchar_t buffer[kValueBufferLength] = {};
    const DWORD length =
        ::GetPrivateProfileStringW(section, key, defaultValue, buffer, kValueBufferLength, path);
    // The count excludes the terminator; the clamp keeps the copy inside the buffer whatever count
    // comes back.
    return CString(buffer, static_cast<int>(length < kValueBufferLength ? length : kValueBufferLength - 1));
}

bool WriteIniString(CString path, const CString& section, const CString& key, const CString& value)
{
    path = ResolveIniPath(path);
    MakeDirectories(GetPathPart(path, PATH_PART_DRIVE_AND_FOLDER));
    return ::WritePrivateProfileStringW(section, NullOrText(key), NullOrText(value), path) != FALSE;
}

} // namespace YCommon
