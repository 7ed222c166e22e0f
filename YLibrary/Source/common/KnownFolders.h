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
// the session user fails.
CString GetCurrentUserLocalAppDataPath(CString subPath = CString());

} // namespace YCommon
