#pragma once
// Who the calling thread acts as: the administrator test and acting as the logged-on user.

#include <windows.h>

#include "ScopedHandle.h"

#include <vector>

namespace YCommon
{

struct SystemApi;

// The interactive session: the first one in the active state in the order enumerated, else the
// last one enumerated, else `whenNone`. Returns 0, or the error of a failed state query (never 0).
// `pChosenActive`, when given, learns whether the chosen session is in the active state.
DWORD ChooseInteractiveSession(const SystemApi& api, DWORD whenNone, DWORD& chosen,
                               bool* pChosenActive = nullptr);

// Makes the calling thread act as the user of the first session in the active state (the
// last session enumerated when none is active). On true the caller reverts with RevertToSelf
// as soon as its step is done; on false the thread still acts as the process's own account.
// Fails without the privilege to obtain another session's user token (error 1314), which
// only the system account holds as a rule.
bool ImpersonateCurrentUser();

// The registry hive of the user who is logged on, opened with `access` while the thread acts
// as that user (ImpersonateCurrentUser); the hive of the process's own user when acting as the
// logged-on user is not possible (the process's own HKEY_CURRENT_USER would be its account's,
// the service's for instance). Empty when it cannot be opened. The thread acts as the user only
// for the opening itself.
CScopedRegKey OpenLoggedOnUserHive(REGSAM access);

// The user of `process`'s token (a handle with query access), as a SID; empty when the token
// cannot be asked.
std::vector<BYTE> ProcessUserSid(const SystemApi& api, HANDLE process);

// The user the calling thread acts as (its impersonation token's user), else the process's user,
// as a SID; empty when the token cannot be asked.
std::vector<BYTE> EffectiveUserSid(const SystemApi& api);

// The user logged on in session `sessionId`, as a SID; empty when nobody is, or when the
// session's user or the account's SID cannot be asked.
std::vector<BYTE> SessionUserSid(const SystemApi& api, DWORD sessionId);

// The user logged on in the interactive session (ChooseInteractiveSession: the one that
// ImpersonateCurrentUser acts as), as a SID; empty when there is none, or it cannot be asked.
std::vector<BYTE> LoggedOnUserSid(const SystemApi& api);

// Whether `process` (a handle with query access) runs as the local system account: the user of
// its token is LocalSystem. `whenUnknown` when its token cannot be asked.
bool RunsAsLocalSystem(const SystemApi& api, HANDLE process, bool whenUnknown);

// Whether the calling thread's effective token is a member of the local Administrators
// group; a filtered administrator token without elevation gives false, as does any failure.
bool IsUserAdmin();

} // namespace YCommon
