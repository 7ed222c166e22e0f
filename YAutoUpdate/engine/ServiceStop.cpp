#include "ServiceStop.h"

#include "ProcessLogger.h"

#include <algorithm>

namespace
{

bool IsStoppingOrStopped(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(service, &status) &&
           (status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
}

ServiceStopOutcome WaitWithinTheLimit(SC_HANDLE service, const CString& name)
{
    if (WaitForServiceStopped(service, SERVICE_STOP_LIMIT_MS))
        return ServiceStopOutcome::Stopped;
    GetLogger().Warn(L"Service did not stop in time - " + name);
    return ServiceStopOutcome::StillRunning;
}

} // namespace

bool WaitForServiceStopped(SC_HANDLE service, DWORD limitMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    for (;;)
    {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                    sizeof(status), &needed))
            return false;
        if (status.dwCurrentState == SERVICE_STOPPED)
            return true;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return false;
        // A tenth of the service's own estimate, as the service manager's documentation advises,
        // kept between a tenth of a second and one second.
        const DWORD pause = std::clamp<DWORD>(status.dwWaitHint / 10, 100, 1000);
        ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    }
}

ServiceStopResult StopAndWaitForService(SC_HANDLE service, const CString& name)
{
    LocalFileLog& log = GetLogger();
    SERVICE_STATUS status{};
    if (!::ControlService(service, SERVICE_CONTROL_STOP, &status))
    {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE)
        {
            log.Info(L"Service is already stopped - " + name);
            return {ServiceStopOutcome::WasStopped};
        }
        // A stop under way takes no second one.
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL || !IsStoppingOrStopped(service))
            return {ServiceStopOutcome::Refused, error};
        const bool stopped = WaitForStopUnderWay(service, name);
        return {stopped ? ServiceStopOutcome::Stopped : ServiceStopOutcome::StillRunning};
    }
    // The program stays locked until the service has stopped; replacing it before then would
    // only find it in use, and starting the service would find it still running.
    return {WaitWithinTheLimit(service, name)};
}

bool WaitForStopUnderWay(SC_HANDLE service, const CString& name)
{
    GetLogger().Info(L"Service is already stopping - " + name);
    return WaitWithinTheLimit(service, name) == ServiceStopOutcome::Stopped;
}
