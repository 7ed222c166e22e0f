#pragma once
// The state of a Windows service on this machine.
#include <atlstr.h>

namespace YCommon
{

// The service's current state (1 stopped, 2 start pending, 3 stop pending, 4 running,
// 5 continue pending, 6 pause pending, 7 paused); 0 when no service has that name; -1 when
// the service manager cannot be asked.
int GetServiceState(const CString& serviceName);

} // namespace YCommon
