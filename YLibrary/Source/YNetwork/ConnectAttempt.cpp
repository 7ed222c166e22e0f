#include "ConnectAttempt.h"

#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "BoundedStep.h"
#include "ProxyInfo.h"

#include <ws2tcpip.h>

#include <optional>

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

// Directly, or through `pProxy`.
SOCKET Connect(const CStringA& strHost, const CStringA& strPort, PROXY_INFO* pProxy, DWORD dwProxyTimeout,
               DWORD& nFlag)
{
    nFlag = ERROR_NETWORK_CONNECT;
    if (pProxy == nullptr)
        return ConnectDirect(strHost, strPort);
    if (pProxy->m_strType == "HTTP")
        return pProxy->ConnectHTTPProxy(strHost, strPort, dwProxyTimeout, &nFlag);
    if (pProxy->m_strType == "SOCKS5")
        return pProxy->ConnectSOCKS5Proxy(strHost, strPort, dwProxyTimeout, &nFlag);
    return INVALID_SOCKET;
}

// The lookup and connect of one connection. A socket it connected but nobody took goes with it.
// It works on its own copy of the proxy setting: a step that outlives its request may still be
// running when the embedding program changes or frees the process's record.
class CConnectStep final : public NetworkLibrary::CBoundedStep
{
public:
    CConnectStep(const CStringA& strHost, const CStringA& strPort, const PROXY_INFO* pProxy,
                 DWORD dwProxyTimeout)
        : m_strHost(strHost), m_strPort(strPort), m_dwProxyTimeout(dwProxyTimeout)
    {
        if (pProxy != nullptr)
            m_proxy = *pProxy;
    }
    ~CConnectStep() override
    {
        if (m_hSocket != INVALID_SOCKET)
            ::closesocket(m_hSocket);
    }

    // The connected socket (now the caller's), or INVALID_SOCKET with the failure in nFlag.
    SOCKET Take(DWORD& nFlag) noexcept
    {
        nFlag = m_nFlag;
        const SOCKET hSocket = m_hSocket;
        m_hSocket = INVALID_SOCKET;
        return hSocket;
    }

private:
    void Run() noexcept override
    {
        m_hSocket = Connect(m_strHost, m_strPort, m_proxy ? &*m_proxy : nullptr, m_dwProxyTimeout, m_nFlag);
    }

    const CStringA m_strHost;
    const CStringA m_strPort;
    std::optional<PROXY_INFO> m_proxy;
    const DWORD m_dwProxyTimeout;
    SOCKET m_hSocket = INVALID_SOCKET;
    DWORD m_nFlag = ERROR_NETWORK_CONNECT;
};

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
    SOCKET hSocket = INVALID_SOCKET;
    // Read once, as the attempt starts: the step works on its own copy, and the attempt reports
    // its failure through its result only, so that nothing of it touches a record the embedding
    // program may have changed or freed meanwhile.
    const NetworkLibrary::CRequestDeadline deadline(dwWithin, nullptr);
    const int nWaited = NetworkLibrary::CBoundedStep::RunWithin(
        new CConnectStep(strHost, strPort, g_pProxyInfo, dwProxyTimeout), deadline,
        [&](CConnectStep& step) { hSocket = step.Take(nFlag); });
    if (nWaited == WSAETIMEDOUT)
    {
        CTraceLog::Log(L"NetworkError", L"Request Error: ERROR_NETWORK_WAIT_TIMEOUT(%u ms) - %S:%S, %S in %S %d",
                       dwWithin, strHost.GetString(), strPort.GetString(), YNET_WHERE);
        nFlag = TIMED_OUT;
    }
    return hSocket;
}

} // namespace YNetwork
