#pragma once
// Waiting for a service that was asked to stop.
#include <windows.h>

// How long a stopping service may take before its program is replaced regardless; the
// fall-backs of the replacement cope with a program that is still running.
constexpr DWORD SERVICE_STOP_LIMIT_MS = 30000;

// Polls the service's state until it reports SERVICE_STOPPED or `limitMs` has passed. True when
// it stopped; false at the limit or when its state cannot be read. The service handle needs
// SERVICE_QUERY_STATUS.
bool WaitForServiceStopped(SC_HANDLE service, DWORD limitMs);
