#pragma once
// The product's per-user folders under the logged-on user's local application data. Each
// call computes the path anew, creates the folder with every missing level and returns it
// with a trailing "\". A folder that cannot be created is returned all the same; the
// caller's next file operation notices. Where that user's local application data cannot be
// named, or is refused (YCommon::FindCurrentUserLocalAppData), the folder is empty text.
//
// That user can change everything there, and the launcher often has more rights: the folders are
// created without following a link or junction planted on their way (SafeFolderFiles.h), so a
// planted link leaves the folder unmade and the caller's next file operation, checked the same
// way, fails on it.
#include "KnownFolders.h"
#include "SafeFolderFiles.h"

#include <atlstr.h>

// The logged-on user's local application data (YCommon::FindCurrentUserLocalAppData); a refused
// folder is logged, naming it and the user's profile folder.
YCommon::UserSetFolder FindUserLocalAppData();

// The log line that tells of the user's local application data refused, asked anew; empty when it
// is not refused. For the process logger, whose own folder reports nothing.
CString LocalAppDataRefusal();

// The log line that tells of the process user's own local application data refused
// (YCommon::GetLocalAppDataPath: the logging client then keeps no spool, and the machine identity
// no file); empty when it is not refused. For the process logger, which both are set up before.
CString ProcessLocalAppDataRefusal();

// "<local app data>\KOVEX\"
CString GetUserDataFolder();
// "<user data folder>Dump\"
CString GetDumpFolder();
// "<user data folder>Updater\<name>\", the name inserted unchanged.
CString GetUpdaterFolder(const CString& name);
// "<user data folder>Logs\". A refusal is not logged here (see LocalAppDataRefusal).
CString GetLogFolder();

// GetUpdaterFolder in two steps, so that the slow part can run beside other work while that work
// decides whether the folder may be made at all: LookUpUpdaterFolder finds the folder and whether
// it exists, and changes nothing; MakeUpdaterFolder then creates it when it was missing and
// returns its path as GetUpdaterFolder does.
struct UpdaterFolderLookup
{
    CString localAppData;
    CString subPath;
    bool exists = false;
};
UpdaterFolderLookup LookUpUpdaterFolder(const CString& name);
CString MakeUpdaterFolder(const UpdaterFolderLookup& lookup);

// The updater folder held from the local application data down (created when missing, unless
// `create` is false); invalid, with the last error set (ERROR_LINK_REFUSED for a planted link,
// ERROR_PATH_NOT_FOUND when the local application data cannot be named or is refused), when it
// cannot be had.
YCommon::CSafeFolder HoldUpdaterFolder(const CString& name, bool create = true);
// The same below `localAppData` as FindUserLocalAppData found it, for a caller that tells a
// refused folder (its `refusedFolder`) from one that cannot be named. On ERROR_LINK_REFUSED,
// `linkRefused` (when given) names the folder refused: the local application data itself, reached
// through a link or junction, or the first folder below it that is one.
YCommon::CSafeFolder HoldUpdaterFolder(const YCommon::UserSetFolder& localAppData, const CString& name,
                                       bool create = true, CString* linkRefused = nullptr);
