#include "SafeFolderFiles.h"

#include <string>

namespace YCommon
{

namespace
{

// The path the system reports for an open handle, without the "\\?\" prefix ("\\?\UNC\"
// becomes "\\"); empty on failure.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::wstring();
        if (length < path.size())
        {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// The absolute form of `path` without a trailing separator (a drive root keeps its own).
std::wstring FullPath(const CString& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return std::wstring();
        if (length < full.size())
        {
            full.resize(length);
            break;
        }
        full.resize(length + 1);
    }
    if (full.rfind(L"\\\\?\\", 0) == 0)
        full = full.substr(4);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    // The final path has long names; so must the name it is compared with.
    std::wstring longForm(full.size() + MAX_PATH, L'\0');
    const DWORD longLength =
        ::GetLongPathNameW(full.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (longLength > 0 && longLength < longForm.size())
    {
        longForm.resize(longLength);
        return longForm;
    }
    return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsBareName(const CString& name)
{
    return !name.IsEmpty() && name != L"." && name != L".." && name.FindOneOf(L"\\/:") < 0;
}

DWORD Refuse()
{
    ::SetLastError(ERROR_LINK_REFUSED);
    return ERROR_LINK_REFUSED;
}

// The folder's final path when it is reached without any link and is no reparse point;
// empty (last error set) otherwise.
std::wstring CheckedFolderPath(const CString& folder)
{
    const std::wstring full = FullPath(folder);
    if (full.empty())
        return std::wstring();
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::wstring();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        Refuse();
        return std::wstring();
    }
    const CScopedFileHandle handle(::CreateFileW(
        full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return std::wstring();
    const std::wstring final = FinalPath(handle.Get());
    if (!SamePath(final, full))
    {
        // Some folder on the way is a link: the folder lies elsewhere than its name says.
        Refuse();
        return std::wstring();
    }
    return final;
}

// Whether the opened entry is a plain file with one name whose final path is `expected`.
bool IsPlainEntry(HANDLE handle, const std::wstring& expected)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || information.nNumberOfLinks > 1)
    {
        Refuse();
        return false;
    }
    if (!SamePath(FinalPath(handle), expected))
    {
        Refuse();
        return false;
    }
    return true;
}

CScopedFileHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
{
    return CScopedFileHandle(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
}

CScopedFileHandle OpenChecked(const CString& folder, const CString& fileName, DWORD access, DWORD share,
                              DWORD disposition)
{
    if (!IsBareName(fileName))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return CScopedFileHandle();
    }
    const std::wstring folderPath = CheckedFolderPath(folder);
    if (folderPath.empty())
        return CScopedFileHandle();
    const std::wstring path = folderPath + L"\\" + fileName.GetString();

    // Where the system would follow a link while it opens (Wine does, whatever the flags), a
    // creating or truncating open would already have changed the link's target. So an existing
    // entry is opened as it is and checked first; only a missing one is created, and creating
    // anew fails on any name that exists, a dangling link included.
    const bool creates =
        disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    CScopedFileHandle handle;
    if (disposition != CREATE_NEW)
        handle = OpenEntry(path, access, share, OPEN_EXISTING);
    if (!handle)
    {
        const DWORD error = ::GetLastError();
        if (!creates || (disposition != CREATE_NEW && error != ERROR_FILE_NOT_FOUND))
            return CScopedFileHandle();
        handle = OpenEntry(path, access, share, CREATE_NEW);
        if (!handle && ::GetLastError() == ERROR_FILE_EXISTS && disposition != CREATE_NEW)
        {
            // Another process may have made the file between the two opens (launchers starting
            // together all create the same daily log): open what is there now, checked like any
            // existing entry. A name that still cannot be opened is a dangling link.
            handle = OpenEntry(path, access, share, OPEN_EXISTING);
            if (!handle)
                Refuse();
        }
        if (!handle)
            return CScopedFileHandle();
    }
    if (!IsPlainEntry(handle.Get(), path))
    {
        const DWORD error = ::GetLastError();
        handle.Reset();
        ::SetLastError(error);
        return CScopedFileHandle();
    }
    if (truncates)
    {
        FILE_END_OF_FILE_INFO end{};
        if (!::SetFileInformationByHandle(handle.Get(), FileEndOfFileInfo, &end, sizeof end))
            return CScopedFileHandle();
    }
    ::SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

CScopedFileHandle OpenFileInFolder(const CString& folder, const CString& fileName, DWORD access, DWORD share,
                                   DWORD disposition)
{
    return OpenChecked(folder, fileName, access, share, disposition);
}

bool DeleteFileInFolder(const CString& folder, const CString& fileName)
{
    const CScopedFileHandle handle = OpenChecked(
        folder, fileName, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!handle)
        return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != FALSE;
}

bool IsHandleEntryOfFolder(HANDLE handle, const CString& folder, const CString& fileName)
{
    if (!IsBareName(fileName))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring folderPath = CheckedFolderPath(folder);
    if (folderPath.empty())
        return false;
    return IsPlainEntry(handle, folderPath + L"\\" + fileName.GetString());
}

} // namespace YCommon
