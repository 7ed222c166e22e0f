/*
 * Asks the service control manager, through the SystemApi in force, for one service's state: it
 * opens the manager for reading, then the service with query rights only, then reads the process
 * status. Any failed step gives -1, except a missing service, which gives 0.
 */
#include "ServiceState.h"

#include "SystemApi.h"

namespace YCommon
{

int GetServiceState(const CString& serviceName)
{
    const SystemApi& api = CurrentSystemApi();
    const CApiServiceHandle manager(api.OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, GENERIC_READ));
    if (!manager)
        return -1;

    const CApiServiceHandle service(api.OpenServiceW(manager.Get(), serviceName, SERVICE_QUERY_STATUS));
    if (!service)
        return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : -1;

    SERVICE_STATUS_PROCESS status{};
    static_assert(sizeof(status) == 36);
    DWORD needed = 0;
    if (!api.QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                  sizeof(status), &needed))
        return -1;
    return static_cast<int>(status.dwCurrentState);
}

} // namespace YCommon
