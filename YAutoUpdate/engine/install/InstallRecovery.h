#pragma once
// Finishing or undoing what a file-list journal names: after a whole list failed, and at the next
// start after a run was killed in the middle of one. Each destination ends with its complete old
// bytes or its complete new ones, its registrations follow, and the services stopped for the list
// run again.
//
// The top of the install code, with the roll back that calls it (FileListRollback.h): it moves
// files through the layers below (JournaledAsides.h, FilePlacement.h), and the install steps that
// use it are never called from here.
#include "InstallFileNames.h"
#include "InstallJournal.h"

#include <vector>

// What a file of an entry holds when the journal is read back.
enum class FoundFile
{
    Missing,
    New,   // the entry's new bytes, complete
    Old,   // the backup's bytes: the destination never changed
    Other, // anything else: cut short, mixed, unreadable
};

struct EntryFindings
{
    FoundFile destination = FoundFile::Missing;
    FoundFile temporary = FoundFile::Missing; // Missing, New or Other
    bool backupUsable = false;                // the backup is complete and there
    bool backupPresent = false;               // a file has the backup's name, complete or not
    // The old file that the placement moved aside is there: the journal says it was moved, or the
    // file under that name holds the bytes noted when the move was planned.
    bool asidePresent = false;
    bool asideOld = false; // the file under the aside name holds the old bytes, by their noted digest
    bool linkRefused = false;                 // a planted link stands on the way to one of the files
};

enum class EntryRepair
{
    KeepDestination,   // forward: the destination keeps what the entry's finished step left
    FinishNew,         // forward: the complete new file takes the destination's name
    RestoreBackup,     // back: the backup takes the destination's name
    RestoreAside,      // back: the old file moved aside takes its name again
    RemoveDestination, // back: the destination did not exist before the list and holds the new bytes
    LeaveOtherFile,    // back: the destination did not exist before the list, and what is there now
                       // is not what the list put there
    NothingToUndo,     // back: the destination never changed
    RegistrationsBack, // back: the old bytes are in place again (their backup went back); what the
                       // list registered for the new file goes with it
    CannotRepair,      // back, but nothing holds the old bytes, nor the new ones, any more
    LinkRefused,       // a planted link: nothing is done there, by handle or by name
};

enum class RepairCause
{
    Kill,            // a run ended in the middle of the list: what is complete goes forward
    ListFailed,      // the list stopped part-way: all of it goes back
    KilledGoingBack, // a run ended while its stopped list went back: all of it goes back
};

// The decision for one entry. After a kill an entry goes forward when its step had ended, or when
// nothing follows the placement of its new bytes and those are complete (in place or beside it);
// every other entry goes back, and forward only where no copy of the old bytes is left but the
// complete new file is: never a destination with a mix of both.
EntryRepair DecideEntryRepair(const JournalEntry& entry, const EntryFindings& found, RepairCause cause);

// Looks at the entry's destination, new file, backup and aside file.
EntryFindings InspectEntry(const JournalEntry& entry);

// How far a repair of a journal's entries went.
enum class JournalRepair
{
    Whole,     // nothing is left to do: the journal can go
    Wait,      // an entry waits for the next start: the journal stays where it is
    Unchecked, // the rest is done, but an entry lies where this run may not act on it: it is kept
               // aside for a later run (SettleRepairedJournal)
};

// Repairs every entry of the journal, the latest first, with its registrations (a COM server's
// unregistered and registered again, a new font's table value, a service created for the list),
// stopping a service before its program changes; removes what each repaired entry left beside its
// destination (a read-only copy included), and the download of each entry that it finishes; then
// starts every service the journal names as stopped. An entry whose repair cannot be done now (its
// destination in use, say) keeps every copy for the next start. An entry acts only on a
// destination under a folder the launcher installs to or, for one under a user's folder, inside
// the profile folder that the machine records now for the user the entry names, whoever runs the
// repair; an entry whose destination is in neither is logged and not acted on (Unchecked), with
// its service, and added to `unchecked`. An entry that names anything else the launcher never
// writes (a destination with a name no file has, a backup, new or aside file that is not the
// destination's own) is logged and left alone. Logs each step; throws nothing. The journal file
// stays.
JournalRepair RepairJournalEntries(CInstallJournal& journal, RepairCause cause,
                                   std::vector<JournalEntry>& unchecked) noexcept;

// Ends a journal after its repair. Whole, and no record of it dropped as damaged: it is removed
// (through its handle: its name is free at once) and "Install journal removed" logged; a name that
// cannot be freed is logged as such. Wait: it stays where it is for the next start. Otherwise (an
// entry it could not check, or a damaged record): the entries it could not check, with their
// stopped services, whether it was going back, and the damaged records as they were, go into a new
// journal beside it, kept aside (kUnfinishedJournalSuffix) for later starts to take up again
// (RecoverInterruptedInstall), and it is removed; a journal that cannot be set aside so stays where
// it is. An aside journal that no entry of was repaired now (`unchanged`) stays as it is. Throws
// nothing.
void SettleRepairedJournal(CInstallJournal& journal, JournalRepair repair, const std::vector<JournalEntry>& unchecked,
                           bool unchanged = false) noexcept;

// Whether a journal waits at `journalPath`.
bool IsInstallJournalPending(const CString& journalPath = InstallJournalPath());

// Whether a start with administrator rights has work to do beside the journal at `journalPath`: a
// journal, a journal kept aside, or a list of leftovers (or its new copy) is there.
bool IsInstallRecoveryDue(const CString& journalPath = InstallJournalPath());

// At most this many journals kept aside are taken up again at one start, the oldest first.
constexpr int kMostAsideJournalsAStart = 8;

// At start-up, before any job: finishes or undoes what a killed run's journal names (all of it
// goes back when the run was rolling its list back) and settles the journal
// (SettleRepairedJournal); then takes up again, with the same checks, the journals that earlier
// runs kept aside (kMostAsideJournalsAStart, oldest first), settling each alike, so that an entry
// that can be checked now is finished and its aside journal goes; then deletes the old files that
// earlier runs left in use (InstallLeftovers.h). A journal that cannot be opened now stays where it
// is for the next start, and no file list begins while it is there (said once in the log, with the
// error); one of another format (an older launcher's) is renamed to a free name beside it and kept
// unread: its records are not this launcher's to act on. A link under the journal's name is no
// journal: it goes as a name. A journal kept aside never stops a list. A launcher without
// administrator rights cannot change what the journal names: it leaves the journal (logged), and
// the file lists of its job then ask for the elevated run, whose start-up does the work. Throws
// nothing.
void RecoverInterruptedInstall(const CString& journalPath = InstallJournalPath()) noexcept;
