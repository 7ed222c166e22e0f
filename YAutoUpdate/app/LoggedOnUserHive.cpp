/*
 * Opens the current user's hive for reading while acting as the session user, and reverts only if
 * acting as that user began.
 */
#include "LoggedOnUserHive.h"

#include "SystemApi.h"
#include "UserSession.h"

HKEY OpenLoggedOnUserHive()
{
    const bool actingAsUser = YCommon::ImpersonateCurrentUser();
    HKEY hive = nullptr;
    if (::RegOpenCurrentUser(KEY_READ, &hive) != ERROR_SUCCESS)
    {
        hive = nullptr;
    }
    if (actingAsUser)
    {
        YCommon::CurrentSystemApi().RevertToSelf();
    }
    return hive;
}
