#pragma once
// The system's own programs, named by their full path in the system folder. The launcher runs
// them elevated: a bare name would be looked up along the search path, and the interpreter
// named by COMSPEC, both of which the user can change.
#include <atlstr.h>

// "<system folder>\<fileName>", e.g. "C:\Windows\System32\regsvr32.exe". Empty when the
// system folder cannot be determined.
CString SystemProgramPath(const wchar_t* fileName);

// Runs `commandLine` with the system's command interpreter ("cmd.exe /c <commandLine>") and
// waits, without a time limit, until it has ended. Returns the interpreter's exit code, or -1
// when it could not be started (the system error code is then the thread's last error).
int RunCommandInterpreter(const CString& commandLine);
