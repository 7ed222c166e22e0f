#pragma once
// Putting one downloaded file in place, with the fall-backs for a file that is in use. The
// step itself is BuiltinUpdater::MoveProgramFile; these are its parts that stand on their own.
#include "FilePlacement.h"

#include <windows.h>

#include <atlstr.h>

// True when the path lies under the Windows folder: the folder's text, upper-cased like the
// path, begins the path (a sibling folder whose name merely begins with it counts too). False
// when the Windows folder cannot be determined.
bool IsInWindowsFolder(const CString& path);

// Writes the source's bytes over the destination file in place (created when missing), keeping
// the destination file itself; works where the destination is held open by others who allow
// writing. Returns 0, or the system error code of the step that failed; a read or write that
// moved fewer bytes than the file holds fails with ERROR_READ_FAULT or ERROR_WRITE_FAULT. The
// old bytes are gone once it starts: callers keep a copy first.
DWORD CopyWithOpenFile(const CString& source, const CString& destination);

// The same from an open source (read access), read from its start, into the folder's destination
// opened by the folder's rules.
DWORD CopyWithOpenFile(HANDLE source, const CDestinationFolder& destination);
