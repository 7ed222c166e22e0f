#include "FileListRollback.h"

#include "CaughtFailure.h"
#include "FilePlacement.h"
#include "InstallLeftovers.h"
#include "InstallRecovery.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"

#include <fmt/xchar.h>

#include <exception>

namespace
{

wchar_t KindOf(const kovex::_FileInfoFile& entry)
{
    if (entry.type == L"Service")
        return L'S';
    if (entry.type == L"COM")
        return L'C';
    if (entry.type == L"Font")
        return L'F';
    return L'P';
}

void LogJournalNotRemoved(const CString& path, DWORD error) noexcept
{
    try
    {
        GetLogger().Error(YCommon::CStringOf(
            fmt::format(L"Install journal's name cannot be freed ({}), kept for the next start: {}", error,
                        path.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Remove install journal");
    }
}

void LogKeepFailure(DWORD error, const CString& destination)
{
    GetLogger().Warn(
        YCommon::CStringOf(fmt::format(L"Keep file for roll back fail ({}): {}", error, destination.GetString())));
}

} // namespace

CFileListRollback::CFileListRollback(const CString& component, const CString& journalPath)
    : m_component(component.GetString()), m_journal(journalPath)
{
}

void CFileListRollback::Keep(const kovex::_FileInfoFile& source)
{
    const CString destination = ExpandPathMacros(source.path);
    if (!IsJournalablePath(destination))
    {
        GetLogger().Error(L"Invalid destination: " + PrintablePath(destination));
        throw AutoUpdateNotHandledException("Invalid destination", static_cast<std::int32_t>(ERROR_INVALID_NAME));
    }
    if (m_journal.Find(destination) != nullptr)
        return;
    JournalEntry entry;
    entry.destination = destination;
    entry.hash = source.hash;
    entry.component = m_component;
    entry.kind = KindOf(source);
    entry.userWritable = IsUnderUserWritableRoot(source.path);
    // Whoever repairs the entry after a kill may have other folders than this run: the user's
    // recorded profile is where it looks for it then.
    if (entry.userWritable)
        entry.userSid = UserFolderOwner(destination);
    entry.completesOnPlacement = entry.kind == L'P' && source.post_cmd.empty();
    const CDestinationFolder folder(destination, entry.userWritable);
    entry.temporary = folder.Sibling(kNewFileSuffix);

    const YCommon::CScopedFileHandle old = folder.Open(
        destination, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    const DWORD openError = old ? ERROR_SUCCESS : ::GetLastError();
    if (openError != ERROR_FILE_NOT_FOUND && openError != ERROR_PATH_NOT_FOUND)
        entry.backup = folder.Sibling(kBackupSuffix);
    m_journal.AddEntry(entry);
    if (entry.backup.IsEmpty())
        return;
    if (!old)
    {
        LogKeepFailure(openError, destination);
        return;
    }

    CNewFile backup(folder, kBackupSuffix);
    std::wstring digest;
    DWORD error = backup.CopyFrom(old.Get(), digest);
    FILE_BASIC_INFO basic{};
    if (error == ERROR_SUCCESS && (!::GetFileInformationByHandleEx(old.Get(), FileBasicInfo, &basic, sizeof(basic)) ||
                                   !::SetFileInformationByHandle(backup.Handle(), FileBasicInfo, &basic, sizeof(basic))))
        error = ::GetLastError();
    if (error != ERROR_SUCCESS)
    {
        LogKeepFailure(error, destination);
        return;
    }
    backup.Keep();
    m_journal.MarkBackupReady(destination, digest);
}

bool CFileListRollback::HasBackup(const CString& destination)
{
    const JournalEntry* entry = m_journal.Find(destination);
    return entry != nullptr && (entry->backup.IsEmpty() || entry->backupReady);
}

void CFileListRollback::Commit() noexcept
{
    try
    {
        for (const JournalEntry& entry : m_journal.Entries())
        {
            const CDestinationFolder folder(entry.destination, entry.userWritable);
            for (const CString& leftover : {entry.backup, entry.temporary})
            {
                if (!leftover.IsEmpty())
                    RemoveInstallLeftover(folder, leftover);
            }
        }
    }
    catch (...)
    {
        // A copy left now is removed by the next list of that destination.
        LogCaughtFailure("Remove copies of the file list");
    }
    // A journal whose name cannot be freed is finished again by the next start: every entry of it
    // has ended.
    if (!m_journal.Remove())
        LogJournalNotRemoved(m_journal.Path(), ::GetLastError());
}

void CFileListRollback::RollBack() noexcept
{
    try
    {
        m_journal.MarkGoingBack();
    }
    catch (...)
    {
        // Going back does not wait for the journal: a kill now would only roll less back.
    }
    // As the next start would: what this run may not act on is kept aside, so that the lists
    // after this one go on.
    std::vector<JournalEntry> unchecked;
    const JournalRepair repair = RepairJournalEntries(m_journal, RepairCause::ListFailed, unchecked);
    SettleRepairedJournal(m_journal, repair, unchecked);
}
