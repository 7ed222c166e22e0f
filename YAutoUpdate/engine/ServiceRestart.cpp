/*
 * Maps a program path to its service name, and stops, starts or deletes that service through the
 * service manager. Each function opens its own manager and service handles, with only the rights
 * its step needs. Stops go through StopAndWaitForService. Starts touch only a service found
 * stopped, or one found stopping that then stops within SERVICE_STOP_LIMIT_MS.
 * StartManifestServices applies that start to each Service entry in a manifest's file list.
 */
#include "ServiceRestart.h"

#include "EngineContext.h"
#include "PathHelpers.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ScopedHandle.h"
#include "ServiceStop.h"
#include "UpdateExceptions.h"

#include <fmt/xchar.h>

namespace
{

CString Text(const std::wstring& text)
{
    return CString(text.c_str());
}

} // namespace

CString ServiceNameOf(const CString& programPath)
{
    CString name;
    YCommon::GetFileName(programPath, &name);
    return name;
}

bool StopServiceAndWait(const CString& name)
{
    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const YCommon::CScopedServiceHandle service(
        manager ? ::OpenServiceW(manager.Get(), name.GetString(), SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr);
    // A service that does not exist counts as stopped. When the manager cannot be opened, the last
    // error comes from OpenSCManagerW, so the result is false.
    if (!service)
        return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    GetLogger().Info(L"Stop service - " + name);
    const ServiceStopResult stop = StopAndWaitForService(service.Get(), name);
    if (stop.outcome == ServiceStopOutcome::Refused)
        GetLogger().Error(Text(fmt::format(L"Stop service fail ({}) - {}", stop.error, name.GetString())));
    // StillRunning and Refused both give false.
    return stop.outcome == ServiceStopOutcome::Stopped || stop.outcome == ServiceStopOutcome::WasStopped;
}

bool StartServiceIfStopped(const CString& name, bool& refused)
{
    refused = false;
    LocalFileLog& log = GetLogger();
    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    YCommon::CScopedServiceHandle service(
        manager ? ::OpenServiceW(manager.Get(), name.GetString(), SERVICE_QUERY_STATUS) : nullptr);
    if (!service)
        return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    SERVICE_STATUS status{};
    // A state that cannot be read is treated as nothing to start, and the result is true.
    if (!::QueryServiceStatus(service.Get(), &status))
        return true;
    if (status.dwCurrentState == SERVICE_STOP_PENDING)
    {
        // A stop that outlasted its wait (before a roll-back, or in a killed run) ends later:
        // taken for running now, the service would be left stopped for good.
        if (!WaitForStopUnderWay(service.Get(), name))
            return false;
    }
    else if (status.dwCurrentState != SERVICE_STOPPED)
        return true;

    log.Info(L"Start stopped service - " + name);
    // The handle used for the query has no SERVICE_START right, so the service is opened again
    // with that right alone; Reset replaces the query handle.
    service.Reset(::OpenServiceW(manager.Get(), name.GetString(), SERVICE_START));
    if (service && ::StartServiceW(service.Get(), 0, nullptr))
    {
        log.Info(L"Service start success - " + name);
        return true;
    }
    const DWORD error = ::GetLastError();
    // Only ERROR_ACCESS_DENIED sets `refused`; any other failure, including one to reopen the
    // service, returns false with `refused` left false.
    refused = error == ERROR_ACCESS_DENIED;
    log.Error(Text(fmt::format(L"Start service fail ({}) - {}", error, name.GetString())));
    return false;
}

void DeleteServiceOf(const CString& name)
{
    // The stop's result is ignored: the delete is asked for even when the service did not stop.
    StopServiceAndWait(name);
    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const YCommon::CScopedServiceHandle service(
        manager ? ::OpenServiceW(manager.Get(), name.GetString(), DELETE) : nullptr);
    if (!service)
        return;
    if (::DeleteService(service.Get()))
        GetLogger().Info(L"Delete service - " + name);
    else
        GetLogger().Error(Text(fmt::format(L"Delete service fail ({}) - {}", ::GetLastError(), name.GetString())));
}

void StartManifestServices(const kovex::FileInfo& fileInfo)
{
    for (const auto& [path, entry] : fileInfo.filelist)
    {
        if (entry.type != L"Service")
            continue;
        bool refused = false;
        // This throws only when the start failed, the failure was a refusal, and the run lacks
        // admin rights; any other failure is already logged and the loop goes on.
        if (!StartServiceIfStopped(ServiceNameOf(ExpandPathMacros(entry.path)), refused) && refused &&
            !GetEngineContext().bAdmin)
            throw AutoUpdateNoPermissionException("Start service need admin");
    }
}
