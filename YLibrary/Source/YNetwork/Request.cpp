// Starting a request: reuse of a kept connection, or name resolution, a blocking connect (direct
// or through the process's proxy), the completion-port association and the first TLS step.
#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "NetworkTrace.h"
#include "ProxyInfo.h"
#include "Session.h"
#include "SessionResult.h"
#include "Ssl.h"
#include "UrlHandling.h"

#include <ws2tcpip.h>

namespace YNetwork
{

namespace
{

// The asynchronous client splits URLs in a buffer of this many bytes, the NUL included.
constexpr int URL_BUFFER_SIZE = 4096;

// How long a request waits for a kept connection that is being closed to finish closing.
constexpr DWORD CLOSING_WAIT_MS = 5000;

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

} // namespace

SOCKET CNetworkManager::Connect(const CStringA& strHost, const CStringA& strPort, DWORD& nFlag)
{
    nFlag = ERROR_NETWORK_CONNECT;
    PROXY_INFO* pProxy = g_pProxyInfo;
    if (pProxy == nullptr)
        return ConnectDirect(strHost, strPort);
    // Proxy replies are bounded like any other wait of a request.
    const DWORD dwTimeout = m_dwProgressTimeout.load();
    if (pProxy->m_strType == "HTTP")
        return pProxy->ConnectHTTPProxy(strHost, strPort, dwTimeout, &nFlag);
    if (pProxy->m_strType == "SOCKS5")
        return pProxy->ConnectSOCKS5Proxy(strHost, strPort, dwTimeout, &nFlag);
    pProxy->m_nError = ERROR_NETWORK_CONNECT;
    return INVALID_SOCKET;
}

DWORD CNetworkManager::FailRequest(CSession* pSession, DWORD nFlags)
{
    pSession->AddError(nFlags);
    if (CSessionResult* pResult = pSession->m_pResult)
    {
        pResult->m_nError |= pSession->m_nError.load();
        pResult->m_nLastError = pSession->m_nLastError.load();
        pResult->SetCompletionEvent();
    }
    return pSession->m_nError.load();
}

DWORD CNetworkManager::Request(CSession* pSession)
{
    YNET_TRACE(L"%S - SessionID: %d", "YNetwork::CNetworkManager::Request", pSession->GetSessionID());
    pSession->m_pManager = this;
    // Every way out hands the session over from the pool's hand-out to the request.
    struct InUseEnd
    {
        CSession* pSession;
        ~InUseEnd() { pSession->m_bInUse = FALSE; }
    } inUseEnd{pSession};

    if (m_hCompletionPort == nullptr)
        return FailRequest(pSession, ERROR_NETWORK_NOT_STARTED);
    if (pSession->m_pResult == nullptr)
    {
        CTraceLog::Log(L"NetworkError",
                       L"Request Error: ERROR_NETWORK_NO_SESSION_RESULT - SessionID: %d, %S in %S %d",
                       pSession->GetSessionID(), YNET_WHERE);
        pSession->AddError(ERROR_NETWORK_NO_SESSION_RESULT);
        return pSession->m_nError.load();
    }
    const DWORD nReset = pSession->m_pResult->ResetResult();
    if (nReset != 0)
    {
        pSession->m_nLastError = pSession->m_pResult->m_nLastError;
        return FailRequest(pSession, nReset);
    }
    if (pSession->m_bIOStarted)
    {
        CTraceLog::Log(L"NetworkError",
                       L"Request Error: ERROR_NETWORK_ALREADY_USED - SessionID: %d, %S in %S %d",
                       pSession->GetSessionID(), YNET_WHERE);
        return FailRequest(pSession, ERROR_NETWORK_ALREADY_USED);
    }
    pSession->NoteProgress();
    AddWorkerForRequest();

    // A kept connection that a worker is closing right now is waited for, then replaced.
    const DWORD dwWaitStart = ::GetTickCount();
    for (;;)
    {
        {
            CCloseLockGuard close(*pSession);
            const int nState = pSession->m_nConnectionState;
            if (nState == CONNECTION_CONNECTED)
            {
                pSession->SetRequesting(TRUE);
                PostConnected(pSession);
                return 0;
            }
            if (nState == CONNECTION_NONE)
                break;
        }
        if (::GetTickCount() - dwWaitStart > CLOSING_WAIT_MS)
            return FailRequest(pSession, ERROR_NETWORK_CONNECT);
        ::Sleep(10);
    }

    YNET_TRACE(L"\tRequest Initial State : Not Connected - SessionID: %d", pSession->GetSessionID());
    const CStringA strURL = pSession->m_strURL;
    CStringA strScheme, strHost, strPort, strPath;
    if (strURL.GetLength() < URL_BUFFER_SIZE)
        NetworkLibrary::SplitURL(strURL, strScheme, strHost, strPort, strPath);

    if (strScheme == "https")
    {
        pSession->m_pSSL = new CSSL(pSession);
        if (!pSession->m_pSSL->AcquireCredentials())
        {
            CTraceLog::Log(L"NetworkError",
                           L"Request Error: ERROR_NETWORK_SSL_INITIALIZE - SessionID: %d, %S in %S %d",
                           pSession->GetSessionID(), YNET_WHERE);
            delete pSession->m_pSSL;
            pSession->m_pSSL = nullptr;
            return FailRequest(pSession, ERROR_NETWORK_SSL_INITIALIZE);
        }
    }

    DWORD nConnectFlag = ERROR_NETWORK_CONNECT;
    SOCKET hSocket = INVALID_SOCKET;
    if (strURL.GetLength() < URL_BUFFER_SIZE)
        hSocket = Connect(strHost, strPort, nConnectFlag);
    bool bAssociated = false;
    if (hSocket != INVALID_SOCKET)
    {
        bAssociated = ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(hSocket), m_hCompletionPort,
                                               reinterpret_cast<ULONG_PTR>(pSession), 0) != nullptr;
        if (!bAssociated)
        {
            ::closesocket(hSocket);
            nConnectFlag = ERROR_NETWORK_CONNECT;
        }
    }
    if (!bAssociated)
    {
        CTraceLog::Log(FailureCategory(),
                       L"Request Error: ERROR_NETWORK_CONNECT - SessionID: %d, %S in %S %d",
                       pSession->GetSessionID(), YNET_WHERE);
        delete pSession->m_pSSL;
        pSession->m_pSSL = nullptr;
        return FailRequest(pSession, nConnectFlag);
    }

    {
        CCloseLockGuard close(*pSession);
        pSession->SetSocket(hSocket);
        pSession->m_nConnectionState = CONNECTION_CONNECTING;
        pSession->SetRequesting(TRUE);
        if (pSession->m_pSSL == nullptr)
        {
            PostConnected(pSession);
            return 0;
        }
        // Under the close lock, so that the worker that takes the server's answer waits until
        // this step is done, and a close cannot run half-way through it.
        if (!pSession->m_pSSL->Handshake(CString(strHost)))
        {
            CTraceLog::Log(L"NetworkError",
                           L"Request Error: ERROR_NETWORK_SSL_CONNECT - SessionID: %d, %S in %S %d",
                           pSession->GetSessionID(), YNET_WHERE);
            pSession->AddError(ERROR_NETWORK_SSL_CONNECT);
            pSession->TakeDeferredClose();
            if (pSession->m_bRequesting)
            {
                pSession->SetRequesting(FALSE);
                if (pSession->m_hSocket != INVALID_SOCKET)
                    ::closesocket(pSession->m_hSocket);
                pSession->SetSocket(INVALID_SOCKET);
                pSession->m_SendContext.bPosted = 0;
                pSession->m_RecvContext.bPosted = 0;
                pSession->m_nConnectionState = CONNECTION_NONE;
                pSession->m_SendInfo.Stop();
                CSSL* pSSL = nullptr;
                {
                    CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
                    pSSL = pSession->m_pSSL;
                    pSession->m_pSSL = nullptr;
                }
                delete pSSL;
                if (CSessionResult* pResult = pSession->m_pResult)
                {
                    pResult->m_nError |= pSession->m_nError.load();
                    pResult->m_nLastError = pSession->m_nLastError.load();
                    pResult->SetCompletionEvent();
                }
            }
            return pSession->m_nError.load();
        }
    }
    if (pSession->TakeDeferredClose())
        OnClose(pSession);
    return 0;
}

} // namespace YNetwork
