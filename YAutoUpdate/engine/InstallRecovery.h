#pragma once
// Finishing or undoing what a file-list journal names: after a whole list failed, and at the next
// start after a run was killed in the middle of one. Each destination ends with its complete old
// bytes or its complete new ones, its registrations follow, and the services stopped for the list
// run again.
#include "InstallFileNames.h"
#include "InstallJournal.h"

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
    bool asidePresent = false;
};

enum class EntryRepair
{
    KeepDestination,   // forward: the destination keeps what the entry's finished step left
    FinishNew,         // forward: the complete new file takes the destination's name
    RestoreBackup,     // back: the backup takes the destination's name
    RestoreAside,      // back: the old file moved aside takes its name again
    RemoveDestination, // back: the destination did not exist before the list
    NothingToUndo,     // back: the destination never changed
    CannotRepair,      // back, but nothing holds the old bytes any more
};

enum class RepairCause
{
    Kill,       // a run ended in the middle of the list: what is complete goes forward
    ListFailed, // the list stopped part-way: all of it goes back
};

// The decision for one entry. After a kill an entry goes forward when its step had ended, or when
// nothing follows the placement of its new bytes and those are complete (in place or beside it);
// every other entry goes back.
EntryRepair DecideEntryRepair(const JournalEntry& entry, const EntryFindings& found, RepairCause cause);

// Looks at the entry's destination, new file, backup and aside file.
EntryFindings InspectEntry(const JournalEntry& entry);

// Repairs every entry of the journal, the latest first, with its registrations (a COM server's
// unregistered and registered again, a new font's table value, a service created for the list),
// stopping a service before its program changes; removes what each entry left beside its
// destination (a read-only copy included) unless it holds the only old bytes; then starts every
// service the journal names as stopped. Logs each step; throws nothing. The journal file stays.
void RepairJournalEntries(CInstallJournal& journal, RepairCause cause) noexcept;

// Whether a journal waits at `journalPath`.
bool IsInstallJournalPending(const CString& journalPath = InstallJournalPath());

// At start-up, before any job: finishes or undoes what a killed run's journal names and removes
// the journal. A launcher without administrator rights cannot change what the journal names: it
// leaves the journal (logged), and the file lists of its job then ask for the elevated run, whose
// start-up does the work. Throws nothing.
void RecoverInterruptedInstall(const CString& journalPath = InstallJournalPath()) noexcept;
