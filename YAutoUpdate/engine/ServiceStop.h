#pragma once
// Waiting for a service that was asked to stop.
#include <windows.h>

// Polls the service's state until it reports SERVICE_STOPPED or `limitMs` has passed. True when
// it stopped; false at the limit or when its state cannot be read. The service handle needs
// SERVICE_QUERY_STATUS.
bool WaitForServiceStopped(SC_HANDLE service, DWORD limitMs);
