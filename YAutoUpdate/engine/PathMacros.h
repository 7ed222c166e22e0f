#pragma once
// Manifest paths to paths on this machine.
#include <atlstr.h>

#include <string>
#include <vector>

// Expands a leading "%FONTS%\", "%SYSTEM32%\", "%WINDOWS%\", "%USER%\", "%PROGRAM_FILES%\",
// "%YCOMMON%\" or "%APPDATA_LOCAL%\" (ASCII letters in any case). Any other path is taken
// relative to the executable's folder, whatever it holds. "%FONTS%\" keeps only the last name
// of the rest. A folder the system cannot name counts as empty text, so the result then starts
// with "\". Throws AutoUpdateNotHandledException for "%USER%\" when the profile folder that the
// process's environment names is refused, and for "%APPDATA_LOCAL%\" when the user's local
// application data is refused (FindUserLocalAppData logs why; UserSetFolders.h tells when either
// is); fails in no other way.
CString ExpandPathMacros(const std::wstring& path);

// Whether the manifest path starts with a macro of a folder that the logged-on user can change:
// "%USER%\" or "%APPDATA_LOCAL%\" (ASCII letters in any case).
bool IsUnderUserWritableRoot(const std::wstring& path);

// The folders that manifest paths expand into on this machine, for this process: each macro's
// folder and the launcher's own, as full paths without a trailing separator. A folder the system
// cannot name, or refuses (the user's profile or local application data, see ExpandPathMacros),
// or a volume's root, is left out.
std::vector<CString> InstallRoots();

// Whether `path`, resolved as the system opens it, lies below one of `roots` (case-insensitive).
bool IsUnderInstallRoot(const CString& path, const std::vector<CString>& roots);

// The user whose folder `path` (a destination under "%USER%\" or "%APPDATA_LOCAL%\") lies in: of
// the users whose folders those macros may name for this process (its own user, the logged-on
// user), the first whose profile folder, as the machine records it now, holds `path`. A SID in
// text form; empty when neither's does, or when neither can be asked.
std::wstring UserFolderOwner(const CString& path);

// Whether `path` lies inside the profile folder that the machine records now for the account
// `sid` (a SID in text form), whoever runs: false when it records none, or `sid` is no SID.
bool IsInRecordedProfileOf(const CString& path, const std::wstring& sid);
