#pragma once
// Starting the client program at the end of a run, in the interactive session and as its
// user, whichever account the launcher itself runs as.
#include <atlstr.h>

// Starts `launchPath` ("%MAIN_PATH%\" stands for the launcher's folder) with "-launcher" and
// does not wait for it. Tries, in order: the token of the active session's user; when that
// token is out of reach (error 1314) and the launcher runs elevated, the token of the user's
// desktop shell; the launcher's own token (logged as a warning when elevated); the shell's
// "open" verb. A launcher running as LocalSystem starts the client with the session user's token
// or not at all; an elevated launcher takes the last two ways only when the user of its own
// session is known to be its own user. Returns 1 when the client started; otherwise throws
// AutoUpdateUnknownExceptionWithCheckProcess with the expanded path and the last attempt's error.
// The calling thread never stays impersonating.
int LaunchTargetProgram(CString launchPath);
