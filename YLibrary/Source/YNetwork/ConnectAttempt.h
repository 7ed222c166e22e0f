#pragma once
// The name lookup and connect of a new connection, bounded in time. Neither getaddrinfo nor a
// blocking connect takes a time limit, and the system's own limits run to minutes: both run as
// one bounded step (BoundedStep.h) on a thread of the process's thread pool.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include <atlstr.h>
#include <windows.h>

namespace YNetwork
{

// Resolves strHost and connects a socket to its first address (or through the process's
// proxy, whose replies wait at most dwProxyTimeout each) within dwWithin milliseconds. Returns
// the connected socket, or INVALID_SOCKET with the failure in nFlag: ERROR_NETWORK_CONNECT or
// the proxy's flag, or ERROR_NETWORK_CONNECT | ERROR_NETWORK_WAIT_TIMEOUT when the time ran
// out. A lookup or connect still running then goes on alone, touches nothing of the caller's
// and closes whatever it connected. The process's proxy record is read once, as the attempt
// starts, and never written.
SOCKET ConnectWithin(const CStringA& strHost, const CStringA& strPort, DWORD dwWithin, DWORD dwProxyTimeout,
                     DWORD& nFlag);

} // namespace YNetwork
