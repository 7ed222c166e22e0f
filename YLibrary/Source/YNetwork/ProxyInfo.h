#pragma once
// Tunnels through a proxy: an HTTP proxy's CONNECT, or SOCKS5 (with the username/password
// method when both are set). Off unless the embedding program points g_pProxyInfo at a record;
// a request then builds its tunnel in place of the direct connect, from a copy of the record
// taken as it starts, and reports a failed attempt through its own result only: the record may
// be changed or freed while the attempt runs, so the request never writes into it.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include <atlstr.h>
#include <windows.h>

namespace YNetwork
{

struct PROXY_INFO
{
    CStringA m_strType; // "HTTP" or "SOCKS5", exact
    CStringA m_strHost;
    CStringA m_strPort;
    CStringA m_strUser; // authentication only when user and password are both set
    CStringA m_strPassword;
    // The flags of the last failed ConnectHTTPProxy or ConnectSOCKS5Proxy called on this record (a
    // request calls them on its own copy).
    DWORD m_nError = 0;

    // A connected socket carrying the tunnel to `strHost`:`strPort`, or INVALID_SOCKET with
    // m_nError set (and the same flags in `*pnFlags` when given, which other threads' attempts
    // cannot overwrite). Each reply is awaited at most `dwReplyTimeoutMs`.
    SOCKET ConnectHTTPProxy(const CStringA& strHost, const CStringA& strPort, DWORD dwReplyTimeoutMs = 60000,
                            DWORD* pnFlags = nullptr);
    SOCKET ConnectSOCKS5Proxy(const CStringA& strHost, const CStringA& strPort,
                              DWORD dwReplyTimeoutMs = 60000, DWORD* pnFlags = nullptr);

private:
    SOCKET Fail(DWORD nFlags, DWORD* pnFlags);
};

// The process's proxy; null (no proxy) unless the embedding program sets it.
extern PROXY_INFO* g_pProxyInfo;

} // namespace YNetwork
