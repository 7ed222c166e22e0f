#include "SafeFolderFiles.h"

#include "FileCopy.h"
#include "LongPaths.h"
#include "NtApi.h"
#include "RandomText.h"
#include "RecordedProfiles.h"
#include "SafeFolderApi.h"

#include <cstring>
#include <exception>
#include <string>

namespace YCommon
{

namespace
{

// The path the system reports for an open handle; empty on failure. In the drive-letter form
// (VOLUME_NAME_DOS) without the "\\?\" prefix ("\\?\UNC\" becomes "\\"); in the device form
// (VOLUME_NAME_NT) as given, "\Device\...\" first, which also names a volume that has no drive
// letter.
std::wstring FinalPath(HANDLE handle, DWORD volumeForm)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | volumeForm);
        if (length == 0)
            return std::wstring();
        if (length < path.size())
        {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (volumeForm != VOLUME_NAME_DOS)
        return path;
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// The absolute form of `path` in long names, without a trailing separator (a drive root keeps its
// own): the final path of a handle has long names, so must the name it is compared with.
std::wstring FullPath(const CString& path)
{
    std::wstring full = GetLongFullPath(path);
    if (full.empty())
        return full;
    if (full.rfind(L"\\\\?\\", 0) == 0)
        full = full.substr(4);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full;
}

// The full form of `path` and the length of its volume's root in it; false (last error set) for a
// path that names neither a drive nor a share.
bool SplitAtVolumeRoot(const CString& path, std::wstring& full, size_t& rootLength)
{
    full = FullPath(path);
    rootLength = VolumeRootLength(full);
    if (rootLength == 0 && !full.empty())
        ::SetLastError(ERROR_INVALID_NAME);
    return rootLength != 0;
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

// Whether `name` can be looked up in a folder (held when `held`); sets the reason when not.
bool CanLookUp(bool held, const CString& name)
{
    if (!IsBareName(name))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!held)
    {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

std::wstring JoinName(const CString& folder, const CString& name)
{
    std::wstring path(folder.GetString(), static_cast<size_t>(folder.GetLength()));
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path + name.GetString();
}

DWORD Refuse()
{
    ::SetLastError(ERROR_LINK_REFUSED);
    return ERROR_LINK_REFUSED;
}

// Each folder of a chain is open for traversal only, which every account that may walk the path
// has; without delete sharing, so that nobody can rename or remove it while it is held.
CScopedFileHandle OpenFolderHandle(const std::wstring& path)
{
    return CScopedFileHandle(::CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// How much of `full` (a full path whose volume's root is `rootLength` characters long) is the
// administrator's: down to and including the first profile folder the machine records on the way,
// or the volume's root alone where no recorded profile folder holds the path. Below it the user
// may plant links; above it only an administrator may (a relocated "Users" folder, a profile
// container mounted at the profile's place).
size_t TrustedLength(const std::wstring& full, size_t rootLength)
{
    size_t trusted = rootLength;
    const CString path(full.c_str());
    for (const std::wstring& recorded : RecordedProfileFolders())
    {
        const CString profile(recorded.c_str());
        const size_t length = FullPath(profile).size();
        if (length > rootLength && (trusted == rootLength || length < trusted) &&
            IsPathWithinFolder(path, profile))
            trusted = length;
    }
    return trusted;
}

// The attributes of an open entry. Asked alone rather than with GetFileInformationByHandle, which
// also asks the volume for its serial number: one more request at every level of every folder
// walked, and a slow one where the system asks a service for it.
bool GetAttributes(HANDLE handle, DWORD& attributes)
{
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information, sizeof information))
        return false;
    attributes = information.FileAttributes;
    return true;
}

// A folder that an administrator put where it is, opened by its name as the system resolves it,
// links on the way and at its own place followed; held as the other levels of a chain are.
CScopedFileHandle OpenTrustedFolder(const std::wstring& path)
{
    CScopedFileHandle handle(::CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD attributes = 0;
    if (handle && (!GetAttributes(handle.Get(), attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0))
    {
        handle.Reset();
        ::SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return handle;
}

// The final path (in `volumeForm`) of the opened folder when it is a folder, no reparse point and
// lies at `expected`; empty (last error set) otherwise. Where the system opens a link's target
// rather than the link (Wine does, whatever the flags), only the final path shows the link.
std::wstring CheckedFolderPath(HANDLE handle, const std::wstring& expected, DWORD volumeForm)
{
    DWORD attributes = 0;
    if (!GetAttributes(handle, attributes))
        return std::wstring();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        Refuse();
        return std::wstring();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return std::wstring();
    }
    std::wstring final = FinalPath(handle, volumeForm);
    if (!SamePath(final, expected))
    {
        Refuse();
        return std::wstring();
    }
    return final;
}

// Whether the opened entry is a plain file with one name whose final path (in `volumeForm`) is
// `expected`.
bool IsPlainEntry(HANDLE handle, const std::wstring& expected, DWORD volumeForm)
{
    DWORD attributes = 0;
    FILE_STANDARD_INFO standard{};
    if (!GetAttributes(handle, attributes) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || standard.NumberOfLinks > 1)
    {
        Refuse();
        return false;
    }
    if (!SamePath(FinalPath(handle, volumeForm), expected))
    {
        Refuse();
        return false;
    }
    return true;
}

CScopedFileHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
{
    return CScopedFileHandle(CurrentSafeFolderApi().CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share,
                                                                nullptr, disposition,
                                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                                                nullptr));
}

// Closes a folder that failed its check, keeping the reason as the last error.
CSafeFolder Failed(CScopedFileHandle& handle)
{
    const DWORD error = ::GetLastError();
    handle.Reset();
    ::SetLastError(error);
    return CSafeFolder();
}

// Calls `step` with each non-empty name of a "\"- or "/"-separated path until it returns false.
template <typename Step> bool ForEachName(const std::wstring& path, Step step)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > start && !step(CString(path.c_str() + start, static_cast<int>(end - start))))
            return false;
        start = end + 1;
    }
    return true;
}

// Opens or creates `name` in the folder behind the handle `folder`, relative to that handle: a
// folder swapped for a link after it was held does not redirect it. Never follows a reparse point
// at `name`. CreateFileW's conventions: an invalid handle and the last error on failure, and a file
// name that is taken fails a creation with ERROR_FILE_EXISTS. A file created gets `security` (null:
// what the folder passes on).
CScopedFileHandle OpenInFolder(HANDLE folder, const CString& name, ACCESS_MASK access, DWORD share,
                               ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR security = nullptr)
{
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.GetString());
    text.Length = static_cast<USHORT>(name.GetLength() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(attributes);
    attributes.RootDirectory = folder;
    attributes.ObjectName = &text;
    attributes.Attributes = NT_OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = security;
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const LONG result = CurrentSafeFolderApi().NtCreateFile(
        &handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
        share, disposition, options | NT_FILE_SYNCHRONOUS_IO_NONALERT | NT_FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (result < 0)
    {
        const bool fileTaken = result == NT_STATUS_OBJECT_NAME_COLLISION && (options & NT_FILE_DIRECTORY_FILE) == 0;
        ::SetLastError(fileTaken ? static_cast<DWORD>(ERROR_FILE_EXISTS) : ErrorOfNtStatus(result));
        return CScopedFileHandle();
    }
    return CScopedFileHandle(handle);
}

// Sets `information` of class `informationClass` on `file`; false with the last error set.
bool SetInformation(HANDLE file, void* information, size_t length, ULONG informationClass)
{
    IO_STATUS_BLOCK status{};
    const LONG result = CurrentSafeFolderApi().NtSetInformationFile(file, &status, information,
                                                                    static_cast<ULONG>(length), informationClass);
    if (result < 0)
    {
        ::SetLastError(ErrorOfNtStatus(result));
        return false;
    }
    return true;
}

// Renames the entry open as `entry` to `name` in the folder open as `folder`, relative to that handle:
// a folder swapped for a link since it was held does not redirect the rename.
bool RenameInFolder(HANDLE entry, HANDLE folder, const CString& name, bool replace)
{
    const size_t nameBytes = static_cast<size_t>(name.GetLength()) * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, name.GetString(), nameBytes);
    return SetInformation(entry, buffer.data(), buffer.size(), NT_FILE_RENAME_INFORMATION_CLASS);
}

// A name in the folder of `name` that nobody can foresee, so that nobody can take it first.
CString UnforeseeableName(const CString& name)
{
    return name + L"." + RandomHexText(8).c_str() + L".gone";
}

// Deletes the entry open as `entry` with POSIX semantics, which free its name at once whoever else
// holds it open. False where the system does not offer them (before Windows 10 1709, on other file
// systems than NTFS, under Wine).
bool DeleteWithPosixSemantics(HANDLE entry)
{
    ULONG flags = NT_FILE_DISPOSITION_DELETE | NT_FILE_DISPOSITION_POSIX_SEMANTICS |
                  NT_FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE;
    return SetInformation(entry, &flags, sizeof flags, NT_FILE_DISPOSITION_INFORMATION_EX_CLASS);
}

bool SameObject(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Undoes a creation that its check refused: `made` is closed, and the entry `name` of the folder
// deleted, reached again relative to the folder's handle, when it is still the object made.
// Keeps the refusal as the last error.
void DeleteRefusedCreation(HANDLE folder, const CString& name, CScopedFileHandle& made)
{
    const DWORD refusal = ::GetLastError();
    BY_HANDLE_FILE_INFORMATION madeObject{};
    const bool known = ::GetFileInformationByHandle(made.Get(), &madeObject) != FALSE;
    made.Reset();
    const CScopedFileHandle again =
        OpenInFolder(folder, name, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     NT_FILE_OPEN, NT_FILE_OPEN_FOR_BACKUP_INTENT);
    BY_HANDLE_FILE_INFORMATION found{};
    if (known && again && ::GetFileInformationByHandle(again.Get(), &found) && SameObject(found, madeObject))
        DeleteOpenFile(again.Get());
    ::SetLastError(refusal);
}

} // namespace

HANDLE CSafeFolder::Handle() const noexcept
{
    return m_levels.empty() ? nullptr : m_levels.back()->Get();
}

CScopedFileHandle CSafeFolder::Open(const CString& fileName, DWORD access, DWORD share, DWORD disposition,
                                    PSECURITY_DESCRIPTOR newFileSecurity) const
{
    if (!CanLookUp(IsValid(), fileName))
        return CScopedFileHandle();
    const std::wstring path = JoinName(m_path, fileName);
    const std::wstring expected = JoinName(m_final, fileName);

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
    bool existed = handle.IsValid();
    if (!handle)
    {
        const DWORD error = ::GetLastError();
        if (!creates || (disposition != CREATE_NEW && error != ERROR_FILE_NOT_FOUND))
            return CScopedFileHandle();
        handle = OpenInFolder(Handle(), fileName, access, share, NT_FILE_CREATE, NT_FILE_NON_DIRECTORY_FILE,
                              newFileSecurity);
        if (handle && !IsPlainEntry(handle.Get(), expected, m_volumeForm))
        {
            DeleteRefusedCreation(Handle(), fileName, handle);
            return CScopedFileHandle();
        }
        if (!handle && ::GetLastError() == ERROR_FILE_EXISTS && disposition != CREATE_NEW)
        {
            // Another process may have made the file between the two opens (launchers starting
            // together all create the same daily log): open what is there now, checked like any
            // existing entry. A name that still cannot be opened is a dangling link.
            handle = OpenEntry(path, access, share, OPEN_EXISTING);
            existed = true;
            if (!handle)
                Refuse();
        }
        if (!handle)
            return CScopedFileHandle();
    }
    if (!IsPlainEntry(handle.Get(), expected, m_volumeForm))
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
        {
            const DWORD error = ::GetLastError();
            handle.Reset();
            ::SetLastError(error);
            return CScopedFileHandle();
        }
    }
    // As CreateFileW tells a creating open that found the file there.
    ::SetLastError(existed && creates ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

bool CSafeFolder::Delete(const CString& fileName) const
{
    const CScopedFileHandle handle = Open(fileName, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    return handle && DeleteOpenFile(handle.Get());
}

bool CSafeFolder::ReleaseName(HANDLE entry, const CString& fileName) const
{
    if (!CanLookUp(IsValid(), fileName))
        return false;
    if (DeleteWithPosixSemantics(entry))
        return true;
    // A classic deletion leaves the name taken, "delete pending", while anyone holds the entry open
    // (an open for its attributes alone needs no right on the file and ignores sharing): the entry
    // takes a name nobody can foresee first, and goes from there.
    bool renamed = false;
    for (int attempt = 0; attempt < 3 && !renamed; ++attempt)
    {
        renamed = RenameInFolder(entry, Handle(), UnforeseeableName(fileName), false);
        if (!renamed && ::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (!renamed)
        return false;
    // The name is free now: an entry that cannot go (a folder that is not empty) stays under the
    // new one.
    DeleteOpenFile(entry);
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

bool CSafeFolder::RemoveName(const CString& fileName) const
{
    if (!CanLookUp(IsValid(), fileName))
        return false;
    {
        // The entry itself, whatever it is (a file, a folder, a link where the system opens links as
        // themselves); a folder needs no right to be renamed but DELETE.
        const CScopedFileHandle entry =
            OpenInFolder(Handle(), fileName, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NT_FILE_OPEN, 0);
        if (entry && SamePath(FinalPath(entry.Get(), m_volumeForm), JoinName(m_final, fileName)))
            return ReleaseName(entry.Get(), fileName);
    }
    // What was opened is not the entry (where the system follows a link on opening, as Wine does, it
    // is where the link leads), or nothing opened (a link that leads nowhere, or no entry at all). A
    // file of this process's own, under a name nobody can foresee, takes the name over, relative to
    // the folder's handle, and goes when its handle closes: the link goes, what it leads to stays.
    const CScopedFileHandle standIn = OpenInFolder(Handle(), UnforeseeableName(fileName), DELETE, 0, NT_FILE_CREATE,
                                                   NT_FILE_NON_DIRECTORY_FILE | NT_FILE_DELETE_ON_CLOSE);
    return standIn && RenameInFolder(standIn.Get(), Handle(), fileName, true);
}

bool CSafeFolder::Rename(HANDLE entry, const CString& newName, bool replace) const
{
    return CanLookUp(IsValid(), newName) && RenameInFolder(entry, Handle(), newName, replace);
}

CSafeFolder CSafeFolder::Subfolder(const CString& name, bool create) const
{
    if (!CanLookUp(IsValid(), name))
        return CSafeFolder();
    const std::wstring path = JoinName(m_path, name);
    const std::wstring expected = JoinName(m_final, name);
    CScopedFileHandle handle;
    if (create)
    {
        // Relative to the held folder: should it have been swapped for a link since, the new
        // folder is made in the held one and refused by its check, never where the link leads.
        handle = OpenInFolder(Handle(), name, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NT_FILE_CREATE, NT_FILE_DIRECTORY_FILE | NT_FILE_OPEN_FOR_BACKUP_INTENT);
        if (!handle && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return CSafeFolder();
        if (handle && CheckedFolderPath(handle.Get(), expected, m_volumeForm).empty())
        {
            DeleteRefusedCreation(Handle(), name, handle);
            return CSafeFolder();
        }
    }
    if (!handle)
        handle = OpenFolderHandle(path);
    if (!handle)
    {
        const DWORD error = ::GetLastError();
        // The name is taken, yet nothing behind it opens: a link that leads nowhere.
        if (create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            Refuse();
        return CSafeFolder();
    }
    std::wstring final = CheckedFolderPath(handle.Get(), expected, m_volumeForm);
    if (final.empty())
        return Failed(handle);
    CSafeFolder child = *this;
    child.m_levels.push_back(std::make_shared<const CScopedFileHandle>(std::move(handle)));
    child.m_path = path.c_str();
    child.m_final = final.c_str();
    return child;
}

CSafeFolder CSafeFolder::HeldTop(CScopedFileHandle handle, const std::wstring& top)
{
    // Final paths below are compared in the form that also names a volume without a drive letter
    // (a profile container mounted at the profile's place), where the system gives it. The device
    // form, unlike the volume GUID form, needs no request to the mount manager per level.
    DWORD volumeForm = VOLUME_NAME_NT;
    std::wstring final = FinalPath(handle.Get(), volumeForm);
    if (final.empty())
    {
        volumeForm = VOLUME_NAME_DOS;
        final = FinalPath(handle.Get(), volumeForm);
    }
    if (final.empty())
        return Failed(handle);
    CSafeFolder folder;
    folder.m_levels.push_back(std::make_shared<const CScopedFileHandle>(std::move(handle)));
    folder.m_path = top.c_str();
    folder.m_final = final.c_str();
    folder.m_volumeForm = volumeForm;
    return folder;
}

CSafeFolder HoldAdministratorsFolder(const CString& path)
{
    std::wstring full;
    size_t rootLength = 0;
    if (!SplitAtVolumeRoot(path, full, rootLength))
        return CSafeFolder();
    CScopedFileHandle handle = OpenTrustedFolder(full.size() == rootLength && rootLength != 3 ? full + L"\\" : full);
    if (!handle)
        return CSafeFolder();
    return CSafeFolder::HeldTop(std::move(handle), full);
}

CSafeFolder OpenFolderChain(const CString& root, const CString& subPath, bool create)
{
    std::wstring full;
    size_t rootLength = 0;
    if (!SplitAtVolumeRoot(root, full, rootLength))
        return CSafeFolder();
    const std::wstring top = full.substr(0, TrustedLength(full, rootLength));
    CScopedFileHandle handle;
    if (top.size() == rootLength)
    {
        // The volume's root, by its own name: a drive letter that leads elsewhere is refused.
        handle = OpenFolderHandle(rootLength == 3 ? top : top + L"\\");
        if (handle && CheckedFolderPath(handle.Get(), top, VOLUME_NAME_DOS).empty())
            return Failed(handle);
    }
    else
    {
        handle = OpenTrustedFolder(top);
    }
    if (!handle)
        return CSafeFolder();
    CSafeFolder folder = CSafeFolder::HeldTop(std::move(handle), top);
    if (!folder)
        return folder;
    // The folders down to the root exist already: the caller trusts the root, not whoever made
    // a folder missing above it.
    const auto descend = [&folder](bool createMissing) {
        return [&folder, createMissing](const CString& name) {
            CSafeFolder next = folder.Subfolder(name, createMissing);
            if (!next)
            {
                const DWORD error = ::GetLastError();
                folder = CSafeFolder();
                ::SetLastError(error);
                return false;
            }
            folder = std::move(next);
            return true;
        };
    };
    if (!ForEachName(full.substr(top.size()), descend(false)) ||
        !ForEachName(std::wstring(subPath.GetString()), descend(create)))
        return CSafeFolder();
    return folder;
}

CSafeFolder OpenFolderPath(const CString& path, bool create)
{
    std::wstring full;
    size_t rootLength = 0;
    if (!SplitAtVolumeRoot(path, full, rootLength))
        return CSafeFolder();
    // Only the folders below the trusted top are the caller's to create.
    const size_t top = TrustedLength(full, rootLength);
    return OpenFolderChain(CString(full.substr(0, top).c_str()), CString(full.substr(top).c_str()), create);
}

bool CopyFileIntoFolder(HANDLE source, const CSafeFolder& folder, const CString& fileName)
{
    DWORD error = ERROR_SUCCESS;
    {
        const CScopedFileHandle target = folder.Open(fileName, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
        if (!target)
            return false;
        error = CopyFileBytes(source, target.Get());
    }
    if (error == ERROR_SUCCESS)
    {
        ::SetLastError(ERROR_SUCCESS);
        return true;
    }
    folder.Delete(fileName);
    ::SetLastError(error);
    return false;
}

CScopedFileHandle OpenFileInFolder(const CString& folder, const CString& fileName, DWORD access, DWORD share,
                                   DWORD disposition, MissingFolders missing)
{
    if (!IsBareName(fileName))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return CScopedFileHandle();
    }
    CScopedFileHandle file;
    DWORD error = ERROR_SUCCESS;
    {
        const CSafeFolder held = OpenFolderPath(folder, missing == MissingFolders::Create);
        if (held)
            file = held.Open(fileName, access, share, disposition);
        error = ::GetLastError();
    }
    // Releasing the folders must not cost the caller the reason.
    ::SetLastError(error);
    return file;
}

bool DeleteFileInFolder(const CString& folder, const CString& fileName)
{
    if (!IsBareName(fileName))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    bool deleted = false;
    DWORD error = ERROR_SUCCESS;
    {
        const CSafeFolder held = OpenFolderPath(folder, false);
        deleted = held && held.Delete(fileName);
        error = ::GetLastError();
    }
    ::SetLastError(error);
    return deleted;
}

bool DeleteOpenFile(HANDLE file)
{
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

bool IsHandleEntryOfFolder(HANDLE handle, const CString& folder, const CString& fileName)
{
    if (!IsBareName(fileName))
    {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    bool isEntry = false;
    DWORD error = ERROR_SUCCESS;
    {
        const CSafeFolder held = OpenFolderPath(folder, false);
        isEntry = held && IsPlainEntry(handle, JoinName(held.m_final, fileName), held.m_volumeForm);
        error = ::GetLastError();
    }
    ::SetLastError(error);
    return isEntry;
}

} // namespace YCommon
