/*
 * Puts new bytes beside a destination file and then moves them onto its name. CDestinationFolder
 * holds the destination path and its parent folder, and opens or deletes entries there: through
 * the held-folder helper when the folder is user-writable, and by plain path otherwise. CNewFile
 * owns a sibling file. Create or CopyFrom fills it and hashes what is written, Reopen reads its
 * size and digest again, and one of the two renames moves it onto the destination by handle. Until
 * a rename or Keep succeeds, its destructor discards it. PutOwnFileInPlace does the same for an
 * existing file, moving a file in use aside and queuing that aside file for deletion at restart.
 */
#include "FilePlacement.h"

#include "FileHelpers.h"
#include "InstallSystemApi.h"
#include "ProcessLogger.h"
#include "SafeFolderFiles.h"
#include "Sha2.h"
#include "UpdatePackage.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace
{

// Read size per step, 256 KiB, for hashing and copying; the last read may return fewer bytes, and
// a read of 0 bytes ends the loops.
constexpr DWORD COPY_CHUNK = 256 * 1024;

// With no backslash, ReverseFind gives -1, so the whole path is the name; "C:\\App\\a.dll" gives
// "a.dll".
CString NameOf(const CString& path)
{
    return path.Mid(path.ReverseFind(L'\\') + 1);
}

DWORD Rewind(HANDLE file)
{
    const LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : ::GetLastError();
}

std::wstring HexOf(const BYTE* bytes, std::size_t count)
{
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
    {
        // High nibble first, lowercase: byte 0xA7 gives "a7", so `count` bytes give 2*count
        // characters.
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}

std::wstring FinalDigest(YCommon::CSha512& sha)
{
    // SHA-512 yields 64 bytes, hence a 128-character hex string.
    BYTE digest[64];
    sha.Final(digest);
    return HexOf(digest, sizeof(digest));
}

// FILE_RENAME_INFO as FileRenameInfoEx reads it: flags in place of the replace-if-exists byte.
// Declared here because headers for older systems have neither the flag form nor the class.
struct RenameInfoEx
{
    // Sits at the same offset as FILE_RENAME_INFO's ReplaceIfExists; RenameByHandle writes only
    // one of the two, chosen by `kind`.
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
};
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;

// False with `error` set to the system's reason, 0 when it gave none.
bool RenameByHandle(HANDLE file, const CString& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags, DWORD& error)
{
    const std::size_t nameBytes = static_cast<std::size_t>(to.GetLength()) * sizeof(wchar_t);
    // sizeof already counts one WCHAR of FileName, so the buffer holds the name's bytes plus that
    // slack. No terminator is copied: FileNameLength gives the length in bytes.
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
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, to.GetString(), nameBytes);
    error = ERROR_SUCCESS;
    if (CurrentInstallSystemApi().SetFileInformationByHandle(file, kind, rename, static_cast<DWORD>(buffer.size())))
        return true;
    error = ::GetLastError();
    return false;
}

} // namespace

CDestinationFolder::CDestinationFolder(const CString& destination, bool userWritable)
    : m_destination(destination), m_userWritable(userWritable)
{
    // m_folder is everything before the last backslash: "C:\\App\\a.dll" gives "C:\\App", and a
    // path without one gives an empty folder.
    const int slash = destination.ReverseFind(L'\\');
    m_folder = slash < 0 ? CString() : destination.Left(slash);
}

YCommon::CScopedFileHandle CDestinationFolder::Open(const CString& path, DWORD access, DWORD share,
                                                    DWORD disposition) const
{
    // In a user-writable folder only the name of `path` is used, opened inside m_folder, so `path`
    // must lie in that folder. Otherwise the full path is opened directly.
    if (m_userWritable)
        return YCommon::OpenFileInFolder(m_folder, NameOf(path), access, share, disposition);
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
        // A file that is already gone counts as deleted; any other failure to open it returns
        // false.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // A read-only file refuses to be deleted: a copy of a read-only file is one too.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof(basic)) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // In FILE_BASIC_INFO an attribute value of 0 means "leave unchanged", so a file that had
        // only the read-only bit gets FILE_ATTRIBUTE_NORMAL, which actually clears it.
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition{};
    // Marks the file for deletion; it disappears once the last handle, this one included, is
    // closed.
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof(disposition)) !=
           FALSE;
}

std::wstring DigestOfOpenFile(HANDLE file)
{
    // Any seek or read failure gives an empty digest, which IsEntryDigest never accepts.
    if (Rewind(file) != ERROR_SUCCESS)
        return std::wstring();
    YCommon::CSha512 sha;
    std::vector<BYTE> buffer(COPY_CHUNK);
    for (;;)
    {
        DWORD done = 0;
        if (!::ReadFile(file, buffer.data(), COPY_CHUNK, &done, nullptr))
            return std::wstring();
        if (done == 0)
            break;
        sha.Update(buffer.data(), done);
    }
    return FinalDigest(sha);
}

bool IsEntryDigest(const std::wstring& hash, const std::wstring& digest)
{
    return !digest.empty() && HashBeginsWithDigest(hash, digest.c_str());
}

CNewFile::CNewFile(const CDestinationFolder& folder, const wchar_t* suffix)
    : m_folder(folder), m_path(folder.Sibling(suffix))
{
}

CNewFile::~CNewFile()
{
    // A file that was neither renamed into place nor kept is deleted.
    if (!m_kept)
        Discard();
}

DWORD CNewFile::Create(DWORD access, DWORD share)
{
    m_file.Reset();
    m_kept = false;
    // A leftover file under the sibling name is removed first so that CREATE_NEW can succeed. If
    // it cannot be removed, CREATE_NEW fails rather than reusing it.
    m_folder.Delete(m_path);
    m_file = m_folder.Open(m_path, access, share, CREATE_NEW);
    return m_file ? ERROR_SUCCESS : ::GetLastError();
}

DWORD CNewFile::CopyFrom(HANDLE source, std::wstring& digest)
{
    digest.clear();
    // No sharing, so nobody else can open the new file while it is written. DELETE access lets the
    // same handle later rename or discard it.
    DWORD error = Create(GENERIC_READ | GENERIC_WRITE | DELETE, 0);
    if (error == ERROR_SUCCESS)
        error = Rewind(source);
    // The digest covers the bytes as written, not a re-read, so it matches exactly what went into
    // the new file.
    YCommon::CSha512 sha;
    std::vector<BYTE> buffer(COPY_CHUNK);
    const InstallSystemApi& api = CurrentInstallSystemApi();
    while (error == ERROR_SUCCESS)
    {
        DWORD read = 0;
        if (!api.ReadFile(source, buffer.data(), COPY_CHUNK, &read, nullptr))
        {
            error = ::GetLastError();
            break;
        }
        if (read == 0)
            break;
        DWORD written = 0;
        if (!api.WriteFile(m_file.Get(), buffer.data(), read, &written, nullptr))
            error = ::GetLastError();
        else if (written != read)
            error = ERROR_WRITE_FAULT;
        else
            sha.Update(buffer.data(), written);
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(m_file.Get()))
        error = ::GetLastError();
    // Any failure discards the partly written file and leaves `digest` empty.
    if (error != ERROR_SUCCESS)
    {
        Discard();
        return error;
    }
    digest = FinalDigest(sha);
    return ERROR_SUCCESS;
}

DWORD CNewFile::CreateForWriter()
{
    return Create(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

DWORD CNewFile::Reopen(std::wstring& digest, std::int64_t& size)
{
    digest.clear();
    // -1 and an empty digest mark failure. A success return can still carry an empty digest when
    // the re-read fails, and IsEntryDigest rejects that.
    size = -1;
    m_file.Reset();
    m_file = m_folder.Open(m_path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
    if (!m_file)
        return ::GetLastError();
    LARGE_INTEGER length{};
    // Flushing needs the write access requested on open.
    if (!::GetFileSizeEx(m_file.Get(), &length) || !::FlushFileBuffers(m_file.Get()))
        return ::GetLastError();
    size = length.QuadPart;
    digest = DigestOfOpenFile(m_file.Get());
    return ERROR_SUCCESS;
}

bool CNewFile::Rename(FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags, DWORD& error)
{
    if (!m_file)
    {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (!RenameByHandle(m_file.Get(), m_folder.Destination(), kind, flags, error))
        return false;
    // Once renamed, the handle refers to the destination itself. It is marked kept and closed so
    // that neither the destructor nor Discard deletes the placed file.
    m_kept = true;
    m_file.Reset();
    return true;
}

bool CNewFile::RenameOverDestination(DWORD& error)
{
    return Rename(FileRenameInfo, RENAME_REPLACE_IF_EXISTS, error);
}

bool CNewFile::ReplaceDestinationInUse(DWORD& error)
{
    // The extended form with POSIX semantics can replace a name whose file others still hold open.
    return Rename(kFileRenameInfoEx, RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS, error);
}

void CNewFile::Discard()
{
    // Deleting through the open handle comes first, since with no sharing no other open could
    // succeed. If that fails, or no handle is held, the file is deleted by path.
    if (m_file)
    {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        const bool deleted = ::SetFileInformationByHandle(m_file.Get(), FileDispositionInfo, &disposition,
                                                          sizeof(disposition)) != FALSE;
        m_file.Reset();
        if (deleted)
            return;
    }
    m_folder.Delete(m_path);
}

void CNewFile::Keep()
{
    m_kept = true;
    m_file.Reset();
}

CString FreeAsideName(const CString& destination)
{
    CString aside = destination + kAsideSuffix;
    // Tries destination plus kAsideSuffix, then the same name with 0, 1, 2 and so on appended
    // until one is free. For example, if the plain and the 0 names both exist, the result ends in
    // 1.
    for (int counter = 0; YCommon::IsFileExist(aside); ++counter)
        aside.Format(L"%ls%ls%d", destination.GetString(), kAsideSuffix, counter);
    return aside;
}

DWORD QueueDeletionAtRestart(const CString& path)
{
    // A null new name with MOVEFILE_DELAY_UNTIL_REBOOT registers the file for deletion at the next
    // restart.
    if (CurrentInstallSystemApi().MoveFileExW(path.GetString(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return ERROR_SUCCESS;
    return ::GetLastError();
}

DWORD PutOwnFileInPlace(const CDestinationFolder& folder, const CString& ownFile)
{
    const YCommon::CScopedFileHandle file =
        folder.Open(ownFile, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file)
        return ::GetLastError();
    const CString& destination = folder.Destination();
    DWORD error = ERROR_SUCCESS;
    DWORD ignored = ERROR_SUCCESS;
    // The plain rename's error is kept for reporting; the extended form is only a second try, and
    // its error is dropped.
    if (RenameByHandle(file.Get(), destination, FileRenameInfo, RENAME_REPLACE_IF_EXISTS, error) ||
        RenameByHandle(file.Get(), destination, kFileRenameInfoEx, RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS,
                       ignored))
        return ERROR_SUCCESS;

    // In use: the file that holds the name goes aside, and this one takes its place at once.
    const InstallSystemApi& api = CurrentInstallSystemApi();
    const CString aside = FreeAsideName(destination);
    // If the old file cannot be moved aside, the plain rename's error is returned, or
    // ERROR_GEN_FAILURE when there is none.
    if (!api.MoveFileExW(destination.GetString(), aside.GetString(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    if (!RenameByHandle(file.Get(), destination, FileRenameInfo, RENAME_REPLACE_IF_EXISTS, error))
    {
        // Without MOVEFILE_REPLACE_EXISTING, putting the old file back never overwrites something
        // that took the name in the meantime.
        api.MoveFileExW(aside.GetString(), destination.GetString(), MOVEFILE_WRITE_THROUGH);
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    // The new file is already in place, so a failure to queue the aside file is only logged.
    const DWORD queued = QueueDeletionAtRestart(aside);
    if (queued != ERROR_SUCCESS)
        GetLogger().Warn(fmt::format("Move temp file to delay reboot fail, {}", queued));
    return ERROR_SUCCESS;
}
