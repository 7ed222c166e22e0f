#pragma once
// The files the launcher keeps for itself in its folder, beside the install journal: the install
// guard, the journal and its asides, the list of leftovers and the copy the list is rewritten
// through. Each is reached by its name in the folder held open (the administrators' own folder, as
// the launcher's is), never through a link: a link, or anything but a plain file of one name, under
// one of those names is nothing the launcher made.
//
// The folder lets users read what it holds, and whoever may list a folder may open a file in it
// for its attributes alone, whatever the file's access list and sharing say. So each file admits
// the system and administrators only, with nothing inherited from the folder, from the moment it
// is made; and each is removed, or its name given to another file, through a handle the launcher
// holds (CSafeFolder::ReleaseName), never by its name: a deletion by name leaves the name taken,
// "delete pending", while such a handle is open.
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"

#include <windows.h>

#include <atlstr.h>

// The folder of the own file `path` (a full path), held. Invalid with the last error set when it
// cannot be opened.
YCommon::CSafeFolder HoldOwnFilesFolder(const CString& path);

// The name of the own file `path`, without its folder.
CString OwnFileName(const CString& path);

// Opens or creates the own file `name` in `folder` as CreateFileW does with FILE_ATTRIBUTE_NORMAL
// (OPEN_EXISTING, OPEN_ALWAYS, CREATE_NEW or CREATE_ALWAYS). A file it creates gets the access list
// above; ERROR_ALREADY_EXISTS after opening one that was there with a creating disposition, as
// CreateFileW sets it. Where a creating open meets a link or anything else that is not a plain file
// of one name, that name is cleared first (RemoveName: the link goes, never what it leads to;
// logged). An open of an existing file refuses such a name with YCommon::ERROR_LINK_REFUSED and
// leaves it. Invalid with the last error set on failure.
YCommon::CScopedFileHandle OpenOwnFile(const YCommon::CSafeFolder& folder, const CString& name, DWORD access,
                                       DWORD share, DWORD disposition);

// Clears `name` in `folder`, which holds something the launcher never made (a link, say): removed
// as a name, never where it leads. Logs what it did, naming `what` the file should have been. True
// when the name is free.
bool ClearOwnName(const YCommon::CSafeFolder& folder, const CString& name, const wchar_t* what);

// Gives the file open at `file` (with WRITE_DAC) the access list above in place of its own: for a
// file that was there before and may have been made otherwise (an older release's). False with the
// last error set.
bool RestrictToAdministrators(HANDLE file);
