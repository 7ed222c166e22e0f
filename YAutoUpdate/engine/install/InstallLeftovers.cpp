#include "InstallLeftovers.h"

#include "CaughtFailure.h"
#include "FileHelpers.h"
#include "FilePlacement.h"
#include "InstallFileNames.h"
#include "InstallJournal.h"
#include "InstallSystemApi.h"
#include "OwnFiles.h"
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

// The list open in its held folder.
struct OpenList
{
    YCommon::CSafeFolder folder;
    YCommon::CScopedFileHandle file;
};

const CString kListName = kInstallLeftoversName;
const CString kNewCopyName = CString(kInstallLeftoversName) + kNewFileSuffix;

// Opens the list beside the journal at `journalPath` with `access`, creating it when `create` and it
// is missing. A list is rewritten by freeing its name and then giving it to its complete new copy:
// a kill between the two leaves the new copy alone, which is the list, and takes its name first. A
// link under either name is nothing the launcher made: it goes as a name. One made by an older
// release is given the launcher's access list. An invalid handle with the last error set on
// failure (ERROR_FILE_NOT_FOUND: there is no list).
OpenList OpenListFile(const CString& journalPath, DWORD access, bool create)
{
    OpenList list;
    list.folder = HoldOwnFilesFolder(journalPath);
    if (!list.folder)
        return list;
    access |= DELETE | WRITE_DAC;
    list.file = OpenOwnFile(list.folder, kListName, access, FILE_SHARE_READ, OPEN_EXISTING);
    if (!list.file && ::GetLastError() == YCommon::ERROR_LINK_REFUSED)
        ClearOwnName(list.folder, kListName, L"Install leftover list");
    if (!list.file)
    {
        YCommon::CScopedFileHandle copy =
            OpenOwnFile(list.folder, kNewCopyName, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
        if (!copy && ::GetLastError() == YCommon::ERROR_LINK_REFUSED)
            ClearOwnName(list.folder, kNewCopyName, L"Install leftover list's new copy");
        if (copy && list.folder.Rename(copy.Get(), kListName, false))
        {
            GetLogger().Warn(L"Install leftover list taken from the new copy a kill left: " + list.folder.Path() +
                             L"\\" + kListName);
            copy.Reset();
        }
        list.file = OpenOwnFile(list.folder, kListName, access, FILE_SHARE_READ, create ? OPEN_ALWAYS : OPEN_EXISTING);
    }
    if (list.file && !RestrictToAdministrators(list.file.Get()))
        GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Install leftover list's access cannot be reset ({}), go on: "
                                                        L"{}\\{}",
                                                        ::GetLastError(), list.folder.Path().GetString(),
                                                        kListName.GetString())));
    return list;
}

// One full path per line, in UTF-8: no path holds a line break (no destination with a control
// character is installed).
std::vector<CString> ReadList(HANDLE file)
{
    std::vector<CString> names;
    std::string bytes;
    char buffer[4096];
    DWORD done = 0;
    while (CurrentInstallSystemApi().ReadFile(file, buffer, sizeof(buffer), &done, nullptr) && done > 0)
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

bool Append(const CString& journalPath, const CString& name)
{
    const OpenList list = OpenListFile(journalPath, FILE_APPEND_DATA, true);
    return list.file && Write(list.file.Get(), Lines({name}));
}

// Removes the list open as `list`, with a new copy a kill may have left beside it.
bool RemoveList(OpenList& list)
{
    if (!list.folder.ReleaseName(list.file.Get(), kListName))
        return false;
    list.file.Reset();
    const YCommon::CScopedFileHandle copy = OpenOwnFile(list.folder, kNewCopyName, DELETE | FILE_READ_ATTRIBUTES,
                                                        FILE_SHARE_READ, OPEN_EXISTING);
    if (copy)
        list.folder.ReleaseName(copy.Get(), kNewCopyName);
    return true;
}

// The list anew: written whole and flushed beside it, then the old list's name is freed through its
// handle and given to the new copy. A kill leaves the old list or the new one, never a list cut short
// (OpenListFile takes a new copy left alone).
bool Rewrite(OpenList& list, const std::vector<CString>& names)
{
    YCommon::CScopedFileHandle copy =
        OpenOwnFile(list.folder, kNewCopyName, GENERIC_WRITE | DELETE, 0, CREATE_ALWAYS);
    if (!copy)
        return false;
    if (!Write(copy.Get(), Lines(names)))
    {
        const DWORD error = ::GetLastError();
        list.folder.ReleaseName(copy.Get(), kNewCopyName);
        ::SetLastError(error);
        return false;
    }
    // The old list goes through the handle it was read by: its name is free whoever holds it open.
    if (list.folder.ReleaseName(list.file.Get(), kListName) && list.folder.Rename(copy.Get(), kListName, false))
    {
        list.file = std::move(copy);
        return true;
    }
    // The old list, or the new copy alone, stays for the next start.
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
        if (Append(journalPath, aside))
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
        OpenList list = OpenListFile(journalPath, GENERIC_READ, false);
        if (!list.file)
        {
            if (::GetLastError() != ERROR_FILE_NOT_FOUND)
                GetLogger().Warn(YCommon::CStringOf(
                    fmt::format(L"Read install leftover list fail ({}): {}", ::GetLastError(), listPath.GetString())));
            return;
        }
        const std::vector<CString> names = ReadList(list.file.Get());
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
        if (kept.empty() ? !RemoveList(list) : !Rewrite(list, kept))
            GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Rewrite install leftover list fail ({}): {}",
                                                            ::GetLastError(), listPath.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Remove install leftovers");
    }
}
