#pragma once
// What an install leaves on disk while it runs, so that a run killed at any moment can be finished
// or undone by the next one: the journal of the file list in progress, and the files beside each
// destination. Each of those files is named by the destination followed by a suffix.
#include "ModulePaths.h"

#include <atlstr.h>

// The new bytes, complete and checked, before one rename puts them over the destination.
constexpr wchar_t kNewFileSuffix[] = L".new";
// A copy of the old bytes, kept until the file list has ended.
constexpr wchar_t kBackupSuffix[] = L".rollback";
// An old file in use, renamed aside to this name (or to it followed by the first free counter)
// and deleted at the next restart.
constexpr wchar_t kAsideSuffix[] = L".temp";

constexpr wchar_t kInstallJournalName[] = L"AutoUpdater.journal";
// A journal this launcher cannot read (another format), kept beside it under its name followed by
// this suffix (and the first free counter) for whoever looks into it.
constexpr wchar_t kUnreadJournalSuffix[] = L".unread";
// A journal with entries that the run repairing it may not act on (a destination in the profile of
// a user that the machine no longer records, say), kept beside it under its name followed by this
// suffix (and the first free counter): file lists go on, and its records stay.
constexpr wchar_t kUnfinishedJournalSuffix[] = L".unfinished";
// Beside the journal: old files moved aside under roots the user can change that were still in
// use, for a later run to delete (InstallLeftovers.h).
constexpr wchar_t kInstallLeftoversName[] = L"AutoUpdater.leftovers";
// Beside the journal: made once and kept, held by the one launcher of the machine that may change
// what the journal names (InstallGuard.h).
constexpr wchar_t kInstallGuardName[] = L"AutoUpdater.lock";

// Beside the running launcher: a folder that only processes with the installing process's rights
// can write (whoever could write there could replace the launcher itself), unlike the user's
// profile or ProgramData.
inline CString InstallJournalPath()
{
    return YCommon::GetModuleFolderPath(kInstallJournalName);
}
