#pragma once
// Putting one downloaded file in place, with the fall-backs for a file that is in use. The
// step itself is BuiltinUpdater::MoveProgramFile; these are its parts that stand on their own.
#include "FileInfo.h"

#include <windows.h>

#include <atlstr.h>

// True when the path lies under the Windows folder: the folder's text, upper-cased like the
// path, begins the path (a sibling folder whose name merely begins with it counts too). False
// when the Windows folder cannot be determined.
bool IsInWindowsFolder(const CString& path);

// Writes the source's bytes over the destination file in place (created when missing), keeping
// the destination file itself; works where the destination is held open by others who allow
// writing. Returns 0, or the system error code of the step that failed; a read or write that
// moved fewer bytes than the file holds fails with ERROR_READ_FAULT or ERROR_WRITE_FAULT.
DWORD CopyWithOpenFile(const CString& source, const CString& destination);

// The same from an open source (read access), read from its start.
DWORD CopyWithOpenFile(HANDLE source, const CString& destination);

struct RequestTimeLimits;

// The last resort: fetches the entry's file from the program's update server straight into the
// destination, within the normal download's bounds: no more bytes than the entry's size, the
// time limit of a file of that size, and the job's cancel event (may be null). Returns 0 when the
// file there has the entry's size and digest (and, for a codesign entry, a valid signature);
// otherwise deletes the destination and returns 17000. Throws AutoUpdateCancelJobException,
// the destination deleted, when the job was canceled.
DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                             const CString& destination, HANDLE cancelEvent);
// The same within other time limits than the normal download's defaults.
DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                             const CString& destination, HANDLE cancelEvent, const RequestTimeLimits& limits);
