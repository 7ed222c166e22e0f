/*
 * For each journal entry, InspectEntry takes digests of the destination, the new temporary file
 * and the backup. DecideEntryRepair turns those findings and the cause into one EntryRepair.
 * Repair carries that decision out together with its service and registration steps, and
 * RemoveLeftovers clears the files left beside the destination. RepairJournalEntries runs this
 * chain over the entries, latest first, and then restarts the services the journal recorded as
 * stopped. RecoverInterruptedInstall runs it at start-up with RepairCause::Kill when a journal
 * exists and the user is an administrator.
 */
#include "InstallRecovery.h"

#include "ComRegistration.h"
#include "FilePlacement.h"
#include "FontTable.h"
#include "InstallSystemApi.h"
#include "ProcessLogger.h"
#include "ServiceRestart.h"
#include "UserSession.h"

#include <fmt/xchar.h>

#include <exception>

namespace
{

CString Text(const std::wstring& text)
{
    return CString(text.c_str());
}

// The file's digest read through the folder's rules; nullopt-like empty text when it is missing,
// with `missing` set.
std::wstring DigestOf(const CDestinationFolder& folder, const CString& path, bool& missing)
{
    missing = false;
    const YCommon::CScopedFileHandle file =
        folder.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file)
    {
        const DWORD error = ::GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return std::wstring();
    }
    return DigestOfOpenFile(file.Get());
}

bool Exists(const CString& path)
{
    // An empty path, such as an entry with no backup or no aside file, counts as absent and is
    // never passed to the system.
    return !path.IsEmpty() && ::GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES;
}

void Unregister(const JournalEntry& entry)
{
    const DWORD result = RunRegsvr32(entry.destination, true);
    GetLogger().Info(Text(fmt::format(L"Unregister COM for roll back ({}) - {}", result,
                                      entry.destination.GetString())));
}

// The file that holds the name goes where a file in use may go: aside, deleted at the next restart.
DWORD RemoveFile(const CDestinationFolder& folder, const CString& path)
{
    // When the delete fails, the file is renamed to a free aside name and queued for deletion at
    // restart. If that rename also fails, the delete's error is returned, not the rename's.
    if (folder.Delete(path))
        return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    const CString aside = FreeAsideName(path);
    if (!CurrentInstallSystemApi().MoveFileExW(path.GetString(), aside.GetString(), MOVEFILE_WRITE_THROUGH))
        return error;
    QueueDeletionAtRestart(aside);
    return ERROR_SUCCESS;
}

// Carries out the decision; true when the destination ended as decided.
bool Repair(const JournalEntry& entry, const EntryFindings& found, EntryRepair repair, CInstallJournal& journal)
{
    LocalFileLog& log = GetLogger();
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    // Of the decisions that reach the switch below, only FinishNew has goesBack false.
    const bool goesBack = repair == EntryRepair::RestoreBackup || repair == EntryRepair::RestoreAside ||
                          repair == EntryRepair::RemoveDestination;
    if (repair == EntryRepair::KeepDestination)
    {
        log.Info(L"Roll forward file: " + entry.destination);
        return true;
    }
    if (repair == EntryRepair::NothingToUndo)
        return true;
    if (repair == EntryRepair::CannotRepair)
    {
        log.Error(L"Roll back file fail (no copy of the old file): " + entry.destination);
        return false;
    }

    const CString service = entry.kind == L'S' ? ServiceNameOf(entry.destination) : CString();
    if (!service.IsEmpty())
    {
        // A running program's file cannot go back; it runs again once it has.
        try
        {
            // The note goes into the journal before the service is stopped, so that the restart
            // loop in RepairJournalEntries finds it through StoppedServices. A failed note is only
            // logged, and the stop goes ahead.
            journal.NoteServiceStopped(service);
        }
        catch (const std::exception&)
        {
            log.Warn(L"Note stopped service in the install journal fail - " + service);
        }
        StopServiceAndWait(service);
    }
    // A COM server ('C') whose destination still holds the new bytes is unregistered while those
    // bytes are in place, before it is replaced or removed.
    if (goesBack && entry.kind == L'C' && found.destination == FoundFile::New)
        Unregister(entry);

    DWORD error = ERROR_SUCCESS;
    switch (repair)
    {
    // FinishNew, RestoreBackup and RestoreAside each put a complete file in place under the
    // destination's name. The default case serves RemoveDestination, the only other decision that
    // reaches this switch.
    case EntryRepair::FinishNew:
        error = PutOwnFileInPlace(folder, entry.temporary);
        break;
    case EntryRepair::RestoreBackup:
        error = PutOwnFileInPlace(folder, entry.backup);
        break;
    case EntryRepair::RestoreAside:
        error = PutOwnFileInPlace(folder, entry.aside);
        break;
    default:
        error = RemoveFile(folder, entry.destination);
        break;
    }
    const wchar_t* const done = goesBack ? L"Roll back file" : L"Roll forward file";
    if (error != ERROR_SUCCESS)
    {
        log.Error(Text(fmt::format(L"{} fail ({}): {}", done, error, entry.destination.GetString())));
        return false;
    }
    log.Info(CString(done) + L": " + entry.destination);

    // What the list registered for the new file goes with it.
    if (goesBack && entry.serviceCreated && !service.IsEmpty())
        DeleteServiceOf(service);
    // A font's table value is removed only when the destination itself is removed. A COM server
    // put back from its backup or aside file is registered again for the old bytes.
    if (repair == EntryRepair::RemoveDestination)
    {
        if (entry.kind == L'F' && RemoveFontFromTable(entry.destination))
            log.Info(L"Remove font for roll back - " + entry.destination);
    }
    else if (goesBack && entry.kind == L'C')
    {
        const DWORD result = RunRegsvr32(entry.destination, false);
        log.Info(Text(fmt::format(L"Register COM again ({}) - {}", result, entry.destination.GetString())));
    }
    return true;
}

// Unlike RemoveInstallLeftover, a failure here is only logged and nothing is returned.
void RemoveLeftover(const CDestinationFolder& folder, const CString& path)
{
    if (!Exists(path))
        return;
    if (folder.Delete(path))
    {
        GetLogger().Info(L"Remove install leftover: " + path);
        return;
    }
    GetLogger().Warn(Text(fmt::format(L"Remove install leftover fail ({}): {}", ::GetLastError(), path.GetString())));
}

void RemoveLeftovers(const JournalEntry& entry, EntryRepair repair, bool repaired, RepairCause cause)
{
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    // The temporary file is removed in every case; Exists skips it when it is gone or was never
    // named.
    RemoveLeftover(folder, entry.temporary);
    // A backup that could not go back holds the only old bytes left.
    if (!entry.backup.IsEmpty() && (repaired || repair != EntryRepair::RestoreBackup))
        RemoveLeftover(folder, entry.backup);
    // An old file moved aside during a finished placement is deleted at the next restart; one that
    // a kill left behind before that is no use to anyone.
    if (cause == RepairCause::Kill && Exists(entry.aside) && !folder.Delete(entry.aside) &&
        QueueDeletionAtRestart(entry.aside) == ERROR_SUCCESS)
        GetLogger().Info(L"Delete at restart: " + entry.aside);
}

} // namespace

// Example: after a kill, with the entry not finished, completesOnPlacement set, destination Other
// and temporary New, the result is FinishNew. With ListFailed the first block is skipped, so an
// entry with a usable backup and a New destination gives RestoreBackup.
EntryRepair DecideEntryRepair(const JournalEntry& entry, const EntryFindings& found, RepairCause cause)
{
    if (cause == RepairCause::Kill)
    {
        if (entry.finished)
            return EntryRepair::KeepDestination;
        if (entry.completesOnPlacement && found.destination == FoundFile::New)
            return EntryRepair::KeepDestination;
        if (entry.completesOnPlacement && found.temporary == FoundFile::New)
            return EntryRepair::FinishNew;
    }
    // With no backup the destination did not exist before the list: a missing destination leaves
    // nothing to undo, and any other state means it is removed.
    if (entry.backup.IsEmpty())
        return found.destination == FoundFile::Missing ? EntryRepair::NothingToUndo : EntryRepair::RemoveDestination;
    // Old comes before a usable backup: the destination never changed, so the backup is not copied
    // back.
    if (found.destination == FoundFile::Old)
        return EntryRepair::NothingToUndo;
    if (found.backupUsable)
        return EntryRepair::RestoreBackup;
    // The aside file is used only when the destination's name is free. If the name is held by
    // other bytes and no backup is usable, nothing can repair the entry.
    if (found.destination == FoundFile::Missing && found.asidePresent)
        return EntryRepair::RestoreAside;
    return EntryRepair::CannotRepair;
}

EntryFindings InspectEntry(const JournalEntry& entry)
{
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    EntryFindings found;
    bool missing = false;
    const std::wstring backupDigest =
        entry.backupReady ? DigestOf(folder, entry.backup, missing) : std::wstring();
    // A backup is usable only when the journal marks it ready and its digest could be read.
    found.backupUsable = !backupDigest.empty();

    // Each DigestOf call resets `missing`, so the value tested next is the destination's own, not
    // the backup's.
    const std::wstring destinationDigest = DigestOf(folder, entry.destination, missing);
    if (missing)
        found.destination = FoundFile::Missing;
    else if (IsEntryDigest(entry.hash, destinationDigest))
        found.destination = FoundFile::New;
    else if (found.backupUsable && destinationDigest == backupDigest)
        found.destination = FoundFile::Old;
    else
        found.destination = FoundFile::Other;

    const std::wstring temporaryDigest = DigestOf(folder, entry.temporary, missing);
    found.temporary = missing ? FoundFile::Missing
                              : (IsEntryDigest(entry.hash, temporaryDigest) ? FoundFile::New : FoundFile::Other);
    found.asidePresent = Exists(entry.aside);
    return found;
}

void RepairJournalEntries(CInstallJournal& journal, RepairCause cause) noexcept
{
    try
    {
        // Copies: repairs add records (services stopped) to the journal.
        const std::vector<JournalEntry> entries = journal.Entries();
        // Walking from the last entry back undoes the list in the reverse of the order it was
        // applied.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        {
            const EntryFindings found = InspectEntry(*entry);
            const EntryRepair repair = DecideEntryRepair(*entry, found, cause);
            const bool repaired = Repair(*entry, found, repair, journal);
            RemoveLeftovers(*entry, repair, repaired, cause);
        }
        for (const CString& service : journal.StoppedServices())
        {
            bool refused = false;
            StartServiceIfStopped(service, refused);
        }
    }
    catch (const std::exception& failure)
    {
        GetLogger().Error(std::string("Repair install journal fail: ") + failure.what());
    }
}

bool IsInstallJournalPending(const CString& journalPath)
{
    return Exists(journalPath);
}

void RecoverInterruptedInstall(const CString& journalPath) noexcept
{
    if (!IsInstallJournalPending(journalPath))
        return;
    LocalFileLog& log = GetLogger();
    // Without administrator rights nothing is repaired, and the journal stays in place for an
    // elevated run.
    if (!YCommon::IsUserAdmin())
    {
        log.Warn(L"Install journal of an interrupted run needs admin: " + journalPath);
        return;
    }
    log.Warn(L"Install journal of an interrupted run found: " + journalPath);
    CInstallJournal journal(journalPath);
    if (journal.Load())
        RepairJournalEntries(journal, RepairCause::Kill);
    else
        log.Error(L"Read install journal fail: " + journalPath);
    // The journal is removed whether or not it could be read, so an unreadable journal is not
    // tried again at the next start.
    if (journal.Remove())
        log.Info(L"Install journal removed: " + journalPath);
    else
        log.Error(Text(fmt::format(L"Remove install journal fail ({}): {}", ::GetLastError(), journalPath.GetString())));
}
