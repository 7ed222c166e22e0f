/*
 * Checks that the process at the server end of a pipe is either the running service or a
 * LocalSystem process, returning 0 or a Win32 error. The real system calls are gathered in a
 * PipeServerCheckSystem, so the check itself only compares process ids and asks the account
 * question.
 */
#include "ServicePipeServerCheck.h"

#include "ScopedHandle.h"
#include "SystemApi.h"
#include "UserSession.h"

namespace
{

DWORD RunningServiceProcessId(const std::wstring& serviceName)
{
    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return 0;
    const YCommon::CScopedServiceHandle service(
        ::OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed))
        return 0;
    // A service that is stopped, starting or stopping yields 0, which never matches a server.
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

bool ProcessRunsAsLocalSystem(DWORD processId)
{
    const YCommon::SystemApi& api = YCommon::CurrentSystemApi();
    const YCommon::CApiToken process(api.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return process && YCommon::RunsAsLocalSystem(api, process.Get(), false);
}

} // namespace

PipeServerCheckSystem RealPipeServerCheckSystem()
{
    PipeServerCheckSystem system;
    system.serverProcessId = [](HANDLE pipe, DWORD& processId) -> DWORD {
        ULONG id = 0;
        // On failure, processId is left untouched and the error is returned.
        if (!::GetNamedPipeServerProcessId(pipe, &id))
            return ::GetLastError();
        processId = id;
        return 0;
    };
    system.runningServiceProcessId = RunningServiceProcessId;
    system.runsAsLocalSystem = ProcessRunsAsLocalSystem;
    return system;
}

DWORD CheckPipeServerIsService(HANDLE pipe, const std::wstring& serviceName, const PipeServerCheckSystem& system)
{
    DWORD serverProcessId = 0;
    if (const DWORD error = system.serverProcessId(pipe, serverProcessId); error != 0)
        return error;
    const DWORD serviceProcessId = system.runningServiceProcessId(serviceName);
    // Both ids must be nonzero and equal. For example, service 1234 with server 1234 passes here;
    // a server of 5678 goes on to the account test and, when it is not LocalSystem, gets
    // ERROR_ACCESS_DENIED.
    if (serviceProcessId != 0 && serviceProcessId == serverProcessId)
        return 0;
    // The second way: a server running as the system account is no user's squatter.
    if (system.runsAsLocalSystem(serverProcessId))
        return 0;
    return ERROR_ACCESS_DENIED;
}
