#pragma once
// The profile folders that the machine records for its accounts: "ProfileImagePath" of each
// account's key under ProfileList in the machine hive. Only administrators can change them, and
// what lies above them, so they are the trust anchors in a user's reach: a relocated "Users"
// folder or a profile container mounted at a profile's place is the administrator's doing, while
// the user's own settings may name any folder.
#include <windows.h>

#include <string>
#include <vector>

namespace YCommon
{

// The profile folder recorded for the account `sid`, its environment strings expanded; empty
// when the machine records none.
std::wstring RecordedProfileFolder(PSID sid);

// Every profile folder recorded, expanded; those that cannot be read are left out.
std::vector<std::wstring> RecordedProfileFolders();

} // namespace YCommon
