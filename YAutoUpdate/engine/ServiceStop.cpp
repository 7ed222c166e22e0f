#include "ServiceStop.h"

#include <algorithm>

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
