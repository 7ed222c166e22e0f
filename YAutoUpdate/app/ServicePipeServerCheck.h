#pragma once
// Who may receive what the launcher sends over a service's pipe: the process of the running
// service, or (a second way) a process running as LocalSystem. Any process can create a pipe of a
// given name before the service does; such a squatter must get nothing.
#include <windows.h>

#include <functional>
#include <string>

// The calls that reach the system.
struct PipeServerCheckSystem
{
    // The process id of the pipe's server end; returns 0 or the error that kept it unknown.
    std::function<DWORD(HANDLE pipe, DWORD& processId)> serverProcessId;
    // The process id of the running service; 0 when it does not run or cannot be asked.
    std::function<DWORD(const std::wstring& serviceName)> runningServiceProcessId;
    // Whether the process runs as LocalSystem; false when that cannot be known.
    std::function<bool(DWORD processId)> runsAsLocalSystem;
};

PipeServerCheckSystem RealPipeServerCheckSystem();

// 0 when the server end of `pipe` belongs to the running service `serviceName` or to a
// LocalSystem process; else ERROR_ACCESS_DENIED (or the error that kept the server's process
// from being known).
DWORD CheckPipeServerIsService(HANDLE pipe, const std::wstring& serviceName,
                               const PipeServerCheckSystem& system = RealPipeServerCheckSystem());
