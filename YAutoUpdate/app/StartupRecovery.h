#pragma once
// The first step of every run, right after the single-instance event: what a killed run left half
// done is finished or undone before anything else, one launcher of the machine at a time.
#include "InstallFileNames.h"

#include <atlstr.h>

enum class StartupRecovery
{
    GoOn,                    // nothing to repair, or repaired without touching the launcher's own file
    AnotherLauncherInstalls, // another session's launcher held the machine's install guard all the wait
    LauncherChanged,         // the repair changed the launcher's own file: the job belongs to the new one
};

// Finishes or undoes what a killed run's journal beside `journalPath` names, takes up again the
// journals that earlier starts kept aside, and removes the leftovers that earlier runs noted
// (InstallRecovery.h), holding the machine's install guard
// (InstallGuard.h) whenever this launcher may change them.
StartupRecovery RecoverAtStartup(const CString& journalPath = InstallJournalPath());
