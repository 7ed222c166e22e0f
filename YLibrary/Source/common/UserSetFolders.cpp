#include "UserSetFolders.h"

#include "LongPaths.h"
#include "RecordedProfiles.h"
#include "SystemApi.h"
#include "UserSession.h"

namespace YCommon
{

UserSetFolder TakeUserSetFolder(const CString& folder, std::vector<BYTE> user)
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
    const std::wstring profile = user.empty() ? std::wstring() : RecordedProfileFolder(user.data());
    if (!profile.empty() && IsPathWithinFolder(folder, CString(profile.c_str())))
        return taken;
    taken.refusedFolder = folder;
    taken.profileFolder = profile.c_str();
    taken.folder.Empty();
    return taken;
}

CString DescribeRefusal(const UserSetFolder& refused)
{
    return refused.refusedFolder + L" (profile folder: " +
           (refused.profileFolder.IsEmpty() ? CString(L"none recorded") : refused.profileFolder) + L")";
}

} // namespace YCommon
