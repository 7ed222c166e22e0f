// Putting one downloaded file in place. What it replaces is often in use (the launcher, the
// shared service, shell extensions, fonts), hence the chain: the new file renamed over the old
// one; the old one replaced in one step, or moved aside (deleted at the next restart) and the new
// one renamed in straight after; copy; copy in place; and fetch the file again. The new bytes
// always reach the destination's folder as a file of this process's own (FilePlacement.h).
#include "FileReplacement.h"

#include "Codesign.h"

#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileListRollback.h"
#include "InstallSystemApi.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"
#include "TaskRetry.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"

#include <fmt/format.h>
#include <shlobj.h>

#include <cwctype>
#include <string>
#include <vector>

namespace
{

constexpr DWORD MOVE_FLAGS = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
constexpr DWORD COPY_CHUNK = 65536;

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

DWORD ReadExactly(HANDLE file, BYTE* buffer, DWORD size)
{
    DWORD done = 0;
    if (!CurrentInstallSystemApi().ReadFile(file, buffer, size, &done, nullptr))
        return ::GetLastError();
    return done == size ? ERROR_SUCCESS : ERROR_READ_FAULT;
}

DWORD WriteExactly(HANDLE file, const BYTE* buffer, DWORD size)
{
    DWORD done = 0;
    if (!CurrentInstallSystemApi().WriteFile(file, buffer, size, &done, nullptr))
        return ::GetLastError();
    return done == size ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD Rewind(HANDLE file)
{
    const LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : ::GetLastError();
}

// Writes everything `source` holds over the destination as a file anew, as the system's copy
// does: it fails while anyone else has the old file open.
DWORD CopyReplacing(HANDLE source, const CDestinationFolder& folder)
{
    const YCommon::CScopedFileHandle target = folder.Open(folder.Destination(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!target)
        return ::GetLastError();
    DWORD error = Rewind(source);
    std::vector<BYTE> buffer(COPY_CHUNK);
    while (error == ERROR_SUCCESS)
    {
        DWORD done = 0;
        if (!CurrentInstallSystemApi().ReadFile(source, buffer.data(), COPY_CHUNK, &done, nullptr))
            return ::GetLastError();
        if (done == 0)
            break;
        error = WriteExactly(target.Get(), buffer.data(), done);
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(target.Get()))
        error = ::GetLastError();
    return error;
}

// The cached download, held so that nobody can write, rename or delete it while its bytes are
// taken: the cache lies in the user's writable folder.
class CheckedSource
{
public:
    explicit CheckedSource(const CString& path)
    {
        m_file.Reset(::CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        m_openError = m_file ? ERROR_SUCCESS : ::GetLastError();
    }

    // A download that vanished from the cache is no reason to stop: the fall-backs fetch it
    // again. Any other failure to hold it means it cannot be checked.
    bool IsMissing() const
    {
        return m_openError == ERROR_FILE_NOT_FOUND || m_openError == ERROR_PATH_NOT_FOUND;
    }
    bool IsOpen() const { return m_file.IsValid(); }
    DWORD OpenError() const { return m_openError; }
    HANDLE Get() const { return m_file.Get(); }
    void Close() { m_file.Reset(); }

private:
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
                    const kovex::_FileInfoFile& entry, CFileListRollback& list)
        : m_fileInfo(fileInfo), m_entry(entry), m_cacheFolder(GetUpdaterFolder(updaterName)),
          m_sourcePath(m_cacheFolder + entry.hash.c_str()), m_destination(ExpandPathMacros(entry.path)),
          m_folder(m_destination, IsUnderUserWritableRoot(entry.path)), m_list(list), m_source(m_sourcePath),
          m_newFile(m_folder)
    {
    }

    int Run(bool secondAttempt)
    {
        if (!m_source.IsOpen() && !m_source.IsMissing())
            throw AutoUpdateNotHandledException("Open downloaded file fail",
                                                static_cast<std::int32_t>(m_source.OpenError()));
        if (!secondAttempt)
            return FirstAttempt();
        if (SecondAttempt() == Outcome::Placed)
            Placed();
        return 2;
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
        std::wstring digest;
        error = m_newFile.CopyFrom(m_source.Get(), digest);
        if (error == YCommon::ERROR_LINK_REFUSED)
        {
            // Whatever else the step did there would follow the link too.
            GetLogger().Error(L"Destination folder is reached through a link: " + m_destination);
            throw AutoUpdateNotHandledException("File move fail", static_cast<std::int32_t>(error));
        }
        if (error != ERROR_SUCCESS)
            return false;
        // The download step checked the cached bytes, but the cache may have been written since.
        if (!IsEntryDigest(m_entry.hash, digest))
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

    // Creates the destination's folder and renames the new file over the destination. True when
    // it is there; otherwise `error` is the code E of the failed move.
    bool Move(DWORD& error)
    {
        if (CurrentInstallSystemApi().SHCreateDirectoryExW(nullptr, m_folder.Folder().GetString(), nullptr) ==
            ERROR_ACCESS_DENIED)
            throw AutoUpdateNoPermissionException("Make sure directory exists from file fail");
        GetLogger().Debug(L"Move file: " + m_sourcePath + L" -> " + m_destination);
        if (PrepareNewFile(error) && m_newFile.RenameOverDestination(error))
            return true;
        const std::string text = fmt::format("File move fail: {}", error);
        GetLogger().Warn(text);
        // A failure that gives no reason cannot be handled by any fall-back.
        if (error == ERROR_SUCCESS)
            throw AutoUpdateNotHandledException(text);
        return false;
    }

    int FirstAttempt()
    {
        DWORD error = ERROR_SUCCESS;
        if (Move(error))
        {
            Placed();
            return 1;
        }
        LocalFileLog& log = GetLogger();
        log.Warn(fmt::format("File move fail ({}), try again with temp path", error));
        if (!GetEngineContext().bAdmin)
            throw AutoUpdateNoPermissionException("Move file to temp and register");

        // In use: where the system offers it, the new file takes the name in one step and the old
        // one lives on, nameless, for its users.
        DWORD inUseError = ERROR_SUCCESS;
        if (m_newFile.IsOpen() && m_newFile.ReplaceDestinationInUse(inUseError))
        {
            log.Info(L"Replace file in use in one step - " + m_destination);
            Placed();
            return 2;
        }
        log.Debug(L"Move file with delete next boot - " + m_destination);

        const CString aside = FreeAsideName(m_destination);
        m_list.Journal().NoteAside(m_destination, aside);
        bool movedAside = false;
        if (CurrentInstallSystemApi().MoveFileExW(m_destination.GetString(), aside.GetString(), MOVE_FLAGS))
        {
            movedAside = true;
        }
        else
        {
            const DWORD asideError = ::GetLastError();
            switch (asideError)
            {
            case ERROR_ACCESS_DENIED:
                if (!IsInWindowsFolder(m_destination))
                    throw AutoUpdateNoPermissionException("Move file to temp fail");
                log.Info(fmt::format("File move to temp fail: {}, Skip update file (within Windows folder)",
                                     asideError));
                break;
            case ERROR_SHARING_VIOLATION:
                log.Warn(L"Move file to temp sharing violation (continue): " + m_destination);
                break;
            case ERROR_SUCCESS:
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                break;
            default:
                throw AutoUpdateNotHandledException("Move file to temp fail",
                                                    static_cast<std::int32_t>(asideError));
            }
        }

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
        {
            const DWORD deletionError = QueueDeletionAtRestart(aside);
            if (deletionError != ERROR_SUCCESS)
                log.Warn(fmt::format("Move temp file to delay reboot fail, {}", deletionError));
        }
        Placed();
        return 2;
    }

    Outcome SecondAttempt()
    {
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
        if (!CopyInPlace() && !DirectDownload())
            throw AutoUpdateUnknownExceptionWithCheckProcess(m_destination.GetString(), error);
        return Outcome::Placed;
    }

    // The copies that write over the old file itself, which takes no rename: only where a
    // complete copy of the old bytes is kept, for the list to put back.
    bool CopyInPlace()
    {
        LocalFileLog& log = GetLogger();
        if (!m_list.HasBackup(m_destination))
        {
            log.Warn(L"Copy in place refused, no copy of the old file is kept: " + m_destination);
            return false;
        }
        const DWORD copyError = m_source.IsOpen() ? CopyReplacing(m_source.Get(), m_folder) : m_source.OpenError();
        if (copyError == ERROR_SUCCESS)
            return true;
        log.Warn(fmt::format("Copy with windows api fail: {}", copyError));
        return m_source.IsOpen() && CopyWithOpenFile(m_source.Get(), m_folder) == ERROR_SUCCESS;
    }

    bool DirectDownload()
    {
        // Its new file takes the same name beside the destination.
        m_newFile.Discard();
        return CopyWithDirectDownload(m_fileInfo, m_entry, m_destination) == ERROR_SUCCESS;
    }

    // Puts the old file back under its name; it stays under its aside name when it cannot.
    void PutBack(const CString& aside)
    {
        LocalFileLog& log = GetLogger();
        log.Warn(L"Nothing replaced the file, put the old one back: " + aside + L" -> " + m_destination);
        if (!CurrentInstallSystemApi().MoveFileExW(aside.GetString(), m_destination.GetString(),
                                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            log.Error(fmt::format("Put back the old file fail: {}", ::GetLastError()));
    }

    // The new file is in place: the download has done its part, and the file takes the access
    // rights that its folder passes on, and none of its own.
    void Placed()
    {
        m_source.Close();
        YCommon::DeleteFileInFolder(m_cacheFolder, m_entry.hash.c_str());
        ACL emptyList;
        if (!::InitializeAcl(&emptyList, sizeof(emptyList), ACL_REVISION))
            throw AutoUpdateNotHandledException(
                fmt::format("Change file security info fail in initialize ({})", ::GetLastError()));
        const YCommon::CScopedFileHandle file = m_folder.Open(
            m_destination, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            OPEN_EXISTING);
        const DWORD status = file ? CurrentInstallSystemApi().SetSecurityInfo(
                                        file.Get(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &emptyList, nullptr)
                                  : ::GetLastError();
        if (status != ERROR_SUCCESS)
            throw AutoUpdateNotHandledException(fmt::format("Change file security info fail ({})", status));
    }

    const kovex::FileInfo& m_fileInfo;
    const kovex::_FileInfoFile& m_entry;
    const CString m_cacheFolder;
    const CString m_sourcePath;
    const CString m_destination;
    const CDestinationFolder m_folder;
    CFileListRollback& m_list;
    CheckedSource m_source;
    CNewFile m_newFile;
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
    LARGE_INTEGER size{};
    DWORD error = ::GetFileSizeEx(source, &size) ? Rewind(source) : ::GetLastError();
    if (error == ERROR_SUCCESS && static_cast<ULONGLONG>(size.QuadPart) > MAXDWORD)
        error = ERROR_FILE_TOO_LARGE;
    std::vector<BYTE> buffer;
    if (error == ERROR_SUCCESS)
    {
        buffer.resize(static_cast<std::size_t>(size.QuadPart));
        error = ReadExactly(source, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (error != ERROR_SUCCESS)
    {
        log.Warn(fmt::format("Copy with open file fail (Read from): {}", error));
        return error;
    }
    error = WriteExactly(target.Get(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (error != ERROR_SUCCESS)
    {
        log.Warn(fmt::format("Copy with open file fail (Write to): {}", error));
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
        return FileReplacement(m_strName, fileInfo, entry, *m_pFileListInProgress).Run(secondAttempt != 0);

    // Outside a file list: the one file is a list of its own, kept and journaled the same way.
    CFileListRollback list;
    list.Keep(entry);
    try
    {
        const int result = FileReplacement(m_strName, fileInfo, entry, list).Run(secondAttempt != 0);
        list.Commit();
        return result;
    }
    catch (...)
    {
        list.RollBack();
        throw;
    }
}
