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

// A profile folder as the machine records it: the text, with its environment strings not yet
// expanded. Equal values name the same folder.
struct RecordedProfileValue
{
    std::wstring text; // empty when the machine records none
    bool expandable = false;

    bool operator==(const RecordedProfileValue&) const = default;
};

// The value recorded for the account `sid`, read anew unless the machine's profile list has not
// changed since it was last read (a change notification tells).
RecordedProfileValue ReadRecordedProfileValue(PSID sid);

// The folder that `value` names: its environment strings expanded with the system's environment
// (the SystemApi table), never the process's, which may be a user's. Empty when none is recorded
// or the expansion fails.
std::wstring ExpandRecordedProfile(const RecordedProfileValue& value);

// The profile folder recorded for the account `sid`, expanded (ExpandRecordedProfile); empty
// when the machine records none.
std::wstring RecordedProfileFolder(PSID sid);

// The same for an account named by its SID's text ("S-1-5-..."); empty when the text is no SID.
std::wstring RecordedProfileFolderOfSidText(const std::wstring& sidText);

// The text form of `sid` ("S-1-5-..."); empty when it is no valid SID.
std::wstring SidText(PSID sid);

// Every profile folder recorded, expanded; those that cannot be read are left out.
std::vector<std::wstring> RecordedProfileFolders();

} // namespace YCommon
