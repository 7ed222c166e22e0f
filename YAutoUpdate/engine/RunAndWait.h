#pragma once
// Starting another program and waiting for it: the one way the launcher does it.
#include <windows.h>

#include <atlstr.h>

// Starts `program` with `parameters`, hidden, through the shell's "open" verb, and waits up to
// `milliseconds` (INFINITE allowed). Returns the program's exit code (0 when it cannot be
// read); WAIT_TIMEOUT (258) when it still runs at the end of the wait, and it keeps running; or
// the system error code of a start that failed, never 0. Never throws; the process handle is
// always released. Give system programs by full path (SystemProgramPath).
DWORD RunAndWait(const CString& program, const CString& parameters, DWORD milliseconds);
