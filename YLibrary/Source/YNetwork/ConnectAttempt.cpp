#include "ConnectAttempt.h"

#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "ProxyInfo.h"
#include "ScopedHandle.h"

#include <process.h>
#include <ws2tcpip.h>

#include <atomic>

namespace YNetwork
{

namespace
{

// Resolves `strHost` and connects a socket to its first address; INVALID_SOCKET on failure.
SOCKET ConnectDirect(const CStringA& strHost, const CStringA& strPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* pAnswer = nullptr;
    const int nResolve = ::getaddrinfo(strHost, strPort, &hints, &pAnswer);
    if (nResolve != 0)
    {
        CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_GETADDRINFO(%d), %S in %S %d",
                       nResolve, "YNetwork::ConnectEx", __FILE__, __LINE__);
        return INVALID_SOCKET;
    }
    SOCKET hSocket = ::socket(pAnswer->ai_family, pAnswer->ai_socktype, pAnswer->ai_protocol);
    if (hSocket == INVALID_SOCKET)
    {
        CTraceLog::Log(L"NetworkError", L"Request Error: ERROR_NETWORK_INVALID_SOCKET(%d), %S in %S %d",
                       ::WSAGetLastError(), "YNetwork::ConnectEx", __FILE__, __LINE__);
        ::freeaddrinfo(pAnswer);
        return INVALID_SOCKET;
    }
    const linger noLinger{1, 0};
    ::setsockopt(hSocket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger), sizeof(noLinger));
    if (::WSAConnect(hSocket, pAnswer->ai_addr, static_cast<int>(pAnswer->ai_addrlen), nullptr, nullptr,
                     nullptr, nullptr) == SOCKET_ERROR)
    {
        CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_WSACONNECT(%d), %S in %S %d",
                       ::WSAGetLastError(), "YNetwork::ConnectEx", __FILE__, __LINE__);
        ::closesocket(hSocket);
        ::freeaddrinfo(pAnswer);
        return INVALID_SOCKET;
    }
    ::freeaddrinfo(pAnswer);
    return hSocket;
}

// Directly, or through the process's proxy.
SOCKET Connect(const CStringA& strHost, const CStringA& strPort, DWORD dwProxyTimeout, DWORD& nFlag)
{
    nFlag = ERROR_NETWORK_CONNECT;
    PROXY_INFO* pProxy = g_pProxyInfo;
    if (pProxy == nullptr)
        return ConnectDirect(strHost, strPort);
    if (pProxy->m_strType == "HTTP")
        return pProxy->ConnectHTTPProxy(strHost, strPort, dwProxyTimeout, &nFlag);
    if (pProxy->m_strType == "SOCKS5")
        return pProxy->ConnectSOCKS5Proxy(strHost, strPort, dwProxyTimeout, &nFlag);
    pProxy->m_nError = ERROR_NETWORK_CONNECT;
    return INVALID_SOCKET;
}

// Shared by the waiting request and the thread; the last of the two to let go frees it, and
// closes a socket that the request did not take.
struct CONNECT_ATTEMPT
{
    CStringA strHost;
    CStringA strPort;
    DWORD dwProxyTimeout = 0;
    SOCKET hSocket = INVALID_SOCKET;
    DWORD nFlag = ERROR_NETWORK_CONNECT;
    YCommon::CScopedKernelHandle hDone{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<LONG> nOwners{2};
};

void Release(CONNECT_ATTEMPT* pAttempt)
{
    if (--pAttempt->nOwners != 0)
        return;
    if (pAttempt->hSocket != INVALID_SOCKET)
        ::closesocket(pAttempt->hSocket);
    delete pAttempt;
}

unsigned __stdcall RunAttempt(void* pArgument)
{
    auto* pAttempt = static_cast<CONNECT_ATTEMPT*>(pArgument);
    // Keeps Winsock up should the request's manager clean it up meanwhile.
    WSADATA data{};
    const bool bWinsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    pAttempt->hSocket = Connect(pAttempt->strHost, pAttempt->strPort, pAttempt->dwProxyTimeout, pAttempt->nFlag);
    ::SetEvent(pAttempt->hDone.Get());
    Release(pAttempt);
    if (bWinsock)
        ::WSACleanup();
    return 0;
}

} // namespace

SOCKET ConnectWithin(const CStringA& strHost, const CStringA& strPort, DWORD dwWithin, DWORD dwProxyTimeout,
                     DWORD& nFlag)
{
    constexpr DWORD TIMED_OUT = ERROR_NETWORK_CONNECT | ERROR_NETWORK_WAIT_TIMEOUT;
    nFlag = ERROR_NETWORK_CONNECT;
    if (dwWithin == 0)
    {
        nFlag = TIMED_OUT;
        return INVALID_SOCKET;
    }
    auto* pAttempt = new CONNECT_ATTEMPT;
    pAttempt->strHost = strHost;
    pAttempt->strPort = strPort;
    pAttempt->dwProxyTimeout = dwProxyTimeout;
    const uintptr_t hThread = pAttempt->hDone ? ::_beginthreadex(nullptr, 0, &RunAttempt, pAttempt, 0, nullptr) : 0;
    if (hThread == 0)
    {
        delete pAttempt;
        return INVALID_SOCKET;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(hThread));
    SOCKET hSocket = INVALID_SOCKET;
    if (::WaitForSingleObject(pAttempt->hDone.Get(), dwWithin) == WAIT_OBJECT_0)
    {
        hSocket = pAttempt->hSocket;
        pAttempt->hSocket = INVALID_SOCKET;
        nFlag = pAttempt->nFlag;
    }
    else
    {
        CTraceLog::Log(L"NetworkError", L"Request Error: ERROR_NETWORK_WAIT_TIMEOUT(%u ms) - %S:%S, %S in %S %d",
                       dwWithin, strHost.GetString(), strPort.GetString(), YNET_WHERE);
        nFlag = TIMED_OUT;
    }
    Release(pAttempt);
    return hSocket;
}

} // namespace YNetwork
