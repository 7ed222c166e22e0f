#include "InstallLeftovers.h"

#include "AdminOnlyFiles.h"
#include "CaughtFailure.h"
#include "FileHelpers.h"
#include "FilePlacement.h"
#include "InstallFileNames.h"
#include "InstallJournal.h"
#include "InstallSystemApi.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"
#include "TextConversion.h"

#include <fmt/xchar.h>

#include <cwchar>
#include <string>
#include <vector>

namespace
{

// One full path per line, in UTF-8: no path holds a line break (no destination with a control
// character is installed).
std::vector<CString> ReadList(const CString& path)
{
    std::vector<CString> names;
    const YCommon::CScopedFileHandle file(::CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return names;
    std::string bytes;
    char buffer[4096];
    DWORD done = 0;
    while (CurrentInstallSystemApi().ReadFile(file.Get(), buffer, sizeof(buffer), &done, nullptr) && done > 0)
        bytes.append(buffer, done);
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start))
    {
        if (end > start)
            names.emplace_back(YCommon::WideOfUtf8(bytes.substr(start, end - start)).c_str());
        start = end + 1;
    }
    return names;
}

std::string Lines(const std::vector<CString>& names)
{
    std::string bytes;
    for (const CString& name : names)
        bytes += YCommon::Utf8Of(name.GetString()) + '\n';
    return bytes;
}

// False with the last error set.
bool Write(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return false;
    if (written != bytes.size())
    {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return ::FlushFileBuffers(file) != FALSE;
}

bool Append(const CString& path, const CString& name)
{
    const YCommon::CScopedFileHandle file = OpenAdminOnlyFile(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
    return file && Write(file.Get(), Lines({name}));
}

// The list anew, written whole beside it and renamed over it in one step: a kill leaves the old
// list or the new one, never a list cut short.
bool Rewrite(const CString& path, const std::vector<CString>& names)
{
    const CString written = path + kNewFileSuffix;
    {
        const YCommon::CScopedFileHandle file = OpenAdminOnlyFile(written, GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (!file || !Write(file.Get(), Lines(names)))
        {
            const DWORD error = ::GetLastError();
            ::DeleteFileW(written.GetString());
            ::SetLastError(error);
            return false;
        }
    }
    if (CurrentInstallSystemApi().MoveFileExW(written.GetString(), path.GetString(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(written.GetString());
    ::SetLastError(error);
    return false;
}

// Only old files moved aside are ever listed. The aside suffix ends the name: ".temp" and the
// counter's digits, if any; the destination's own name may hold ".temp" anywhere.
bool IsAsideName(const CString& name)
{
    int counter = name.GetLength();
    while (counter > 0 && name[counter - 1] >= L'0' && name[counter - 1] <= L'9')
        --counter;
    const int suffix = counter - static_cast<int>(std::wcslen(kAsideSuffix));
    return suffix > 0 && IsJournalablePath(name) && IsAsideNameOf(name.Left(suffix), name);
}

} // namespace

CString InstallLeftoversPath(const CString& journalPath)
{
    return journalPath.Left(journalPath.ReverseFind(L'\\') + 1) + kInstallLeftoversName;
}

void NoteLeftoverAside(const CString& journalPath, const CString& aside) noexcept
{
    try
    {
        const CString listPath = InstallLeftoversPath(journalPath);
        if (Append(listPath, aside))
            GetLogger().Info(L"Old file in use is left for a later run: " + aside);
        else
            GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Note old file in use fail ({}): {} -> {}",
                                                            ::GetLastError(), aside.GetString(),
                                                            listPath.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Note old file in use");
    }
}

bool RemoveInstallLeftover(const CDestinationFolder& folder, const CString& path) noexcept
{
    try
    {
        if (!YCommon::IsFileExist(path))
            return true;
        LocalFileLog& log = GetLogger();
        if (folder.Delete(path))
        {
            log.Info(L"Remove install leftover: " + path);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error == YCommon::ERROR_LINK_REFUSED)
            log.Error(L"Install leftover is reached through a link, left alone: " + path);
        else
            log.Warn(YCommon::CStringOf(fmt::format(L"Remove install leftover fail ({}): {}", error, path.GetString())));
        ::SetLastError(error);
    }
    catch (...)
    {
        LogCaughtFailure("Remove install leftover");
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return false;
}

void RemoveNotedLeftovers(const CString& journalPath) noexcept
{
    try
    {
        const CString listPath = InstallLeftoversPath(journalPath);
        const std::vector<CString> names = ReadList(listPath);
        if (names.empty())
        {
            ::DeleteFileW(listPath.GetString());
            return;
        }
        const std::vector<CString> roots = InstallRoots();
        std::vector<CString> kept;
        for (const CString& name : names)
        {
            if (!IsAsideName(name))
            {
                GetLogger().Error(L"Install leftover list names a file the launcher never moves aside, left alone: " +
                                  PrintablePath(name));
                continue;
            }
            // Another user's profile, say, when that user is not the one logged on now: it stays
            // listed for a run that finds it under its folders.
            if (!IsUnderInstallRoot(name, roots))
            {
                kept.push_back(name);
                continue;
            }
            if (!RemoveInstallLeftover(CDestinationFolder(name, true), name) &&
                ::GetLastError() != YCommon::ERROR_LINK_REFUSED)
                kept.push_back(name);
        }
        if (kept.empty() ? !::DeleteFileW(listPath.GetString()) : !Rewrite(listPath, kept))
            GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Rewrite install leftover list fail ({}): {}",
                                                            ::GetLastError(), listPath.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Remove install leftovers");
    }
}
