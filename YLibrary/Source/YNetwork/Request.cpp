// Starting a request: reuse of a kept connection, or name resolution, a blocking connect (direct
// or through the process's proxy), the completion-port association and the first TLS step.
#include "ConnectAttempt.h"
#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "NetworkTrace.h"
#include "Session.h"
#include "SessionResult.h"
#include "Ssl.h"
#include "UrlHandling.h"

#include <algorithm>

namespace YNetwork
{

namespace
{

// The asynchronous client splits URLs in a buffer of this many bytes, the NUL included.
constexpr int URL_BUFFER_SIZE = 4096;

// How long a request waits for a kept connection that is being closed to finish closing, and for
// the completions of its I/O to come off the port.
constexpr DWORD CLOSING_WAIT_MS = 5000;

} // namespace

DWORD CNetworkManager::FailRequest(CSession* pSession, DWORD nFlags)
{
    pSession->AddError(nFlags);
    pSession->EndWithoutHead();
    pSession->SignalResult();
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
        pSession->EndWithoutHead();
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
        // The send queue and its waits belong to the request already running on the session.
        pSession->AddError(ERROR_NETWORK_ALREADY_USED);
        pSession->SignalResult();
        return pSession->m_nError.load();
    }
    pSession->NoteRequestStart(m_dwRequestDeadline.load());
    // Refused whichever connection would carry it, a kept one included.
    const CStringA strURL = pSession->m_strURL;
    if (strURL.GetLength() >= URL_BUFFER_SIZE)
    {
        CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_CONNECT - SessionID: %d, %S in %S %d",
                       pSession->GetSessionID(), YNET_WHERE);
        return FailRequest(pSession, ERROR_NETWORK_CONNECT);
    }
    AddWorkerForRequest();

    // A kept connection that a worker is closing right now is waited for, then replaced once
    // nothing of it is left on its way through the port (its I/O records are free again).
    const DWORD dwWaitStart = ::GetTickCount();
    const DWORD dwWaitLimit = std::min(CLOSING_WAIT_MS, pSession->TimeLeft());
    for (;;)
    {
        {
            CCloseLockGuard close(*pSession);
            if (pSession->m_nConnectionState == CONNECTION_CONNECTED)
            {
                pSession->SetRequesting(TRUE);
                PostConnected(pSession);
                return 0;
            }
            if (pSession->IsFreeOfConnection())
            {
                pSession->FreeKeptConnectionBuffers();
                break;
            }
        }
        if (::GetTickCount() - dwWaitStart > dwWaitLimit)
            return FailRequest(pSession, ERROR_NETWORK_CONNECT);
        ::Sleep(10);
    }

    YNET_TRACE(L"\tRequest Initial State : Not Connected - SessionID: %d", pSession->GetSessionID());
    CStringA strScheme, strHost, strPort, strPath;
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

    // Proxy replies are bounded like any other wait of a request.
    DWORD nConnectFlag = ERROR_NETWORK_CONNECT;
    SOCKET hSocket =
        ConnectWithin(strHost, strPort, pSession->TimeLeft(), m_dwProgressTimeout.load(), nConnectFlag);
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
                pSession->CloseSocket();
                pSession->m_nConnectionState = CONNECTION_NONE;
                pSession->EndWithoutHead();
                {
                    CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
                    pSession->ReleaseConnectionBuffers();
                }
                pSession->SignalResult();
            }
            return pSession->m_nError.load();
        }
    }
    if (pSession->TakeDeferredClose())
        OnClose(pSession);
    return 0;
}

} // namespace YNetwork
