#pragma once
// The files the launcher keeps for itself beside the install journal: the install guard, the
// journal, the list of leftovers and the copy the list is rewritten through. The folder lets users
// read what it holds, and a user who may open one of these files for reading may keep it open
// against every privileged run after (a journal that cannot be removed, a list that cannot be
// rewritten). So each admits the system and administrators only, with nothing inherited from the
// folder, from the moment it is made.
#include "ScopedHandle.h"

#include <windows.h>

#include <atlstr.h>

// Opens or creates `path` as CreateFileW does with FILE_ATTRIBUTE_NORMAL, through the install
// system table; a file it creates gets the access list above. Invalid with the last error set when
// it fails; ERROR_ALREADY_EXISTS after opening a file that was there, as CreateFileW sets it.
YCommon::CScopedFileHandle OpenAdminOnlyFile(const CString& path, DWORD access, DWORD share, DWORD disposition);

// Gives the file open at `file` (with WRITE_DAC) the access list above in place of its own: for a
// file that was there before and may have been made otherwise. False with the last error set.
bool RestrictToAdministrators(HANDLE file);
