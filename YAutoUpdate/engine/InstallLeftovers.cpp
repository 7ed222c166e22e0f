/*
 * Keeps a list of old files that were moved aside while in use, in a text file beside the install
 * journal, and clears those files on a later run. NoteLeftoverAside appends one path to the list.
 * RemoveNotedLeftovers reads the list, deletes each path through a CDestinationFolder, and then
 * either rewrites the list with only the names that still fail or deletes it when none remain.
 * Each public function that can fail catches every exception and logs it rather than letting it
 * out.
 */
#include "InstallLeftovers.h"

#include "CaughtFailure.h"
#include "FileHelpers.h"
#include "FilePlacement.h"
#include "InstallFileNames.h"
#include "InstallSystemApi.h"
#include "ProcessLogger.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"
#include "TextConversion.h"

#include <fmt/xchar.h>

#include <string>
#include <vector>

namespace
{

// One full path per line, in UTF-8: no path holds a line break.
std::vector<CString> ReadList(const CString& path)
{
    std::vector<CString> names;
    const YCommon::CScopedFileHandle file(::CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A list that cannot be opened reads as empty, which RemoveNotedLeftovers takes as nothing to
    // remove.
    if (!file)
        return names;
    std::string bytes;
    char buffer[4096];
    DWORD done = 0;
    // Reading stops when ReadFile fails or reports zero bytes, which is the end of the file. The
    // whole file is gathered before it is split into lines.
    while (CurrentInstallSystemApi().ReadFile(file.Get(), buffer, sizeof(buffer), &done, nullptr) && done > 0)
        bytes.append(buffer, done);
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start))
    {
        // Each name ends with the '\n' that Append writes after it. Empty lines, as between
        // "\n\n", are skipped.
        if (end > start)
            names.emplace_back(YCommon::WideOfUtf8(bytes.substr(start, end - start)).c_str());
        start = end + 1;
    }
    return names;
}

bool Append(const CString& path, const std::vector<CString>& names, DWORD disposition)
{
    // FILE_APPEND_DATA puts every write at the end of the file. OPEN_ALWAYS adds to an existing
    // list, while CREATE_ALWAYS empties it first.
    const YCommon::CScopedFileHandle file(::CreateFileW(path.GetString(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    std::string bytes;
    for (const CString& name : names)
        bytes += YCommon::Utf8Of(name.GetString()) + '\n';
    DWORD written = 0;
    // Success needs the whole buffer written and then flushed, so that a later run reads every
    // name.
    return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size() && ::FlushFileBuffers(file.Get());
}

} // namespace

CString InstallLeftoversPath(const CString& journalPath)
{
    // The list sits in the journal's own folder: for "C:\x\journal" it is "C:\x\" followed by
    // kInstallLeftoversName. A journal path with no backslash gives the bare name.
    return journalPath.Left(journalPath.ReverseFind(L'\\') + 1) + kInstallLeftoversName;
}

void NoteLeftoverAside(const CString& journalPath, const CString& aside) noexcept
{
    try
    {
        if (Append(InstallLeftoversPath(journalPath), {aside}, OPEN_ALWAYS))
            GetLogger().Info(L"Old file in use is left for a later run: " + aside);
        else
            GetLogger().Warn(YCommon::CStringOf(
                fmt::format(L"Note old file in use fail ({}): {}", ::GetLastError(), aside.GetString())));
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
        // The error is read right after the failed delete and set again after logging, so the
        // caller's GetLastError sees the delete's code and not one left behind by the logger.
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
        // An empty or unreadable list is deleted outright.
        if (names.empty())
        {
            ::DeleteFileW(listPath.GetString());
            return;
        }
        std::vector<CString> inUse;
        for (const CString& name : names)
        {
            // A name refused because it is reached through a link is dropped from the list, the
            // same as a name that was removed. Only other failures are kept for the next try.
            if (!RemoveInstallLeftover(CDestinationFolder(name, true), name) &&
                ::GetLastError() != YCommon::ERROR_LINK_REFUSED)
                inUse.push_back(name);
        }
        // When nothing is left, the list is deleted. Otherwise it is rewritten from scratch with
        // CREATE_ALWAYS, holding only the names that still fail.
        if (inUse.empty() ? !::DeleteFileW(listPath.GetString()) : !Append(listPath, inUse, CREATE_ALWAYS))
            GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Rewrite install leftover list fail ({}): {}",
                                                            ::GetLastError(), listPath.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Remove install leftovers");
    }
}
