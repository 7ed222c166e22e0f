#pragma once
// Known folders of the process user and of the user logged on at the console or a remote
// desktop. Each folder ends in "\" and is followed by the sub-path as given (no separator is
// added or removed between them). When the system cannot name the folder, the result is the
// sub-path alone.
#include <atlstr.h>

namespace YCommon
{

// The process user's local application-data folder. Cached after the first success.
CString GetLocalAppDataPath(CString subPath = CString());

// The Program Files folder. Cached after the first success.
CString GetProgramFilesPath(CString subPath = CString());

// The local application-data folder of the active session's user, asked anew on every call
// while the calling thread acts as that user; the thread is reverted to the process's own
// identity before the call returns. Falls back to the process user's folder when acting as
// the session user fails. Empty, whatever the sub-path, when the folder is refused (see
// FindCurrentUserLocalAppData).
CString GetCurrentUserLocalAppDataPath(CString subPath = CString());

// What GetCurrentUserLocalAppDataPath finds, and whether it was refused.
struct CurrentUserLocalAppData
{
    // With a trailing "\"; empty when the system cannot name it or it was refused.
    CString folder;
    // When refused: the folder that the user's setting names, and the profile folder the machine
    // records for that user (empty when it records none). Both empty otherwise.
    CString refusedFolder;
    CString profileFolder;
};

// The folder of GetCurrentUserLocalAppDataPath. Where the process has more rights than that user
// (a member of the Administrators group, or LocalSystem), it is asked from the user's own
// shell-folder setting, which the user may point anywhere: it must then lie inside the profile
// folder that the machine records for the user asked as (RecordedProfiles.h), or it is refused. A
// process with the user's own rights takes it as the system names it.
CurrentUserLocalAppData FindCurrentUserLocalAppData();

} // namespace YCommon
