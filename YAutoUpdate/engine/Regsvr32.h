#pragma once
// COM servers, registered and unregistered through the system's regsvr32.
#include <windows.h>

#include <atlstr.h>

// Runs regsvr32 silently on the server (with "/u" to unregister it) and waits up to three
// seconds. Returns its exit code (0: done), WAIT_TIMEOUT (258) while it still runs, or the system
// error code of a start that failed.
DWORD RunRegsvr32(const CString& server, bool unregister);
