#include "UserSetFolders.h"

#include "LongPaths.h"
#include "RecordedProfiles.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <algorithm>

namespace YCommon
{

UserSetFolder TakeUserSetFolder(const CString& folder, const std::vector<std::vector<BYTE>>& users)
{
    UserSetFolder taken;
    taken.folder = folder;
    if (folder.IsEmpty())
        return taken;
    // A token that cannot be asked counts as LocalSystem's.
    const bool moreRightsThanUser =
        IsUserAdmin() || RunsAsLocalSystem(CurrentSystemApi(), ::GetCurrentProcess(), true);
    if (!moreRightsThanUser)
        return taken;
    std::vector<CString> profiles;
    for (std::vector<BYTE> user : users)
    {
        const CString profile =
            user.empty() ? CString() : CString(RecordedProfileFolder(user.data()).c_str());
        if (profile.IsEmpty())
            continue;
        if (IsPathWithinFolder(folder, profile))
            return taken;
        if (std::none_of(profiles.begin(), profiles.end(),
                         [&](const CString& named) { return named.CompareNoCase(profile) == 0; }))
            profiles.push_back(profile);
    }
    taken.refusedFolder = folder;
    for (const CString& profile : profiles)
        taken.profileFolder += (taken.profileFolder.IsEmpty() ? L"" : L" or ") + profile;
    taken.folder.Empty();
    return taken;
}

CString DescribeRefusal(const UserSetFolder& refused)
{
    return refused.refusedFolder + L" (profile folder: " +
           (refused.profileFolder.IsEmpty() ? CString(L"none recorded") : refused.profileFolder) + L")";
}

} // namespace YCommon
