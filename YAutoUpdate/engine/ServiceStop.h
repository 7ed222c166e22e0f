#pragma once
// Stopping a service and waiting for it to stop.
#include <windows.h>

#include <atlstr.h>

// How long a stopping service may take before its program is replaced regardless; the
// fall-backs of the replacement cope with a program that is still running.
constexpr DWORD SERVICE_STOP_LIMIT_MS = 30000;

// Polls the service's state until it reports SERVICE_STOPPED or `limitMs` has passed. True when
// it stopped; false at the limit or when its state cannot be read. The service handle needs
// SERVICE_QUERY_STATUS.
bool WaitForServiceStopped(SC_HANDLE service, DWORD limitMs);

// What a request to stop a service came to.
enum class ServiceStopOutcome
{
    Stopped,      // it stopped within the limit
    WasStopped,   // it was not running
    StillRunning, // it had not stopped at the limit
    Refused,      // the service manager refused the request
};

struct ServiceStopResult
{
    ServiceStopOutcome outcome;
    DWORD error = ERROR_SUCCESS; // why it was refused
};

// Asks the service to stop and waits, within SERVICE_STOP_LIMIT_MS, until it has; a service that
// is stopping already (a run killed while it waited leaves it so) is waited for the same way.
// Logs "Service is already stopped - ", "Service is already stopping - " and "Service did not
// stop in time - " with the name. The handle needs SERVICE_STOP and SERVICE_QUERY_STATUS.
ServiceStopResult StopAndWaitForService(SC_HANDLE service, const CString& name);

// Waits, within SERVICE_STOP_LIMIT_MS, for a service whose stop is under way; logs "Service is
// already stopping - " and, at the limit, "Service did not stop in time - ". True when it stopped.
// The handle needs SERVICE_QUERY_STATUS.
bool WaitForStopUnderWay(SC_HANDLE service, const CString& name);
