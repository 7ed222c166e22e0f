#pragma once
// The running launcher's own executable, the one file of the product that starts every later
// run: recognised among the install's destinations, kept startable through a kill at any moment,
// and the run handed over to it once it changed.
#include <atlstr.h>

// Whether `destination` is the running launcher's own executable (full paths, letter case ignored).
bool IsOwnLauncherFile(const CString& destination);

// Called just before the launcher's own file, in use, leaves its name for the complete file
// `replacement` beside it (a checked new file, a backup, an old file moved aside): asks the system to
// rename `replacement` to the destination at its next start, without replacing. A kill between the
// two renames then leaves a launcher after the restart, and its recovery finishes the rest from the
// journal; after a finished swap the rename meets the name taken and does nothing. Not under a root
// the user can change (no rename by name may be queued there: nothing holds the folders at boot),
// and only for the launcher's own file: every other file is repaired by the next run, which the
// launcher starts. A failure is logged; the swap goes on.
void QueueOwnLauncherRenameAtRestart(const CString& destination, bool userWritable, const CString& replacement);

// Hands the run over to the launcher installed now: releases the single-instance event (the new
// launcher takes it), then starts the launcher's own executable with `arguments` after its quoted
// path. Whether it started is not checked: the current run ends either way.
void RestartInstalledLauncher(const CString& arguments = CString());
