#include "InstallRecovery.h"

#include "CaughtFailure.h"
#include "FileHelpers.h"
#include "FileInfo.h"
#include "FilePlacement.h"
#include "FontTable.h"
#include "InstallLeftovers.h"
#include "InstallSystemApi.h"
#include "JournaledAsides.h"
#include "OwnFiles.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "Regsvr32.h"
#include "ScopedHandle.h"
#include "ServiceRestart.h"
#include "TextConversion.h"
#include "UserSession.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

// What reading a file of the entry found.
struct FileDigest
{
    std::wstring digest; // empty when it cannot be read
    bool missing = false;
    bool linkRefused = false;
};

const FileDigest NO_FILE{{}, true, false};

// The file's digest, read by the folder's rules.
FileDigest DigestOf(const CDestinationFolder& folder, const CString& path)
{
    FileDigest found;
    const YCommon::CScopedFileHandle file =
        folder.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file)
    {
        const DWORD error = ::GetLastError();
        found.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        found.linkRefused = error == YCommon::ERROR_LINK_REFUSED;
        return found;
    }
    found.digest = DigestOfOpenFile(file.Get());
    return found;
}

// The old bytes are known by the digest noted with the backup, or, from a journal without it, by
// the backup itself.
std::wstring OldDigestOf(const JournalEntry& entry, const FileDigest& backup)
{
    if (!entry.backupReady)
        return std::wstring();
    return !entry.oldDigest.empty() ? entry.oldDigest : backup.digest;
}

// Whether the file found under an aside name is the one a placement or repair moved there: the
// journal says the rename was done, or the file holds the bytes noted with the plan, or the old
// bytes. A kill between the rename and its record leaves only the plan; a rename that failed
// leaves whatever else may have that name.
bool IsProvenAside(const JournalAside& aside, const FileDigest& found, const std::wstring& oldDigest)
{
    if (found.missing || found.linkRefused)
        return false;
    if (aside.moved)
        return true;
    return !found.digest.empty() && ((!aside.digest.empty() && found.digest == aside.digest) ||
                                     (!oldDigest.empty() && found.digest == oldDigest));
}

// Why the entry names something that the launcher never writes: null when it names only a
// destination that a file may have, and the backup, new and aside files that the launcher makes
// beside it, named after it.
const char* ForeignName(const JournalEntry& entry)
{
    if (!IsJournalablePath(entry.destination))
        return "destination is no name the launcher writes";
    if (!entry.backup.IsEmpty() && entry.backup != entry.destination + kBackupSuffix)
        return "backup is not the destination's own";
    if (entry.temporary != entry.destination + kNewFileSuffix)
        return "new file is not the destination's own";
    for (const JournalAside& aside : entry.asides)
    {
        if (!IsAsideNameOf(entry.destination, aside.path))
            return "aside file is not the destination's own";
    }
    return nullptr;
}

// Whether this run may act on the entry's destination: it lies under a folder that the launcher
// installs to on this machine for this process, or, under a user's folder, inside the profile
// folder that the machine records now for the user the entry names. That user need not be the one
// this run's folders are of (a hand-off with the service's environment, another user logged on
// since), and the machine's record, not the journal's word, says where the user's folder is.
bool IsDestinationReachable(const JournalEntry& entry, const std::vector<CString>& roots)
{
    if (IsUnderInstallRoot(entry.destination, roots))
        return true;
    return entry.userWritable &&
           IsInRecordedProfileOf(CDestinationFolder(entry.destination, true).Folder(), entry.userSid);
}

void Unregister(const JournalEntry& entry)
{
    const DWORD result = RunRegsvr32(entry.destination, true);
    GetLogger().Info(YCommon::CStringOf(fmt::format(L"Unregister COM for roll back ({}) - {}", result,
                                      entry.destination.GetString())));
}

// Deletes the destination while it holds the entry's new bytes, known through the handle that
// deletes it; one in use goes aside instead (journaled) and is given up as any old file moved
// aside. Anything else there is not the list's to remove: `other` is set and it stays. Returns 0
// or the system error code.
DWORD RemoveNewDestination(const CDestinationFolder& folder, const JournalEntry& entry, CInstallJournal& journal,
                           bool& other)
{
    other = false;
    const YCommon::CScopedFileHandle file =
        folder.Open(folder.Destination(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file)
    {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    const std::wstring digest = DigestOfOpenFile(file.Get());
    if (!IsEntryDigest(entry.hash, digest))
    {
        other = true;
        return ERROR_SUCCESS;
    }
    if (YCommon::DeleteOpenFile(file.Get()))
        return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    CString aside;
    if (MoveFileAside(folder, file.Get(), digest, journal, aside) != ERROR_SUCCESS)
        return error;
    GiveUpAside(folder, aside, journal.Path());
    return ERROR_SUCCESS;
}

// The download of an entry whose new bytes are in place is of no further use. It lies in the
// download cache of the user that this process finds logged on, reached as the download step
// reaches it (held from that user's local application data down, no link followed), and by the
// entry's component and hash alone: never by a path that the journal holds. A journal written
// while another user was logged on names a download this user may not have; nothing else is
// touched.
void RemoveDownloadOf(const JournalEntry& entry)
{
    LocalFileLog& log = GetLogger();
    const CString component = entry.component.c_str();
    const bool plainName = !component.IsEmpty() && IsJournalablePath(component) && component != L"." &&
                           component != L".." && component.FindOneOf(L"\\/:") < 0;
    if (!plainName || !kovex::IsHexDigest(entry.hash))
    {
        log.Warn(L"Download of a finished file is not named as the cache names it, left alone: " +
                 PrintablePath(entry.destination));
        return;
    }
    const YCommon::CSafeFolder cache = HoldUpdaterFolder(component, false);
    if (!cache)
    {
        if (::GetLastError() == YCommon::ERROR_LINK_REFUSED)
            log.Error(L"Download cache is reached through a link, left alone: " + component);
        return;
    }
    const CString name = entry.hash.c_str();
    if (cache.Delete(name))
        log.Info(L"Remove download of a finished file: " + cache.Path() + L"\\" + name);
    else if (::GetLastError() != ERROR_FILE_NOT_FOUND)
        log.Warn(YCommon::CStringOf(fmt::format(L"Remove download of a finished file fail ({}): {}\\{}",
                                                ::GetLastError(), cache.Path().GetString(), name.GetString())));
}

enum class RepairResult
{
    Done,   // the destination ended as decided, or was left alone on purpose
    Wait,   // not now: every copy stays for the next start
    GiveUp, // nothing whole is left to put there
};

RepairResult Repair(const JournalEntry& entry, const EntryFindings& found, EntryRepair repair, CInstallJournal& journal)
{
    LocalFileLog& log = GetLogger();
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    const bool goesBack = repair == EntryRepair::RestoreBackup || repair == EntryRepair::RestoreAside ||
                          repair == EntryRepair::RemoveDestination || repair == EntryRepair::RegistrationsBack;
    switch (repair)
    {
    case EntryRepair::KeepDestination:
        log.Info(L"Roll forward file: " + entry.destination);
        return RepairResult::Done;
    case EntryRepair::NothingToUndo:
        return RepairResult::Done;
    case EntryRepair::LeaveOtherFile:
        log.Warn(L"Roll back leaves a file that the list did not put there: " + entry.destination);
        return RepairResult::Done;
    case EntryRepair::LinkRefused:
        log.Error(L"Destination folder is reached through a link, nothing done there: " + entry.destination);
        return RepairResult::GiveUp;
    case EntryRepair::CannotRepair:
        log.Error(L"Roll back file fail (no copy of the old file): " + entry.destination);
        return RepairResult::GiveUp;
    default:
        break;
    }

    const CString service = entry.kind == L'S' ? ServiceNameOf(entry.destination) : CString();
    DWORD error = ERROR_SUCCESS;
    bool otherFile = false;
    if (repair != EntryRepair::RegistrationsBack)
    {
        if (!service.IsEmpty())
        {
            // A running program's file cannot go back; it runs again once it has.
            try
            {
                journal.NoteServiceStopped(service);
            }
            catch (const std::exception&)
            {
                log.Warn(L"Note stopped service in the install journal fail - " + service);
            }
            StopServiceAndWait(service);
        }
        if (goesBack && entry.kind == L'C' && found.destination == FoundFile::New)
            Unregister(entry);

        switch (repair)
        {
        case EntryRepair::FinishNew:
            error = PutOwnFileInPlace(folder, entry.temporary, journal);
            break;
        case EntryRepair::RestoreBackup:
            error = PutOwnFileInPlace(folder, entry.backup, journal);
            break;
        case EntryRepair::RestoreAside:
            error = PutOwnFileInPlace(folder, entry.asides.front().path, journal);
            break;
        default:
            error = RemoveNewDestination(folder, entry, journal, otherFile);
            break;
        }
    }
    const wchar_t* const done = goesBack ? L"Roll back file" : L"Roll forward file";
    if (error == YCommon::ERROR_LINK_REFUSED)
    {
        log.Error(L"Destination folder is reached through a link, nothing done there: " + entry.destination);
        return RepairResult::GiveUp;
    }
    if (error != ERROR_SUCCESS)
    {
        log.Error(YCommon::CStringOf(fmt::format(L"{} fail ({}), kept for the next start: {}", done, error,
                                   entry.destination.GetString())));
        return RepairResult::Wait;
    }
    if (otherFile)
    {
        log.Warn(L"Roll back leaves a file that the list did not put there: " + entry.destination);
        return RepairResult::Done;
    }
    log.Info(CString(done) + L": " + entry.destination);

    // What the list registered for the new file goes with it.
    if (goesBack && entry.serviceCreated && !service.IsEmpty())
        DeleteServiceOf(service);
    if (repair == EntryRepair::RemoveDestination)
    {
        if (entry.kind == L'F' && RemoveFontFromTable(entry.destination))
            log.Info(L"Remove font for roll back - " + entry.destination);
    }
    else if (goesBack && entry.kind == L'C')
    {
        const DWORD result = RunRegsvr32(entry.destination, false);
        log.Info(YCommon::CStringOf(fmt::format(L"Register COM again ({}) - {}", result, entry.destination.GetString())));
    }
    return RepairResult::Done;
}

void RemoveLeftovers(const JournalEntry& entry, RepairResult result, RepairCause cause, CInstallJournal& journal)
{
    // The destination is not known whole: every copy stays for the next start.
    if (result == RepairResult::Wait)
        return;
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    RemoveInstallLeftover(folder, entry.temporary);
    if (!entry.backup.IsEmpty())
        RemoveInstallLeftover(folder, entry.backup);
    // A list that went back in its own run gave up each old file it moved aside, as the placement
    // does; a killed run may not have got so far.
    if (cause == RepairCause::ListFailed)
        return;
    const std::wstring oldDigest =
        OldDigestOf(entry, entry.backup.IsEmpty() ? NO_FILE : DigestOf(folder, entry.backup));
    for (const JournalAside& aside : entry.asides)
    {
        if (!aside.moved)
        {
            const FileDigest found = DigestOf(folder, aside.path);
            if (found.missing)
                continue;
            if (!IsProvenAside(aside, found, oldDigest))
            {
                GetLogger().Warn(L"A file under an aside name that was never moved there is left alone: " +
                                 aside.path);
                continue;
            }
        }
        // One still in use goes as the placement gives up an old file moved aside.
        if (!RemoveInstallLeftover(folder, aside.path) && ::GetLastError() != YCommon::ERROR_LINK_REFUSED)
            GiveUpAside(folder, aside.path, journal.Path());
    }
}

bool NamesService(const std::vector<CString>& services, const CString& name)
{
    return std::any_of(services.begin(), services.end(),
                       [&](const CString& service) { return service.CompareNoCase(name) == 0; });
}

// Renames a journal that this launcher cannot read to the first free name beside it, so that it
// is neither acted on nor lost, and file lists go on.
void KeepUnreadJournal(CInstallJournal& journal)
{
    LocalFileLog& log = GetLogger();
    CString kept;
    if (journal.SetAside(kUnreadJournalSuffix, kept))
        log.Error(L"Install journal of another format kept unread: " + journal.Path() + L" -> " + kept);
    else
        log.Error(YCommon::CStringOf(fmt::format(L"Install journal of another format cannot be set aside ({}), "
                                                 L"kept for the next start: {}",
                                                 ::GetLastError(), journal.Path().GetString())));
}

// Writes the entries of `journal` that could not be checked, with the services of theirs it noted
// as stopped, whether it was going back, and the records it dropped as damaged, into a new journal
// kept aside beside it. True with `kept` set; a journal that cannot be written is logged and
// nothing of it is left.
bool KeepAside(const CInstallJournal& journal, const std::vector<JournalEntry>& unchecked, CString& kept)
{
    const CString folder = journal.Path().Left(journal.Path().ReverseFind(L'\\') + 1);
    CInstallJournal aside(folder + kInstallJournalName);
    try
    {
        aside.BeginAside(kUnfinishedJournalSuffix);
        for (const JournalEntry& entry : unchecked)
            aside.AddRecordsOf(entry);
        for (const CString& service : journal.StoppedServices())
        {
            const bool ofUnchecked = std::any_of(unchecked.begin(), unchecked.end(), [&](const JournalEntry& entry) {
                return entry.kind == L'S' && ServiceNameOf(entry.destination).CompareNoCase(service) == 0;
            });
            if (ofUnchecked)
                aside.NoteServiceStopped(service);
        }
        if (journal.GoingBack())
            aside.MarkGoingBack();
        for (const DroppedRecord& record : journal.Damaged())
            aside.AddDamaged(record);
        kept = aside.Path();
        return true;
    }
    catch (const std::exception&)
    {
        // The journal itself stays where it is, whole: nothing of it is lost.
        aside.Remove();
        GetLogger().Error(L"Install journal cannot be kept aside, kept for the next start: " + journal.Path());
        return false;
    }
}

// Said once a run: a journal this run cannot open stops every file list of the run alike.
void LogUnopenableJournal(const CString& journalPath, DWORD error)
{
    static std::mutex lock;
    static std::vector<std::pair<std::wstring, DWORD>> said;
    const std::lock_guard<std::mutex> guard(lock);
    const std::pair<std::wstring, DWORD> key(journalPath.GetString(), error);
    if (std::find(said.begin(), said.end(), key) != said.end())
        return;
    said.push_back(key);
    GetLogger().Error(YCommon::CStringOf(fmt::format(L"Install journal cannot be read for repair ({}), no file list "
                                                     L"starts while it is there: {}",
                                                     error, journalPath.GetString())));
}

RepairCause CauseOf(const CInstallJournal& journal)
{
    return journal.GoingBack() ? RepairCause::KilledGoingBack : RepairCause::Kill;
}

void RecoverJournal(const CString& journalPath)
{
    CInstallJournal journal(journalPath);
    if (journal.Load())
    {
        std::vector<JournalEntry> unchecked;
        const JournalRepair repair = RepairJournalEntries(journal, CauseOf(journal), unchecked);
        SettleRepairedJournal(journal, repair, unchecked);
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_BAD_FORMAT)
        KeepUnreadJournal(journal);
    else if (error == YCommon::ERROR_LINK_REFUSED)
    {
        const YCommon::CSafeFolder folder = HoldOwnFilesFolder(journalPath);
        if (folder)
            ClearOwnName(folder, OwnFileName(journalPath), L"Install journal");
    }
    else if (error != ERROR_FILE_NOT_FOUND)
        LogUnopenableJournal(journalPath, error);
}

// Whether `name` is one the launcher gives a journal kept aside: the journal's name, the suffix,
// and a counter, if any.
bool IsAsideJournalName(const CString& name)
{
    const CString base = CString(kInstallJournalName) + kUnfinishedJournalSuffix;
    if (name.GetLength() < base.GetLength() || name.Left(base.GetLength()).CompareNoCase(base) != 0)
        return false;
    for (int i = base.GetLength(); i < name.GetLength(); ++i)
    {
        if (name[i] < L'0' || name[i] > L'9')
            return false;
    }
    return true;
}

// The names of the journals kept aside beside the journal at `journalPath`, the oldest first.
std::vector<CString> AsideJournalsOldestFirst(const CString& journalPath)
{
    const CString folder = journalPath.Left(journalPath.ReverseFind(L'\\') + 1);
    std::vector<std::pair<ULONGLONG, CString>> found;
    WIN32_FIND_DATAW data{};
    const YCommon::CScopedFindHandle search(
        ::FindFirstFileW((journalPath + kUnfinishedJournalSuffix + L"*").GetString(), &data));
    if (!search)
        return {};
    do
    {
        if (IsAsideJournalName(data.cFileName))
            found.emplace_back((static_cast<ULONGLONG>(data.ftCreationTime.dwHighDateTime) << 32) |
                                   data.ftCreationTime.dwLowDateTime,
                               folder + data.cFileName);
    } while (::FindNextFileW(search.Get(), &data));
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CString> paths;
    for (const auto& [created, path] : found)
        paths.push_back(path);
    return paths;
}

// Takes up again `asides`, journals that earlier runs kept aside, the oldest first, with the checks
// of the journal itself.
void RetryAsideJournals(const std::vector<CString>& asides)
{
    LocalFileLog& log = GetLogger();
    for (std::size_t i = 0; i < asides.size(); ++i)
    {
        const CString& path = asides[i];
        if (i >= static_cast<std::size_t>(kMostAsideJournalsAStart))
        {
            log.Warn(YCommon::CStringOf(fmt::format(L"Install journals kept aside: {} more wait for a later start",
                                                    asides.size() - i)));
            return;
        }
        log.Info(L"Install journal kept aside taken up again: " + path);
        CInstallJournal journal(path);
        if (!journal.Load())
        {
            const DWORD error = ::GetLastError();
            // Listed, yet nothing opens: a link that leads nowhere.
            if (error == YCommon::ERROR_LINK_REFUSED || error == ERROR_FILE_NOT_FOUND)
            {
                const YCommon::CSafeFolder folder = HoldOwnFilesFolder(path);
                if (folder)
                    ClearOwnName(folder, OwnFileName(path), L"Install journal kept aside");
            }
            else
                log.Error(YCommon::CStringOf(fmt::format(L"Read install journal kept aside fail ({}), kept: {}", error,
                                                         path.GetString())));
            continue;
        }
        std::vector<JournalEntry> unchecked;
        const JournalRepair repair = RepairJournalEntries(journal, CauseOf(journal), unchecked);
        SettleRepairedJournal(journal, repair, unchecked, unchecked.size() == journal.Entries().size());
    }
}

} // namespace

EntryRepair DecideEntryRepair(const JournalEntry& entry, const EntryFindings& found, RepairCause cause)
{
    if (found.linkRefused)
        return EntryRepair::LinkRefused;
    if (cause == RepairCause::Kill)
    {
        if (entry.finished)
            return EntryRepair::KeepDestination;
        if (entry.completesOnPlacement && found.destination == FoundFile::New)
            return EntryRepair::KeepDestination;
        if (entry.completesOnPlacement && found.temporary == FoundFile::New)
            return EntryRepair::FinishNew;
    }
    if (entry.backup.IsEmpty())
    {
        if (found.destination == FoundFile::Missing)
            return EntryRepair::NothingToUndo;
        return found.destination == FoundFile::New ? EntryRepair::RemoveDestination : EntryRepair::LeaveOtherFile;
    }
    if (found.destination == FoundFile::Old)
        return found.backupPresent ? EntryRepair::NothingToUndo : EntryRepair::RegistrationsBack;
    if (found.backupUsable)
        return EntryRepair::RestoreBackup;
    if (found.asideOld || (found.destination == FoundFile::Missing && found.asidePresent))
        return EntryRepair::RestoreAside;
    if (found.temporary == FoundFile::New)
        return EntryRepair::FinishNew;
    return EntryRepair::CannotRepair;
}

EntryFindings InspectEntry(const JournalEntry& entry)
{
    const CDestinationFolder folder(entry.destination, entry.userWritable);
    EntryFindings found;
    const FileDigest backup = entry.backup.IsEmpty() ? NO_FILE : DigestOf(folder, entry.backup);
    const FileDigest destination = DigestOf(folder, entry.destination);
    const FileDigest temporary = DigestOf(folder, entry.temporary);
    const FileDigest aside = entry.asides.empty() ? NO_FILE : DigestOf(folder, entry.asides.front().path);
    found.linkRefused = backup.linkRefused || destination.linkRefused || temporary.linkRefused || aside.linkRefused;

    const std::wstring oldDigest = OldDigestOf(entry, backup);
    found.backupPresent = !backup.missing;
    found.backupUsable = entry.backupReady && !backup.digest.empty() && backup.digest == oldDigest;
    if (destination.missing)
        found.destination = FoundFile::Missing;
    else if (IsEntryDigest(entry.hash, destination.digest))
        found.destination = FoundFile::New;
    else if (!oldDigest.empty() && destination.digest == oldDigest)
        found.destination = FoundFile::Old;
    else
        found.destination = FoundFile::Other;
    found.temporary = temporary.missing ? FoundFile::Missing
                                        : (IsEntryDigest(entry.hash, temporary.digest) ? FoundFile::New : FoundFile::Other);
    found.asidePresent = !entry.asides.empty() && IsProvenAside(entry.asides.front(), aside, oldDigest);
    found.asideOld = !oldDigest.empty() && aside.digest == oldDigest;
    return found;
}

JournalRepair RepairJournalEntries(CInstallJournal& journal, RepairCause cause,
                                   std::vector<JournalEntry>& unchecked) noexcept
{
    bool whole = true;
    unchecked.clear();
    try
    {
        LocalFileLog& log = GetLogger();
        const std::vector<CString> roots = InstallRoots();
        // The services of the entries that are the launcher's own: only those run again.
        std::vector<CString> services;
        // Copies: repairs add records (services stopped, asides) to the journal.
        const std::vector<JournalEntry> entries = journal.Entries();
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        {
            if (const char* const why = ForeignName(*entry))
            {
                log.Error(L"Install journal entry left alone (" + CString(why) + L"): " +
                          PrintablePath(entry->destination));
                continue;
            }
            if (!IsDestinationReachable(*entry, roots))
            {
                log.Error(YCommon::CStringOf(fmt::format(
                    L"Install journal entry outside the folders this run may act on, not repaired (user {}): {}",
                    entry->userSid.empty() ? std::wstring(L"not noted") : entry->userSid,
                    entry->destination.GetString())));
                unchecked.push_back(*entry);
                continue;
            }
            if (entry->kind == L'S')
                services.push_back(ServiceNameOf(entry->destination));
            const EntryFindings found = InspectEntry(*entry);
            const EntryRepair repair = DecideEntryRepair(*entry, found, cause);
            const RepairResult result = Repair(*entry, found, repair, journal);
            whole = whole && result != RepairResult::Wait;
            // Asides that the repair itself made are in the journal now.
            const JournalEntry* latest = journal.Find(entry->destination);
            RemoveLeftovers(latest != nullptr ? *latest : *entry, result, cause, journal);
            const bool newInPlace = repair == EntryRepair::FinishNew ||
                                    (repair == EntryRepair::KeepDestination && found.destination == FoundFile::New);
            if (result == RepairResult::Done && newInPlace)
                RemoveDownloadOf(*entry);
        }
        for (const CString& service : journal.StoppedServices())
        {
            if (!NamesService(services, service))
                continue;
            bool refused = false;
            StartServiceIfStopped(service, refused);
        }
    }
    catch (...)
    {
        LogCaughtFailure("Repair install journal");
        return JournalRepair::Wait;
    }
    if (!whole)
        return JournalRepair::Wait;
    return unchecked.empty() ? JournalRepair::Whole : JournalRepair::Unchecked;
}

void SettleRepairedJournal(CInstallJournal& journal, JournalRepair repair, const std::vector<JournalEntry>& unchecked,
                           bool unchanged) noexcept
{
    try
    {
        LocalFileLog& log = GetLogger();
        const CString path = journal.Path();
        if (repair == JournalRepair::Wait)
        {
            log.Error(L"Install journal kept for the next start: " + path);
            return;
        }
        const bool whole = repair == JournalRepair::Whole && journal.Damaged().empty();
        if (!whole && unchanged)
        {
            log.Warn(L"Install journal kept aside still has work this run cannot finish, kept for a later start: " +
                     path);
            return;
        }
        CString kept;
        if (!whole && !KeepAside(journal, unchecked, kept))
            return;
        if (!journal.Remove())
        {
            log.Error(YCommon::CStringOf(fmt::format(L"Install journal's name cannot be freed ({}), kept for the next "
                                                     L"start: {}",
                                                     ::GetLastError(), path.GetString())));
            return;
        }
        if (whole)
            log.Info(L"Install journal removed: " + path);
        else
            log.Error(YCommon::CStringOf(fmt::format(L"Install journal kept aside for a later start ({} entries this "
                                                     L"run may not act on, {} damaged records): {} -> {}",
                                                     unchecked.size(), journal.Damaged().size(), path.GetString(),
                                                     kept.GetString())));
    }
    catch (...)
    {
        LogCaughtFailure("Settle install journal");
    }
}

bool IsInstallJournalPending(const CString& journalPath)
{
    return YCommon::IsFileExist(journalPath);
}

bool IsInstallRecoveryDue(const CString& journalPath)
{
    const CString list = InstallLeftoversPath(journalPath);
    return IsInstallJournalPending(journalPath) || YCommon::IsFileExist(list) ||
           YCommon::IsFileExist(list + kNewFileSuffix) || !AsideJournalsOldestFirst(journalPath).empty();
}

void RecoverInterruptedInstall(const CString& journalPath) noexcept
{
    try
    {
        const bool journalPending = IsInstallJournalPending(journalPath);
        if (!IsInstallRecoveryDue(journalPath))
            return;
        LocalFileLog& log = GetLogger();
        if (!YCommon::IsUserAdmin())
        {
            if (journalPending)
                log.Warn(L"Install journal of an interrupted run needs admin: " + journalPath);
            return;
        }
        // Those of earlier starts: what this start keeps aside waits for the next.
        const std::vector<CString> asides = AsideJournalsOldestFirst(journalPath);
        if (journalPending)
        {
            log.Warn(L"Install journal of an interrupted run found: " + journalPath);
            RecoverJournal(journalPath);
        }
        RetryAsideJournals(asides);
    }
    catch (...)
    {
        LogCaughtFailure("Recover install journal");
        return;
    }
    RemoveNotedLeftovers(journalPath);
}
