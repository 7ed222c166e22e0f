#pragma once
// Folders that a setting of a user names: the user's shell-folder settings, the user's
// environment. The user may point such a setting anywhere, an administrator's folder included, so
// a process with more rights than that user (a member of the Administrators group, or LocalSystem)
// takes the folder only inside the profile folder that the machine records for the user
// (RecordedProfiles.h), and refuses it otherwise. A process with the user's own rights takes it as
// named. The inputs (the process's token, the users, their recorded profiles) are read at every
// call; the decision is made once for the same inputs.
#include <windows.h>

#include <atlstr.h>

#include <vector>

namespace YCommon
{

// A folder as the process takes it from a user's setting.
struct UserSetFolder
{
    // As named; empty when nothing is named, or when it was refused.
    CString folder;
    // When refused: the folder as named, and the profile folders the machine records for the
    // users it may lie in, joined by " or " (empty when it records none). Both empty otherwise.
    CString refusedFolder;
    CString profileFolder;
};

// `folder` as named by a setting of one of the accounts `users` (their SIDs; one that could not
// be asked is empty and has no profile to lie in): where the process has more rights, it must lie
// inside the profile folder recorded for one of them. The process's rights are asked of the
// calling thread's token, so the thread must act as the process itself. Nothing named is not
// refused.
UserSetFolder TakeUserSetFolder(const CString& folder, const std::vector<std::vector<BYTE>>& users);

// `folder` as the process's environment names the user's profile (USERPROFILE). A service may
// start the process with the logged-on user's environment, so where the process has more rights
// it must lie inside the profile folder recorded for the process's user or for the logged-on user;
// a LocalSystem process takes its own profile folder only as that folder itself, since nothing
// below it is a user's to choose. The same rules as TakeUserSetFolder otherwise.
UserSetFolder TakeEnvironmentProfileFolder(const CString& folder);

// "<refused folder> (profile folder: <profile folder>)", or "... (profile folder: none recorded)",
// for the log line or the failure that tells of a refusal.
CString DescribeRefusal(const UserSetFolder& refused);

} // namespace YCommon
