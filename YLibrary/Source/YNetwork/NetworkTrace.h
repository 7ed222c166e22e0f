#pragma once
// Trace lines of the asynchronous client. Failure lines end with the function, the source file
// and the line; informational lines are built only when some trace output is on.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "TraceLog.h"

namespace YNetwork
{

// "NetworkError" while the network is available, "NetworkWarn" while it is not: a failure that
// follows from a missing network is a warning, not a fault of this program.
const wchar_t* FailureCategory();

} // namespace YNetwork

#define YNET_WHERE __FUNCTION__, __FILE__, __LINE__

// Informational line in category "Network"; skipped cheaply when tracing is off.
#define YNET_TRACE(format, ...)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        if (CTraceLog::IsEnabled())                                                                          \
            CTraceLog::Log(L"Network", format, ##__VA_ARGS__);                                               \
    } while (0)
