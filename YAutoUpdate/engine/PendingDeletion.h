#pragma once
// The deletions that the system carries out at its next start.
#include <atlstr.h>

// Withdraws the deletion of `path` at the next restart that MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT requested; every other pending operation stays, also one that
// another installer adds while this runs (the list is read again just before it is written).
// True when no such deletion is pending any more (also when none was); false when the list
// could not be changed.
bool WithdrawPendingDeletion(const CString& path);
