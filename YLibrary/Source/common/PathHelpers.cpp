/*
 * Splits and joins Windows paths as plain text, first turning every "/" into "\", and asks
 * GetFullPathNameW for absolute forms.
 */
#include "PathHelpers.h"

#include <windows.h>

namespace YCommon
{

CString GetPathPart(CString path, int part)
{
    path.Replace(L'/', L'\\');
    bool namedFolder = false;
    // Remembered so that a path naming a folder, such as "C:\a\b\", yields no file name and its
    // parent "C:\a\" as the folder part.
    if (!path.IsEmpty() && path[path.GetLength() - 1] == L'\\')
    {
        path.Truncate(path.GetLength() - 1);
        namedFolder = true;
    }

    // Split as the C run time's path splitter does (a drive is "X:" at the start, the folder
    // runs to the last "\"), but without its fixed component limits, so long paths keep
    // every character.
    const int driveLength = (path.GetLength() >= 2 && path[1] == L':') ? 2 : 0;
    const int lastSeparator = path.ReverseFind(L'\\');
    // For "C:\a\b.txt": driveLength 2, last "\" at 4, nameStart 5, giving "C:", "C:\a\" and
    // "b.txt". For "C:b.txt" no "\" lies past the drive, so the name starts at 2.
    const int nameStart = lastSeparator >= driveLength ? lastSeparator + 1 : driveLength;

    switch (part)
    {
    case PATH_PART_DRIVE:
        return path.Left(driveLength);
    case PATH_PART_DRIVE_AND_FOLDER:
        return path.Left(nameStart);
    case PATH_PART_FILE_NAME:
        return namedFolder ? CString() : path.Mid(nameStart);
    default:
        return CString();
    }
}

CString JoinPath(CString first, CString second, CString separator)
{
    first.Replace(L'/', L'\\');
    second.Replace(L'/', L'\\');
    if (!second.IsEmpty() && second[0] == L'\\')
        second.Delete(0);

    CString result = first;
    if (result.IsEmpty() || result[result.GetLength() - 1] != L'\\')
        result += L'\\';
    result += second;

    // The length check keeps a result that is just "\".
    if (result.GetLength() > 1 && result[result.GetLength() - 1] == L'\\')
        result.Truncate(result.GetLength() - 1);

    if (separator != L"\\")
        result.Replace(L"\\", separator);
    return result;
}

CString GetFileName(CString path, CString* pStem)
{
    path.Replace(L'/', L'\\');
    const int lastSeparator = path.ReverseFind(L'\\');
    const CString name = lastSeparator >= 0 ? path.Mid(lastSeparator + 1) : path;

    if (pStem != nullptr)
    {
        const int lastDot = name.ReverseFind(L'.');
        *pStem = lastDot >= 0 ? name.Left(lastDot) : name;
    }
    return name;
}

std::wstring GetFullPath(const CString& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetFullPathNameW(path.GetString(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return std::wstring();
        // The call returns the characters written, without the NUL, when they fit; otherwise it
        // returns the size needed, NUL included, and the buffer grows to that size before the call
        // repeats.
        if (length < full.size())
        {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

} // namespace YCommon
