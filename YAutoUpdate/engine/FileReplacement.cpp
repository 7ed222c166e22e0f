// Putting one downloaded file in place. What it replaces is often in use (the launcher, the
// shared service, shell extensions, fonts), hence the chain: move the new file over the old one;
// move the old one aside (deleted at the next restart) and try again; copy; copy in place; and
// fetch the file again straight into its destination.
#include "FileReplacement.h"

#include "Codesign.h"

#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileHelpers.h"
#include "InstallSystemApi.h"
#include "PathMacros.h"
#include "PendingDeletion.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "ScopedHandle.h"
#include "Sha2.h"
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

// The cached download, held so that nobody else can write, rename or delete it from the moment
// it is checked until it is in place: the cache lies in the user's writable folder, while the
// file goes where only an administrator may write.
class CheckedSource
{
public:
    explicit CheckedSource(const CString& path) : m_path(path)
    {
        m_file.Reset(::CreateFileW(path.GetString(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

    // Lower-case hexadecimal SHA-512 of the held bytes; empty when they cannot be read.
    std::wstring Digest() const
    {
        if (Rewind(m_file.Get()) != ERROR_SUCCESS)
            return std::wstring();
        YCommon::CSha512 sha;
        std::vector<BYTE> buffer(COPY_CHUNK);
        for (;;)
        {
            DWORD done = 0;
            if (!::ReadFile(m_file.Get(), buffer.data(), COPY_CHUNK, &done, nullptr))
                return std::wstring();
            if (done == 0)
                break;
            sha.Update(buffer.data(), done);
        }
        BYTE digest[64];
        sha.Final(digest);
        static const wchar_t hex[] = L"0123456789abcdef";
        std::wstring text;
        for (BYTE b : digest)
        {
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        return text;
    }

    // Renames the held file to `destination`, replacing what is there, as the system's move
    // does; across volumes the move becomes a copy and the cached file goes when released. True
    // when the file is there; otherwise `error` is the system's reason, 0 when it gave none.
    bool MoveTo(const CString& destination, DWORD& error)
    {
        if (!IsOpen())
        {
            error = m_openError;
            return false;
        }
        const std::size_t nameBytes = static_cast<std::size_t>(destination.GetLength()) * sizeof(wchar_t);
        std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(nameBytes);
        memcpy(rename->FileName, destination.GetString(), nameBytes);
        if (CurrentInstallSystemApi().SetFileInformationByHandle(m_file.Get(), FileRenameInfo, rename,
                                                                 static_cast<DWORD>(buffer.size())))
            return true;
        error = ::GetLastError();
        if (error != ERROR_NOT_SAME_DEVICE)
            return false;
        error = CopyReplacing(destination);
        if (error != ERROR_SUCCESS)
            return false;
        DeleteWhenReleased();
        return true;
    }

    // Writes the held bytes to `destination` as a new file in place of the old one, as the
    // system's copy does: it fails while anyone else has the old file open.
    DWORD CopyReplacing(const CString& destination) const
    {
        if (!IsOpen())
            return m_openError;
        const YCommon::CScopedFileHandle target(::CreateFileW(destination.GetString(), GENERIC_WRITE, 0,
                                                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                              nullptr));
        if (!target)
            return ::GetLastError();
        DWORD error = Rewind(m_file.Get());
        std::vector<BYTE> buffer(COPY_CHUNK);
        while (error == ERROR_SUCCESS)
        {
            DWORD done = 0;
            if (!CurrentInstallSystemApi().ReadFile(m_file.Get(), buffer.data(), COPY_CHUNK, &done, nullptr))
                return ::GetLastError();
            if (done == 0)
                break;
            error = WriteExactly(target.Get(), buffer.data(), done);
        }
        return error;
    }

    // Ends the hold once the file is in place.
    void Close() { m_file.Reset(); }

    // Removes the cached file; it goes when the hold ends.
    void DeleteWhenReleased()
    {
        if (!IsOpen())
        {
            ::DeleteFileW(m_path.GetString());
            return;
        }
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(m_file.Get(), FileDispositionInfo, &disposition, sizeof(disposition));
    }

private:
    CString m_path;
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
                    const kovex::_FileInfoFile& entry, HANDLE cancelEvent)
        : m_fileInfo(fileInfo), m_entry(entry), m_cancelEvent(cancelEvent),
          m_sourcePath(GetUpdaterFolder(updaterName) + entry.hash.c_str()),
          m_destination(ExpandPathMacros(entry.path)), m_source(m_sourcePath)
    {
    }

    int Run(bool secondAttempt)
    {
        CheckSource();
        if (!secondAttempt)
            return FirstAttempt();
        if (SecondAttempt() == Outcome::Placed)
            ResetAccess();
        return 2;
    }

private:
    // The bytes about to be installed are those the manifest names: the download step checked
    // them, but the cache may have been written since.
    void CheckSource()
    {
        if (m_source.IsMissing())
            return;
        if (!m_source.IsOpen())
            throw AutoUpdateNotHandledException("Open downloaded file fail",
                                                static_cast<std::int32_t>(m_source.OpenError()));
        const std::wstring digest = m_source.Digest();
        if (digest.empty() || m_entry.hash.compare(0, digest.size(), digest) != 0)
            throw AutoUpdateNotHandledException("Downloaded file does not match its digest: " +
                                                Ansi(m_entry.path.c_str()));
        if (m_entry.codesign)
        {
            const std::uint32_t result = TryTaskRepeatedly(
                [this]() -> std::uint32_t { return VerifyCodesignOfOpenFile(m_source.Get(), m_sourcePath); });
            if (result != 0)
                throw AutoUpdateInvalidCodesignException(Ansi(m_entry.path.c_str()), result);
        }
    }

    // Creates the destination's folder and moves the source there. True when it is there;
    // otherwise `error` is the code E of the failed move.
    bool Move(DWORD& error)
    {
        const int slash = m_destination.ReverseFind(L'\\');
        const CString folder = slash < 0 ? CString() : m_destination.Left(slash);
        if (CurrentInstallSystemApi().SHCreateDirectoryExW(nullptr, folder.GetString(), nullptr) ==
            ERROR_ACCESS_DENIED)
            throw AutoUpdateNoPermissionException("Make sure directory exists from file fail");
        GetLogger().Debug(L"Move file: " + m_sourcePath + L" -> " + m_destination);
        if (m_source.MoveTo(m_destination, error))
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
            ResetAccess();
            return 1;
        }
        LocalFileLog& log = GetLogger();
        log.Warn(fmt::format("File move fail ({}), try again with temp path", error));
        if (!GetEngineContext().bAdmin)
            throw AutoUpdateNoPermissionException("Move file to temp and register");
        log.Debug(L"Move file with delete next boot - " + m_destination);

        const CString aside = FreeAsideName();
        bool movedAside = false;
        bool requestDeletion = true;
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
                requestDeletion = false;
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
        if (requestDeletion &&
            !CurrentInstallSystemApi().MoveFileExW(aside.GetString(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        {
            const DWORD deletionError = ::GetLastError();
            if (deletionError != ERROR_SUCCESS)
                log.Warn(fmt::format("Move temp file to delay reboot fail, {}", deletionError));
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
        if (outcome == Outcome::Placed)
            ResetAccess();
        else if (movedAside)
            PutBack(aside);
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
        const DWORD copyError = m_source.CopyReplacing(m_destination);
        if (copyError != ERROR_SUCCESS)
        {
            log.Warn(fmt::format("Copy with windows api fail: {}", copyError));
            const DWORD inPlaceError =
                m_source.IsOpen() ? CopyWithOpenFile(m_source.Get(), m_destination) : m_source.OpenError();
            if (inPlaceError != ERROR_SUCCESS &&
                CopyWithDirectDownload(m_fileInfo, m_entry, m_destination, m_cancelEvent) != ERROR_SUCCESS)
                throw AutoUpdateUnknownExceptionWithCheckProcess(m_destination.GetString(), error);
        }
        m_source.DeleteWhenReleased();
        return Outcome::Placed;
    }

    // The destination's name followed by ".temp", or by ".temp" and the first free counter.
    CString FreeAsideName() const
    {
        CString aside = m_destination + L".temp";
        for (int counter = 0; YCommon::IsFileExist(aside); ++counter)
            aside.Format(L"%ls.temp%d", m_destination.GetString(), counter);
        return aside;
    }

    // Puts the old file back under its name and keeps the system from deleting it at the next
    // restart, also when it cannot go back (it then stays under its aside name).
    void PutBack(const CString& aside)
    {
        LocalFileLog& log = GetLogger();
        log.Warn(L"Nothing replaced the file, put the old one back: " + aside + L" -> " + m_destination);
        if (!CurrentInstallSystemApi().MoveFileExW(aside.GetString(), m_destination.GetString(),
                                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            log.Error(fmt::format("Put back the old file fail: {}", ::GetLastError()));
        if (!WithdrawPendingDeletion(aside))
            log.Error(L"Withdraw the deletion at restart fail: " + aside);
    }

    // The file takes the access rights that its folder passes on, and none of its own.
    void ResetAccess()
    {
        m_source.Close();
        ACL emptyList;
        if (!::InitializeAcl(&emptyList, sizeof(emptyList), ACL_REVISION))
            throw AutoUpdateNotHandledException(
                fmt::format("Change file security info fail in initialize ({})", ::GetLastError()));
        CString path = m_destination;
        const DWORD status = CurrentInstallSystemApi().SetNamedSecurityInfoW(
            path.GetBuffer(), SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, &emptyList,
            nullptr);
        path.ReleaseBuffer();
        if (status != ERROR_SUCCESS)
            throw AutoUpdateNotHandledException(fmt::format("Change file security info fail ({})", status));
    }

    const kovex::FileInfo& m_fileInfo;
    const kovex::_FileInfoFile& m_entry;
    const HANDLE m_cancelEvent;
    const CString m_sourcePath;
    const CString m_destination;
    CheckedSource m_source;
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

DWORD CopyWithOpenFile(HANDLE source, const CString& destination)
{
    LocalFileLog& log = GetLogger();
    const YCommon::CScopedFileHandle target(::CreateFileW(destination.GetString(), GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    return CopyWithOpenFile(file.Get(), destination);
}

int BuiltinUpdater::MoveProgramFile(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                                    BYTE secondAttempt)
{
    FileReplacement replacement(m_strName, fileInfo, entry, m_hCancelEvent);
    return replacement.Run(secondAttempt != 0);
}
