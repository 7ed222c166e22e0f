#pragma once
// The file replacement's fall-back for a download that vanished: the file fetched again from the
// program's update server into the new file beside its destination, kept only when it is the file
// the manifest names.
#include "FileInfo.h"
#include "FilePlacement.h"

#include <windows.h>

struct RequestTimeLimits;

// Fetches the entry's file from the program's update server into `newFile`, the new file beside
// the destination, within the normal download's bounds: no more bytes than the entry's size, the
// time limit of a file of that size, and the job's cancel event (may be null). Returns 0 when
// `newFile` holds the entry's size and digest (and, for a codesign entry, a valid signature), held
// as CNewFile::CopyFrom holds it; otherwise 17000, with no new file. The destination is not
// touched. Throws AutoUpdateCancelJobException when the job was canceled.
DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry, CNewFile& newFile,
                             HANDLE cancelEvent);
// The same within other time limits than the normal download's defaults.
DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry, CNewFile& newFile,
                             HANDLE cancelEvent, const RequestTimeLimits& limits);
