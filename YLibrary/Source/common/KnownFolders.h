#pragma once
// Known folders of the process user and of the user logged on at the console or a remote
// desktop. Each folder ends in "\" and is followed by the sub-path as given (no separator is
// added or removed between them). When the system cannot name the folder, the result is the
// sub-path alone, unless said otherwise.
#include "UserSetFolders.h"

#include <atlstr.h>

namespace YCommon
{

// The process user's local application-data folder (FindLocalAppData). The first folder taken is
// kept for the process. Empty, whatever the sub-path, while it cannot be named or is refused: the
// sub-path alone would name a place in the current folder.
CString GetLocalAppDataPath(CString subPath = CString());

// The local application data of the user the calling thread acts as (the process user, unless the
// thread acts as someone else), asked anew. It comes from that user's own shell-folder setting:
// where the process has more rights than the user, it must lie inside the user's recorded profile
// folder, or it is refused (UserSetFolders.h).
UserSetFolder FindLocalAppData();

// The Program Files folder. Cached after the first success.
CString GetProgramFilesPath(CString subPath = CString());

// The local application-data folder of the active session's user, asked anew on every call
// while the calling thread acts as that user; the thread is reverted to the process's own
// identity before the call returns. Falls back to the process user's folder when acting as
// the session user fails. Empty, whatever the sub-path, when the folder is refused (see
// FindCurrentUserLocalAppData).
CString GetCurrentUserLocalAppDataPath(CString subPath = CString());

// The folder of GetCurrentUserLocalAppDataPath. It comes from the shell-folder setting of the user
// asked as, which must lie inside that user's recorded profile folder where the process has more
// rights than the user, or it is refused (UserSetFolders.h).
UserSetFolder FindCurrentUserLocalAppData();

} // namespace YCommon
