#pragma once
// Opening and deleting a file of a folder that a less privileged user can change, without
// following a link or junction that the user planted there: a launcher with more rights than
// the user must not write or delete, on the user's behalf, wherever such a link leads.
//
// The folder must be reached without any link (its final path is its full path) and must not
// be a reparse point itself; the file is opened without following reparse points, must not be
// one, must have a single name (no hard link into another folder) and its final path must be
// that folder joined with the file's name. Anything else is refused with
// ERROR_LINK_REFUSED, and no byte is written or deleted through the handle.
#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

namespace YCommon
{

// The system's "stopped on a symbolic link" code.
constexpr DWORD ERROR_LINK_REFUSED = 681;

// Opens `fileName` (a bare name, no folder part) in `folder` with CreateFileW's access,
// sharing and disposition. Returns an invalid handle and sets the thread's last error on
// failure (ERROR_INVALID_NAME for a name with a folder part, ERROR_LINK_REFUSED as above).
CScopedFileHandle OpenFileInFolder(const CString& folder, const CString& fileName, DWORD access, DWORD share,
                                   DWORD disposition);

// Deletes `fileName` from `folder` through a handle opened as above. Returns false and sets
// the last error on failure; a refused link stays where it is, and so does its target.
bool DeleteFileInFolder(const CString& folder, const CString& fileName);

// True when the object behind `handle` is the entry `fileName` directly in `folder`, by the
// final paths the system reports (case-insensitive). Sets ERROR_LINK_REFUSED when not.
bool IsHandleEntryOfFolder(HANDLE handle, const CString& folder, const CString& fileName);

} // namespace YCommon
