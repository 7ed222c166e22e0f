#pragma once
// The registry hive of the user who is logged on, also when the launcher runs under another
// account (the service's): its own HKEY_CURRENT_USER would be that account's.
#include <windows.h>

// The hive of the active session's user, or of the launcher's own user when acting as that
// user fails; null when it cannot be opened. The caller closes it. The thread acts as the user
// only while the hive is opened.
HKEY OpenLoggedOnUserHive();
