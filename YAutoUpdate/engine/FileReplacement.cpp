// Putting one downloaded file in place. What it replaces is often in use (the launcher, the
// shared service, shell extensions, fonts), hence the chain: the new file renamed over the old
// one; the old one replaced in one step, or moved aside (deleted at the next restart) and the new
// one renamed in straight after; copy; copy in place; and fetch the file again. The new bytes
// always reach the destination's folder as a file of this process's own (FilePlacement.h).
#include "FileReplacement.h"

#include "Codesign.h"

#include "BuiltinUpdater.h"
#include "DirectDownload.h"
#include "EngineContext.h"
#include "FileCopy.h"
#include "FileListRollback.h"
#include "InstallSystemApi.h"
#include "JournaledAsides.h"
#include "OwnLauncher.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"
#include "TaskRetry.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"
#include "UpdatePackage.h"

#include <fmt/format.h>
#include <shlobj.h>

#include <cwctype>
#include <string>
#include <vector>

namespace
{

std::string Ansi(const CString& text)
{
    return YCommon::ToAnsiString(text).GetString();
}

CString UpperCased(CString text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        text.SetAt(i, static_cast<wchar_t>(std::towupper(text[i])));
    return text;
}

YCommon::FileByteIo InstallByteIo()
{
    const InstallSystemApi& api = CurrentInstallSystemApi();
    return {api.ReadFile, api.WriteFile};
}

// Writes everything `source` holds over the destination as a file anew, as the system's copy
// does: it fails while anyone else has the old file open.
DWORD CopyReplacing(HANDLE source, const CDestinationFolder& folder)
{
    const YCommon::CScopedFileHandle target = folder.Open(folder.Destination(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!target)
        return ::GetLastError();
    const DWORD error = YCommon::CopyFileBytes(source, target.Get(), InstallByteIo());
    if (error != ERROR_SUCCESS)
        return error;
    return ::FlushFileBuffers(target.Get()) ? ERROR_SUCCESS : ::GetLastError();
}

// The cached download, held so that nobody can write, rename or delete it while its bytes are
// taken. The cache lies in the user's writable folder: the entry is opened, under the name the
// download step gave it, in the cache folder held from the user's local application data down, so
// that no link is followed and the handle is checked to be that entry itself.
class CheckedSource
{
public:
    CheckedSource(const CString& component, const std::wstring& name)
        : m_cache(HoldUpdaterFolder(component)), m_name(name.c_str())
    {
        if (m_cache)
            m_file = m_cache.Open(m_name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        m_openError = m_file ? ERROR_SUCCESS : ::GetLastError();
    }

    // A download that vanished from the cache is no reason to stop: it is fetched again. Any
    // other failure to hold it means it cannot be checked.
    bool IsMissing() const
    {
        return m_openError == ERROR_FILE_NOT_FOUND || m_openError == ERROR_PATH_NOT_FOUND;
    }
    bool IsOpen() const { return m_file.IsValid(); }
    DWORD OpenError() const { return m_openError; }
    HANDLE Get() const { return m_file.Get(); }
    // Deletes the entry, which has done its part, through the held folder.
    void Remove()
    {
        m_file.Reset();
        if (m_cache)
            m_cache.Delete(m_name);
    }

private:
    YCommon::CSafeFolder m_cache;
    CString m_name;
    YCommon::CScopedFileHandle m_file;
    DWORD m_openError = ERROR_SUCCESS;
};

// How the second attempt ended without an exception.
enum class Outcome
{
    Placed,
    LeftUnchanged, // a file under the Windows folder that the system would not release
};

class FileReplacement
{
public:
    FileReplacement(const CString& updaterName, const kovex::FileInfo& fileInfo,
                    const kovex::_FileInfoFile& entry, CFileListRollback& list, HANDLE cancelEvent)
        : m_fileInfo(fileInfo), m_entry(entry), m_cancelEvent(cancelEvent),
          m_sourcePath(GetUpdaterFolder(updaterName) + CacheNameOf(entry).c_str()),
          m_destination(ExpandPathMacros(entry.path)), m_folder(m_destination, IsUnderUserWritableRoot(entry.path)),
          m_list(list), m_source(updaterName, CacheNameOf(entry)), m_newFile(m_folder)
    {
    }

    int Run(bool secondAttempt)
    {
        if (!m_source.IsOpen() && !m_source.IsMissing())
            throw AutoUpdateNotHandledException("Open downloaded file fail",
                                                static_cast<std::int32_t>(m_source.OpenError()));
        if (secondAttempt)
        {
            DWORD error = ERROR_SUCCESS;
            if (!ObtainNewFile(error))
                return NoNewFile(error);
            if (SecondAttempt() == Outcome::Placed)
                Placed();
            return 2;
        }
        return FirstAttempt();
    }

private:
    // The new file beside the destination, made once for every attempt: filled from the held
    // download and checked on the bytes written. False with `error` when it cannot be made.
    bool PrepareNewFile(DWORD& error)
    {
        if (m_newFile.IsOpen())
            return true;
        if (!m_source.IsOpen())
        {
            error = m_source.OpenError();
            return false;
        }
        // The download step checked the cached bytes, but the cache may have been written since:
        // no more bytes than the manifest's size are taken from it.
        std::wstring digest;
        const std::uint64_t size = m_entry.size > 0 ? static_cast<std::uint64_t>(m_entry.size) : 0;
        error = m_newFile.CopyFrom(m_source.Get(), digest, size);
        if (error == YCommon::ERROR_LINK_REFUSED)
            RefuseLink();
        if (error != ERROR_SUCCESS && error != ERROR_FILE_TOO_LARGE)
            return false;
        if (error == ERROR_FILE_TOO_LARGE || !IsEntryDigest(m_entry.hash, digest))
        {
            m_newFile.Discard();
            throw AutoUpdateNotHandledException("Downloaded file does not match its digest: " +
                                                Ansi(m_entry.path.c_str()));
        }
        if (m_entry.codesign)
        {
            const std::uint32_t result = TryTaskRepeatedly([this]() -> std::uint32_t {
                return VerifyCodesignOfOpenFile(m_newFile.Handle(), m_newFile.Path());
            });
            if (result != 0)
            {
                m_newFile.Discard();
                throw AutoUpdateInvalidCodesignException(Ansi(m_entry.path.c_str()), result);
            }
        }
        return true;
    }

    // Whatever else the step did there would follow the link too.
    [[noreturn]] void RefuseLink() const
    {
        GetLogger().Error(L"Destination folder is reached through a link: " + m_destination);
        throw AutoUpdateNotHandledException("File move fail", static_cast<std::int32_t>(YCommon::ERROR_LINK_REFUSED));
    }

    // Creates the destination's folder and logs the move to come.
    void PrepareFolder()
    {
        const int made = m_folder.MakeFolder();
        if (made == ERROR_ACCESS_DENIED)
            throw AutoUpdateNoPermissionException("Make sure directory exists from file fail");
        if (made == static_cast<int>(YCommon::ERROR_LINK_REFUSED))
            RefuseLink();
        GetLogger().Debug(L"Move file: " + m_sourcePath + L" -> " + m_destination);
    }

    // A move that failed with `error`.
    static void MoveFailed(DWORD error)
    {
        const std::string text = fmt::format("File move fail: {}", error);
        GetLogger().Warn(text);
        // A failure that gives no reason cannot be handled by any fall-back.
        if (error == ERROR_SUCCESS)
            throw AutoUpdateNotHandledException(text);
    }

    // The complete, checked new file beside the destination, before anything at the destination
    // changes: from the download, or, when that is gone or cannot be copied, fetched again from
    // the program's update server. False with `error`, the reason the download could not serve.
    bool ObtainNewFile(DWORD& error)
    {
        PrepareFolder();
        if (PrepareNewFile(error))
            return true;
        MoveFailed(error);
        if (!FetchNewFile())
            return false;
        m_fetched = true;
        return true;
    }

    // No new file could be had: the destination stays as it was.
    int NoNewFile(DWORD error)
    {
        if (!IsInWindowsFolder(m_destination))
            throw AutoUpdateUnknownExceptionWithCheckProcess(m_destination.GetString(), error);
        GetLogger().Info(fmt::format("File move fail: {}, Skip update file (within Windows folder)", error));
        return 2;
    }

    // Renames the new file over the destination. True when it is there; otherwise `error` is the
    // code E of the failed move.
    bool Move(DWORD& error)
    {
        if (m_newFile.RenameOverDestination(error))
            return true;
        MoveFailed(error);
        return false;
    }

    int FirstAttempt()
    {
        DWORD error = ERROR_SUCCESS;
        if (!ObtainNewFile(error))
            return NoNewFile(error);
        if (Move(error))
        {
            Placed();
            return m_fetched ? 2 : 1;
        }
        LocalFileLog& log = GetLogger();
        log.Warn(fmt::format("File move fail ({}), try again with temp path", error));
        if (!GetEngineContext().bAdmin)
            throw AutoUpdateNoPermissionException("Move file to temp and register");

        // In use: where the system offers it, the new file takes the name in one step and the old
        // one lives on, nameless, for its users.
        DWORD inUseError = ERROR_SUCCESS;
        if (m_newFile.ReplaceDestinationInUse(inUseError))
        {
            log.Info(L"Replace file in use in one step - " + m_destination);
            Placed();
            return 2;
        }
        log.Debug(L"Move file with delete next boot - " + m_destination);

        // The launcher's own file must not be left nameless by a kill between the two renames.
        QueueOwnLauncherRenameAtRestart(m_destination, m_folder.UserWritable(), m_newFile.Path());
        CString aside;
        const DWORD asideError = MoveDestinationAside(m_folder, m_list.Journal(), aside);
        switch (asideError)
        {
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            break;
        case ERROR_ACCESS_DENIED:
            if (!IsInWindowsFolder(m_destination))
                throw AutoUpdateNoPermissionException("Move file to temp fail");
            log.Info(fmt::format("File move to temp fail: {}, Skip update file (within Windows folder)", asideError));
            break;
        case ERROR_SHARING_VIOLATION:
            log.Warn(L"Move file to temp sharing violation (continue): " + m_destination);
            break;
        case YCommon::ERROR_LINK_REFUSED:
            RefuseLink();
        default:
            throw AutoUpdateNotHandledException("Move file to temp fail", static_cast<std::int32_t>(asideError));
        }
        const bool movedAside = asideError == ERROR_SUCCESS;

        // The old file must not be lost when nothing takes its place.
        Outcome outcome;
        try
        {
            outcome = SecondAttempt();
        }
        catch (...)
        {
            if (movedAside)
                PutBack(aside);
            throw;
        }
        if (outcome == Outcome::LeftUnchanged)
        {
            if (movedAside)
                PutBack(aside);
            return 2;
        }
        // Only now that the new file is in place may the old one go for good.
        if (movedAside)
            GiveUpAside(m_folder, aside, m_list.Journal().Path());
        Placed();
        return 2;
    }

    Outcome SecondAttempt()
    {
        PrepareFolder();
        DWORD error = ERROR_SUCCESS;
        if (Move(error))
            return Outcome::Placed;
        LocalFileLog& log = GetLogger();
        if (IsInWindowsFolder(m_destination))
        {
            log.Info(fmt::format("File move fail: {}, Skip update file (within Windows folder)", error));
            return Outcome::LeftUnchanged;
        }
        log.Info(std::string("Dest file is locked. try file copy."));
        if (!CopyInPlace())
            throw AutoUpdateUnknownExceptionWithCheckProcess(m_destination.GetString(), error);
        return Outcome::Placed;
    }

    // The copies that write the checked new file over the old file itself, which takes no rename:
    // only where a complete copy of the old bytes is kept, for the list to put back.
    bool CopyInPlace()
    {
        LocalFileLog& log = GetLogger();
        if (!m_list.HasBackup(m_destination))
        {
            log.Warn(L"Copy in place refused, no copy of the old file is kept: " + m_destination);
            return false;
        }
        const DWORD copyError = CopyReplacing(m_newFile.Handle(), m_folder);
        if (copyError == ERROR_SUCCESS)
            return true;
        log.Warn(fmt::format("Copy with windows api fail: {}", copyError));
        return CopyWithOpenFile(m_newFile.Handle(), m_folder) == ERROR_SUCCESS;
    }

    bool FetchNewFile()
    {
        return CopyWithDirectDownload(m_fileInfo, m_entry, m_newFile, m_cancelEvent) == ERROR_SUCCESS;
    }

    // Puts the old file back under its name; it stays under its aside name when it cannot.
    void PutBack(const CString& aside)
    {
        LocalFileLog& log = GetLogger();
        log.Warn(L"Nothing replaced the file, put the old one back: " + aside + L" -> " + m_destination);
        const DWORD error = PutAsideBack(m_folder, aside);
        if (error != ERROR_SUCCESS)
            log.Error(fmt::format("Put back the old file fail: {}", error));
    }

    // The new file is in place: the download has done its part, and the file takes the access
    // rights that its folder passes on, and none of its own.
    void Placed()
    {
        m_source.Remove();
        ACL emptyList;
        if (!::InitializeAcl(&emptyList, sizeof(emptyList), ACL_REVISION))
            throw AutoUpdateNotHandledException(
                fmt::format("Change file security info fail in initialize ({})", ::GetLastError()));
        // The system takes the file's folder to inherit from by the file's name. Held without delete
        // sharing, the name stays this file's until the call is done: nobody can swap it for a link.
        const YCommon::CScopedFileHandle pinned =
            m_folder.Open(m_destination, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        CString path = m_destination;
        const DWORD status = pinned ? CurrentInstallSystemApi().SetNamedSecurityInfoW(
                                          path.GetBuffer(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &emptyList, nullptr)
                                    : ::GetLastError();
        path.ReleaseBuffer();
        if (status != ERROR_SUCCESS)
            throw AutoUpdateNotHandledException(fmt::format("Change file security info fail ({})", status));
    }

    const kovex::FileInfo& m_fileInfo;
    const kovex::_FileInfoFile& m_entry;
    const HANDLE m_cancelEvent;
    const CString m_sourcePath;
    const CString m_destination;
    const CDestinationFolder m_folder;
    CFileListRollback& m_list;
    CheckedSource m_source;
    CNewFile m_newFile;
    bool m_fetched = false; // the new file came from the server, not from the download
};

} // namespace

bool IsInWindowsFolder(const CString& path)
{
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Windows, 0, nullptr, &folder)))
    {
        ::CoTaskMemFree(folder);
        return false;
    }
    const CString windows = UpperCased(folder);
    ::CoTaskMemFree(folder);
    if (windows.IsEmpty())
        return false;
    return UpperCased(path).Find(windows) == 0;
}

DWORD CopyWithOpenFile(HANDLE source, const CDestinationFolder& destination)
{
    LocalFileLog& log = GetLogger();
    const YCommon::CScopedFileHandle target = destination.Open(
        destination.Destination(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    if (!target)
    {
        const DWORD error = ::GetLastError();
        log.Warn(fmt::format("Copy with open file fail (CreateFile to): {}", error));
        return error;
    }
    YCommon::CopyFailure failure = YCommon::CopyFailure::None;
    DWORD error = YCommon::CopyFileBytes(source, target.Get(), InstallByteIo(), nullptr, &failure);
    if (error != ERROR_SUCCESS)
    {
        const char* const step = failure == YCommon::CopyFailure::Write ? "Write to" : "Read from";
        log.Warn(fmt::format("Copy with open file fail ({}): {}", step, error));
        return error;
    }
    // A longer old file keeps no tail of its own.
    if (!::SetEndOfFile(target.Get()))
    {
        error = ::GetLastError();
        log.Warn(fmt::format("Copy with open file fail (Set EOF): {}", error));
        return error;
    }
    ::FlushFileBuffers(target.Get());
    return ERROR_SUCCESS;
}

DWORD CopyWithOpenFile(const CString& source, const CString& destination)
{
    const YCommon::CScopedFileHandle file(::CreateFileW(source.GetString(), GENERIC_READ,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        const DWORD error = ::GetLastError();
        GetLogger().Warn(fmt::format("Copy with open file fail (CreateFile from): {}", error));
        return error;
    }
    return CopyWithOpenFile(file.Get(), CDestinationFolder(destination, false));
}

int BuiltinUpdater::MoveProgramFile(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                                    BYTE secondAttempt)
{
    if (m_pFileListInProgress != nullptr)
        return FileReplacement(m_strName, fileInfo, entry, *m_pFileListInProgress, m_hCancelEvent)
            .Run(secondAttempt != 0);

    // Outside a file list: the one file is a list of its own, kept and journaled the same way.
    CFileListRollback list(m_strName);
    list.Keep(entry);
    try
    {
        const int result =
            FileReplacement(m_strName, fileInfo, entry, list, m_hCancelEvent).Run(secondAttempt != 0);
        list.Commit();
        return result;
    }
    catch (...)
    {
        list.RollBack();
        throw;
    }
}
