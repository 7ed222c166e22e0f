#pragma once
// Who may receive what the launcher sends over a service's pipe: only the service's own
// process, or a process running as LocalSystem. Any process can create a pipe of a given name
// before the service does; such a squatter must get nothing.
#include <windows.h>

#include <string>

// 0 when the server end of `pipe` belongs to the running service `serviceName` or to a
// LocalSystem process; else ERROR_ACCESS_DENIED (or the error that kept the server's process
// from being known).
DWORD CheckPipeServerIsService(HANDLE pipe, const std::wstring& serviceName);

// The process id of the running service `serviceName`; 0 when it does not run or cannot be
// asked.
DWORD RunningServiceProcessId(const std::wstring& serviceName);

// True when the process `processId` runs as LocalSystem.
bool ProcessRunsAsLocalSystem(DWORD processId);
