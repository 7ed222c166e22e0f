/*
 * Puts files at destinations through open handles. CDestinationFolder reaches each entry either by
 * plain path or, in a user-writable folder, by name within a folder chain held from first use;
 * every open, delete and rename goes through it. CNewFile creates a suffixed sibling with
 * CREATE_NEW, fills it (CopyFrom, or CreateForWriter then Reopen), and either renames it over the
 * destination through RenameOpenFile or deletes it on Discard or destruction. RenameOpenFile
 * builds the variable-length rename record by hand, in the plain or flags form. The aside-name
 * helpers, restart deletion and PutAsideBack serve old files moved out of the way.
 */
#include "FilePlacement.h"

#include "CaughtFailure.h"
#include "Digest.h"
#include "FileCopy.h"
#include "FileHelpers.h"
#include "InstallSystemApi.h"
#include "Sha2.h"
#include "UpdatePackage.h"

#include <cstring>
#include <vector>

namespace
{

// Everything after the last backslash, so "C:\\x\\a.dll" gives "a.dll"; with no backslash
// ReverseFind gives -1 and the whole path comes back.
CString NameOf(const CString& path)
{
    return path.Mid(path.ReverseFind(L'\\') + 1);
}

// FILE_RENAME_INFO as FileRenameInfoEx reads it: flags in place of the replace-if-exists byte.
// Declared here because headers for older systems have neither the flag form nor the class.
struct RenameInfoEx
{
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    // One character is declared; the real name runs on into the buffer's extra bytes, and its
    // length is given in bytes, not by a terminator.
    WCHAR FileName[1];
};
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;

} // namespace

bool RenameOpenFile(HANDLE file, const CString& to, RenameMode mode, DWORD& error)
{
    // KeepExisting stays here: plain form with the byte left zero, so a rename onto an existing
    // name is refused.
    FILE_INFO_BY_HANDLE_CLASS kind = FileRenameInfo;
    DWORD flags = 0;
    if (mode == RenameMode::Replace)
    {
        flags = RENAME_REPLACE_IF_EXISTS;
    }
    else if (mode == RenameMode::ReplaceInUse)
    {
        kind = kFileRenameInfoEx;
        flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
    }
    const std::size_t nameBytes = static_cast<std::size_t>(to.GetLength()) * sizeof(wchar_t);
    // The vector zero-fills, so unset fields start at zero, and because the size counts the
    // declared character as well, at least one zero wchar follows the copied name.
    std::vector<BYTE> buffer(sizeof(RenameInfoEx) + nameBytes);
    auto* rename = reinterpret_cast<RenameInfoEx*>(buffer.data());
    if (kind == FileRenameInfo)
    {
        // The plain form reads one byte there: TRUE replaces an existing file.
        reinterpret_cast<FILE_RENAME_INFO*>(rename)->ReplaceIfExists = (flags & RENAME_REPLACE_IF_EXISTS) != 0;
    }
    else
    {
        rename->Flags = flags;
    }
    rename->RootDirectory = nullptr;
    // Bytes, not characters: a 5-character name gives 10.
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, to.GetString(), nameBytes);
    // Cleared first so that success leaves no stale code in the caller's variable.
    error = ERROR_SUCCESS;
    if (CurrentInstallSystemApi().SetFileInformationByHandle(file, kind, rename, static_cast<DWORD>(buffer.size())))
        return true;
    error = ::GetLastError();
    return false;
}

CDestinationFolder::CDestinationFolder(const CString& destination, bool userWritable)
    : m_destination(destination), m_userWritable(userWritable)
{
    const int slash = destination.ReverseFind(L'\\');
    // A destination with no backslash leaves the folder empty.
    m_folder = slash < 0 ? CString() : destination.Left(slash);
}

bool CDestinationFolder::Hold(bool create) const
{
    // A failed hold leaves m_held invalid, so the next call tries again; once valid it is never
    // retaken.
    if (!m_held)
        m_held = YCommon::OpenFolderPath(m_folder, create);
    return m_held.IsValid();
}

int CDestinationFolder::MakeFolder() const
{
    if (!m_userWritable)
        return CurrentInstallSystemApi().SHCreateDirectoryExW(nullptr, m_folder.GetString(), nullptr);
    // The held chain is made with `create` set, which both creates and pins the folder.
    return Hold(true) ? ERROR_SUCCESS : static_cast<int>(::GetLastError());
}

YCommon::CScopedFileHandle CDestinationFolder::Open(const CString& path, DWORD access, DWORD share,
                                                    DWORD disposition) const
{
    if (m_userWritable)
    {
        if (!Hold(false))
            return YCommon::CScopedFileHandle();
        // Only the final name is used: the entry is opened relative to the held folder, never by
        // walking the full path again.
        return m_held.Open(NameOf(path), access, share, disposition);
    }
    return YCommon::CScopedFileHandle(
        ::CreateFileW(path.GetString(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool CDestinationFolder::Delete(const CString& path) const
{
    const YCommon::CScopedFileHandle file =
        Open(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file)
    {
        const DWORD error = ::GetLastError();
        // A missing file or folder counts as already deleted; other failures keep the last error
        // for the caller.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return YCommon::DeleteOpenFile(file.Get());
}

bool CDestinationFolder::Rename(const CString& from, const CString& to, bool replace) const
{
    const YCommon::CScopedFileHandle file =
        Open(from, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file)
        return false;
    DWORD error = ERROR_SUCCESS;
    // RenameOpenFile reports through its out parameter; that code is moved into the last error for
    // this method's callers.
    if (RenameOpenFile(file.Get(), to, replace ? RenameMode::Replace : RenameMode::KeepExisting, error))
        return true;
    ::SetLastError(error);
    return false;
}

std::wstring DigestOfOpenFile(HANDLE file)
{
    return YCommon::GetSHA512OfOpenFile(file).GetString();
}

bool IsEntryDigest(const std::wstring& hash, const std::wstring& digest)
{
    // The empty check comes first because an empty prefix would begin any hash.
    return !digest.empty() && HashBeginsWithDigest(hash, digest.c_str());
}

CNewFile::CNewFile(const CDestinationFolder& folder, const wchar_t* suffix)
    : m_folder(folder), m_path(folder.Sibling(suffix))
{
}

CNewFile::~CNewFile()
{
    // A destructor must not throw: a failing discard is logged and the file stays for the next
    // placement.
    try
    {
        if (!m_kept)
            Discard();
    }
    catch (...)
    {
        LogCaughtFailure("Discard new file");
    }
}

DWORD CNewFile::Create(DWORD access, DWORD share)
{
    m_file.Reset();
    m_kept = false;
    // The result is ignored on purpose: if a stale file could not go, CREATE_NEW below fails and
    // returns that error.
    m_folder.Delete(m_path);
    m_file = m_folder.Open(m_path, access, share, CREATE_NEW);
    return m_file ? ERROR_SUCCESS : ::GetLastError();
}

DWORD CNewFile::CopyFrom(HANDLE source, std::wstring& digest, std::uint64_t limit)
{
    digest.clear();
    // No sharing, and DELETE so that Discard can delete through this very handle.
    DWORD error = Create(GENERIC_READ | GENERIC_WRITE | DELETE, 0);
    YCommon::CSha512 sha;
    if (error == ERROR_SUCCESS)
    {
        const InstallSystemApi& api = CurrentInstallSystemApi();
        // Each chunk is hashed into sha while it is copied, so the digest describes exactly the
        // bytes written.
        error = YCommon::CopyFileBytes(source, m_file.Get(), {api.ReadFile, api.WriteFile}, &sha, nullptr, limit);
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(m_file.Get()))
        error = ::GetLastError();
    if (error != ERROR_SUCCESS)
    {
        // A failed copy or flush leaves no partial file and an empty digest.
        Discard();
        return error;
    }
    digest = YCommon::FinishAsLowerHex(sha).GetString();
    return ERROR_SUCCESS;
}

DWORD CNewFile::CreateForWriter()
{
    return Create(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

DWORD CNewFile::Reopen(std::wstring& digest, std::int64_t& size)
{
    digest.clear();
    // Start as failure values: -1 and an empty digest stay unless every step succeeds.
    size = -1;
    m_file.Reset();
    // Without sharing this open fails while the writer still holds its handle, so the writer must
    // have closed it first.
    m_file = m_folder.Open(m_path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
    if (!m_file)
        return ::GetLastError();
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(m_file.Get(), &length) || !::FlushFileBuffers(m_file.Get()))
        return ::GetLastError();
    size = length.QuadPart;
    digest = DigestOfOpenFile(m_file.Get());
    return ERROR_SUCCESS;
}

bool CNewFile::Rename(RenameMode mode, DWORD& error)
{
    if (!m_file)
    {
        // Nothing is open: Create or Reopen failed or was never called, or the file already went
        // in place.
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (!RenameOpenFile(m_file.Get(), m_folder.Destination(), mode, error))
        return false;
    // The file is now the destination, so the destructor must not delete it.
    m_kept = true;
    m_file.Reset();
    return true;
}

bool CNewFile::RenameOverDestination(DWORD& error)
{
    return Rename(RenameMode::Replace, error);
}

bool CNewFile::ReplaceDestinationInUse(DWORD& error)
{
    return Rename(RenameMode::ReplaceInUse, error);
}

void CNewFile::Discard()
{
    if (m_file)
    {
        // Deleting through the held handle first; if that fails the handle is closed and the name
        // deleted through the folder's rules.
        const bool deleted = YCommon::DeleteOpenFile(m_file.Get());
        m_file.Reset();
        if (deleted)
            return;
    }
    m_folder.Delete(m_path);
}

void CNewFile::Keep()
{
    m_kept = true;
    // Closing the handle ends the exclusive hold; m_kept keeps the destructor from deleting the
    // file.
    m_file.Reset();
}

CString FreeAsideName(const CString& destination)
{
    CString aside = destination + kAsideSuffix;
    // For "a.dll" this tries "a.dll.temp", then "a.dll.temp0", "a.dll.temp1" and so on until one
    // does not exist.
    for (int counter = 0; YCommon::IsFileExist(aside); ++counter)
        aside.Format(L"%ls%ls%d", destination.GetString(), kAsideSuffix, counter);
    return aside;
}

bool IsAsideNameOf(const CString& destination, const CString& aside)
{
    const CString stem = destination + kAsideSuffix;
    if (aside.GetLength() < stem.GetLength() || aside.Left(stem.GetLength()) != stem)
        return false;
    const CString counter = aside.Mid(stem.GetLength());
    // More than ten digits is more than any int counter FreeAsideName can write; an empty counter
    // is the bare stem, its first choice.
    if (counter.GetLength() > 10)
        return false;
    for (int i = 0; i < counter.GetLength(); ++i)
    {
        if (counter[i] < L'0' || counter[i] > L'9')
            return false;
    }
    return true;
}

DWORD QueueDeletionAtRestart(const CString& path)
{
    // A null target with delay-until-reboot records the deletion for the next start instead of
    // deleting now.
    if (CurrentInstallSystemApi().MoveFileExW(path.GetString(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return ERROR_SUCCESS;
    return ::GetLastError();
}

DWORD PutAsideBack(const CDestinationFolder& folder, const CString& aside)
{
    // `true` replaces whatever holds the destination's name now.
    return folder.Rename(aside, folder.Destination(), true) ? ERROR_SUCCESS : ::GetLastError();
}
