#include "NetworkManager.h"

#include "NetworkAvailability.h"
#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "Session.h"
#include "SessionPool.h"
#include "SessionResult.h"
#include "Ssl.h"

#include <process.h>

#include <algorithm>

namespace YNetwork
{

namespace
{

constexpr DWORD STATUS_CONNECTION_RESET_CODE = 0xC000020D;
constexpr DWORD STATUS_LOCAL_DISCONNECT_CODE = 0xC000013B;
constexpr DWORD STATUS_REMOTE_DISCONNECT_CODE = 0xC000013C;
constexpr DWORD STATUS_CONNECTION_ABORTED_CODE = 0xC0000241;
constexpr DWORD STATUS_CANCELLED_CODE = 0xC0000120;

// How long OnClose lets a send still on its way finish before the close notification.
constexpr DWORD CLOSE_SEND_WAIT_MS = 1000;

} // namespace

CNetworkManager::CNetworkManager() = default;

CNetworkManager::~CNetworkManager()
{
    Stop();
}

void CNetworkManager::AddSessionPool(CSessionPool* pPool)
{
    CLockGuard guard(m_lock);
    m_PoolList.push_back(pPool);
}

void CNetworkManager::StartWorker()
{
    CLockGuard guard(m_lockWorkers);
    if (m_bWorkersTaken)
        return;
    ++m_nRunningThreads;
    const uintptr_t hThread = ::_beginthreadex(nullptr, 0, &CNetworkManager::IOCPThread, this, 0, nullptr);
    if (hThread == 0)
    {
        --m_nRunningThreads;
        return;
    }
    m_Workers.emplace_back(reinterpret_cast<HANDLE>(hThread));
}

void CNetworkManager::AddWorkerForRequest()
{
    // The first request has the worker Start made; each later one brings its own, so that up to
    // the limit every request can hold a worker in a callback or a send wait while the others
    // go on.
    LONG nStarted = m_nRequestsStarted.load();
    while (nStarted < m_nWorkerLimit)
    {
        if (m_nRequestsStarted.compare_exchange_weak(nStarted, nStarted + 1))
        {
            if (nStarted > 0)
                StartWorker();
            return;
        }
    }
}

void CNetworkManager::Start()
{
    const CTraceScope scope(L"Network", L"YNetwork::CNetworkManager::Start");
    if (m_hCompletionPort != nullptr)
        return;
    m_nRunningThreads = 0;
    m_nWaitingThreads = 0;
    m_nSendWaitsRunOut = 0;
    {
        CLockGuard guard(m_lockWorkers);
        m_bWorkersTaken = false;
    }
    m_hCompletionPort = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (m_hCompletionPort == nullptr)
        return;
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const DWORD nProcessors = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
    m_nWorkerLimit = static_cast<LONG>(2 * nProcessors);
    // A thread costs milliseconds to create (tens on some systems) and a manager often serves a
    // single request: the first worker now, the others as requests come.
    m_nRequestsStarted = 0;
    StartWorker();

    m_hWatchStop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const uintptr_t hWatch = ::_beginthreadex(nullptr, 0, &CNetworkManager::WatchThread, this, 0, nullptr);
    m_hWatchThread.Reset(reinterpret_cast<HANDLE>(hWatch));
}

void CNetworkManager::AwaitThreadEnd(HANDLE hThread, const wchar_t* pszWhat)
{
    DWORD dwWaited = 0;
    while (::WaitForSingleObject(hThread, STOP_REPORT_INTERVAL_MS) == WAIT_TIMEOUT)
    {
        dwWaited += STOP_REPORT_INTERVAL_MS;
        CTraceLog::Log(L"NetworkError", L"Stop Error: %s still running after %u ms, %S in %S %d", pszWhat,
                       dwWaited, YNET_WHERE);
    }
}

void CNetworkManager::Stop()
{
    const CTraceScope scope(L"Network", L"YNetwork::CNetworkManager::Stop");
    if (m_hCompletionPort == nullptr)
        return;
    if (m_hWatchThread)
    {
        ::SetEvent(m_hWatchStop.Get());
        AwaitThreadEnd(m_hWatchThread.Get(), L"the watch thread");
        m_hWatchThread.Reset();
    }
    {
        CLockGuard guard(m_lock);
        for (CSessionPool* pPool : m_PoolList)
            pPool->Stop();
        m_PoolList.clear();
    }

    // Closing the port wakes no waiting worker on some systems: each one is told to end by a
    // packet of its own, and takes exactly one. A worker busy with a packet ends after it; what
    // it waits for there (sends draining, a close lock) is bounded.
    std::vector<YCommon::CScopedKernelHandle> workers;
    {
        CLockGuard guard(m_lockWorkers);
        workers.swap(m_Workers);
        m_bWorkersTaken = true;
    }
    for (size_t i = 0; i < workers.size(); ++i)
        ::PostQueuedCompletionStatus(m_hCompletionPort, 0, WORKER_QUIT_KEY, nullptr);
    for (const YCommon::CScopedKernelHandle& worker : workers)
        AwaitThreadEnd(worker.Get(), L"a worker");
    ::CloseHandle(m_hCompletionPort);
    m_hCompletionPort = nullptr;
}

unsigned __stdcall CNetworkManager::IOCPThread(void* pManager)
{
    static_cast<CNetworkManager*>(pManager)->ServePort();
    return 0;
}

void CNetworkManager::ServePort()
{
    const HANDLE hPort = m_hCompletionPort;
    for (;;)
    {
        DWORD nBytes = 0;
        ULONG_PTR nKey = 0;
        OVERLAPPED* pOverlapped = nullptr;
        const BOOL bOk = ::GetQueuedCompletionStatus(hPort, &nBytes, &nKey, &pOverlapped, INFINITE);
        auto* pSession = reinterpret_cast<CSession*>(nKey);
        if (!bOk)
        {
            const DWORD dwError = ::GetLastError();
            // Without an OVERLAPPED nothing was dequeued: the port is closed or unusable, and
            // asking again would fail the same way forever.
            if (pOverlapped == nullptr)
                break;
            OnFailedCompletion(pSession, pOverlapped, dwError);
        }
        else if (pOverlapped == nullptr)
        {
            if (nKey == WORKER_QUIT_KEY)
                break;
            if (nBytes == 1)
                OnConnect(pSession);
        }
        else if (pOverlapped == &pSession->m_SendContext.overlapped)
            OnSendCompleted(pSession, nBytes);
        else
            OnRecvCompleted(pSession, nBytes);
        // The last touch of the session for this packet: its pool may delete it from now on.
        if (pSession != nullptr)
            --pSession->m_nPendingPackets;
    }
    --m_nRunningThreads;
}

void CNetworkManager::OnFailedCompletion(CSession* pSession, OVERLAPPED* pOverlapped, DWORD dwError)
{
    const bool bSend = pOverlapped == &pSession->m_SendContext.overlapped;
    IO_CONTEXT& context = bSend ? pSession->m_SendContext : pSession->m_RecvContext;
    {
        CCloseLockGuard close(*pSession);
        if (bSend)
        {
            CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
            context.bPosted = 0;
        }
        else
            context.bPosted = 0;
        // A late completion of a connection that is already gone.
        if (context.nConnection != pSession->ConnectionNumber())
            return;
    }
    const DWORD dwStatus = static_cast<DWORD>(pOverlapped->Internal);
    if (dwError == ERROR_NETNAME_DELETED && dwStatus == STATUS_CONNECTION_RESET_CODE)
        pSession->ForceClose();
    else if (bSend && dwError == ERROR_NETNAME_DELETED &&
             (dwStatus == STATUS_LOCAL_DISCONNECT_CODE || dwStatus == STATUS_REMOTE_DISCONNECT_CODE))
        return;
    else if (bSend && dwError == ERROR_CONNECTION_ABORTED && dwStatus == STATUS_CONNECTION_ABORTED_CODE)
        return;
    else if (!bSend && dwError == ERROR_OPERATION_ABORTED && dwStatus == STATUS_CANCELLED_CODE)
        OnClose(pSession);
    else if (!bSend && dwError == ERROR_CONNECTION_ABORTED && dwStatus == STATUS_CONNECTION_ABORTED_CODE)
        pSession->ForceClose();
    else
    {
        CTraceLog::Log(L"NetworkError", L"Unknown Error: 0x%X, Internal: 0x%X, SessionID: %d, %S in %S %d",
                       dwError, dwStatus, pSession->GetSessionID(), YNET_WHERE);
        CTraceLog::Log(L"NetworkError", L"IOCP Exception: 0x%X, SessionID: %d, %S in %S %d", dwStatus,
                       pSession->GetSessionID(), YNET_WHERE);
        pSession->ForceClose();
    }
}

void CNetworkManager::OnSendCompleted(CSession* pSession, DWORD nBytes)
{
    if (pSession->m_SendContext.nConnection != pSession->ConnectionNumber())
    {
        // A late completion of a connection that is already gone: only the record is freed.
        CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
        pSession->m_SendContext.bPosted = 0;
        return;
    }
    pSession->m_bIOStarted = TRUE;
    pSession->NoteProgress();
    pSession->m_SendInfo.OnSent(nBytes);
    const DWORD nFlags = pSession->OnSend();
    if (nFlags != 0)
    {
        CTraceLog::Log(L"NetworkError", L"Session OnSend Error: 0x%X - SessionID: %d, %S in %S %d", nFlags,
                       pSession->GetSessionID(), YNET_WHERE);
        pSession->AddError(nFlags);
        return;
    }
    pSession->WSASend();
}

void CNetworkManager::OnRecvCompleted(CSession* pSession, DWORD nBytes)
{
    IO_CONTEXT& context = pSession->m_RecvContext;
    bool bClose = false;
    bool bComplete = false;
    {
        // Held while the bytes are processed, so that a close on another thread cannot free
        // the TLS state or the socket under this one; and the posted flag is cleared under it,
        // so that the holder never posts a second receive beside one that completed meanwhile.
        CCloseLockGuard close(*pSession);
        context.bPosted = 0;
        // A late completion of a connection that is already gone.
        if (context.nConnection != pSession->ConnectionNumber())
            return;
        context.nTransferred = nBytes;
        const int nState = pSession->m_nConnectionState;
        if (nBytes == 0 || nState == CONNECTION_CLOSING || nState == CONNECTION_NONE)
            bClose = true;
        else
        {
            pSession->m_bIOStarted = TRUE;
            pSession->NoteProgress();
            YNET_TRACE(L"%S - SessionID: %d, DataLength: %d", "YNetwork::CNetworkManager::OnRecv",
                       pSession->GetSessionID(), nBytes);
            CSSL* pSSL = pSession->m_pSSL;
            DWORD nFlags = 0;
            if (context.bIntoTlsBuffer && pSSL != nullptr)
            {
                pSSL->AddReceived(nBytes);
                nFlags = pSSL->Decrypt();
            }
            else
            {
                pSession->m_nRecvLength += static_cast<int>(nBytes);
                nFlags = pSSL != nullptr ? pSSL->ContinueHandshake() : pSession->OnRecv();
            }
            if (nFlags != 0)
            {
                CTraceLog::Log(L"NetworkError", L"Session OnRecv Error: 0x%X - SessionID: %d, %S in %S %d",
                               nFlags, pSession->GetSessionID(), YNET_WHERE);
                pSession->AddError(nFlags);
                pSession->RequestClose();
            }
            const int nConnectionState = pSession->m_nConnectionState;
            const int nRequestState = pSession->m_nRequestState;
            const DWORD nRecvFlags = pSession->WSARecv();
            if (nRecvFlags != 0)
                pSession->AddError(nRecvFlags);
            else if (nConnectionState == CONNECTION_CLOSING)
                pSession->WithSocket(context.nConnection, [&](SOCKET hSocket) {
                    ::CancelIoEx(reinterpret_cast<HANDLE>(hSocket), &context.overlapped);
                    return 0;
                });
            else
                bComplete = nRequestState == REQUEST_COMPLETE;
        }
    }
    if (pSession->TakeDeferredClose() || bClose)
    {
        OnClose(pSession);
        return;
    }
    if (bComplete)
        CompleteResponse(pSession);
}

void CNetworkManager::CompleteResponse(CSession* pSession)
{
    // A server may answer before it has read the whole request. At the deadline the request's
    // close ends this wait as well.
    const DWORD nSends = pSession->WaitForSends();
    CCloseLockGuard close(*pSession);
    if (!pSession->m_bRequesting)
        return;
    if (nSends == 0 && pSession->m_SendInfo.SentWhole())
    {
        pSession->SetRequesting(FALSE);
        pSession->SignalResult();
        return;
    }
    // A send still posted would finish on the next request's connection, and bytes of this
    // request that never went out would be read by the server as the start of the next one.
    CTraceLog::Log(L"NetworkError", L"Request Error: 0x%X, sends outstanding - SessionID: %d, %S in %S %d", nSends,
                   pSession->GetSessionID(), YNET_WHERE);
    pSession->AddError(nSends);
    pSession->RequestClose();
}

void CNetworkManager::PostConnected(CSession* pSession)
{
    ++pSession->m_nPendingPackets;
    if (!::PostQueuedCompletionStatus(m_hCompletionPort, 1, reinterpret_cast<ULONG_PTR>(pSession), nullptr))
        --pSession->m_nPendingPackets;
}

DWORD CNetworkManager::OnConnect(CSession* pSession)
{
    pSession->m_bIOStarted = TRUE;
    YNET_TRACE(L"\tRequest Initial State : Connected - SessionID: %d", pSession->GetSessionID());
    DWORD nFlags = 0;
    {
        CCloseLockGuard close(*pSession);
        const int nState = pSession->m_nConnectionState;
        // The connection went away before the request could start: its close has completed
        // the request already.
        if (nState == CONNECTION_NONE || nState == CONNECTION_CLOSING ||
            pSession->m_hSocket == INVALID_SOCKET)
            return 0;
        pSession->m_nConnectionState = CONNECTION_CONNECTED;
        pSession->OnConnect();
        nFlags = pSession->WSARecv();
        if (nFlags == 0)
        {
            int nLength = 0;
            BYTE* pHead = pSession->GetRequestData(nLength);
            nFlags = pSession->m_SendInfo.AddSource(pHead, nLength, &FreeSendBuffer, SEND_HEAD);
            if (nFlags == ERROR_NETWORK_SEND_STOP)
                FreeSendBuffer(pHead);
        }
        if (nFlags == 0 && !pSession->m_strSendFilePath.IsEmpty())
            nFlags = pSession->m_SendInfo.AddSource(pSession->m_strSendFilePath);
        if (nFlags == 0)
            pSession->m_nRequestState = REQUEST_SENT;
        else
        {
            CTraceLog::Log(L"NetworkError", L"OnConnect Error: 0x%X - SessionID: %d, %S in %S %d", nFlags,
                           pSession->GetSessionID(), YNET_WHERE);
            pSession->AddError(nFlags);
            if (pSession->m_nConnectionState != CONNECTION_CLOSING)
                pSession->RequestClose();
        }
        // Also on failure: a caller streaming a body must not wait for a head that never comes.
        ::SetEvent(pSession->m_hRequestSentEvent.Get());
        if (pSession->CloseLockDepth() > 1)
            return nFlags;
    }
    if (pSession->TakeDeferredClose())
        OnClose(pSession);
    return nFlags;
}

void CNetworkManager::OnClose(CSession* pSession)
{
    pSession->m_bIOStarted = TRUE;
    YNET_TRACE(L"%S - SessionID: %d", "YNetwork::CNetworkManager::OnClose", pSession->GetSessionID());
    CCloseLockGuard close(*pSession);
    if (pSession->CloseLockDepth() > 1)
    {
        // This thread is inside work that holds the close lock; it closes when it lets go.
        pSession->DeferClose();
        return;
    }
    if (pSession->m_nConnectionState == CONNECTION_NONE)
        return;

    pSession->m_SendInfo.Stop();
    if (!pSession->WaitSendComplete(CLOSE_SEND_WAIT_MS))
    {
        // What is still posted is given up. Cancelled, its completion comes back, which lets
        // the connection's buffers go: closing the socket alone does not bring back a stuck
        // send's completion on every system.
        pSession->CancelAllIo(pSession->ConnectionNumber());
    }
    if (pSession->m_hSocket != INVALID_SOCKET)
    {
        // The close notification is posted and not waited for: its completion would say only
        // that the system took the bytes, which the abortive close below does not wait for
        // either, and on a worker it may need another worker to take it off the port.
        if (pSession->m_pSSL != nullptr)
            pSession->m_pSSL->Shutdown();
        // Closed here only, under the close lock, so that a handle value the system hands out
        // again is never closed a second time. Sends and receives still posted complete as
        // late completions, which free their records.
        pSession->CloseSocket();
        // Nothing more of this connection goes out: whoever waits for the queue stops waiting.
        pSession->m_SendInfo.EndOfConnection();
        // Under the send-queue lock, so that no piece is being prepared in these buffers, and
        // after the close, so that no new send or receive can be posted into them.
        CLockGuard sendQueue(pSession->m_SendInfo.m_lock);
        pSession->ReleaseConnectionBuffers();
    }

    if (pSession->m_bRequesting)
    {
        const DWORD nFlags = pSession->OnClose();
        CSessionResult* pResult = pSession->m_pResult;
        if (nFlags != 0)
        {
            pSession->AddError(nFlags);
            if (pResult != nullptr && pResult->m_pfnRecvCallback != nullptr)
            {
                if (pSession->m_nConnectionState != CONNECTION_CLOSING && IsNetworkAvailableCached())
                    CTraceLog::Log(L"NetworkError",
                                   L"OnClose Progress Error: 0x%X - SessionID: %d, %S in %S %d",
                                   pSession->m_nError.load(), pSession->GetSessionID(), YNET_WHERE);
                else
                    CTraceLog::Log(L"NetworkWarn",
                                   L"OnClose Progress Warn: 0x%X - SessionID: %d, %S in %S %d",
                                   pSession->m_nError.load(), pSession->GetSessionID(), YNET_WHERE);
                pResult->m_pfnRecvCallback(pSession, 0, nullptr, pSession->m_nError.load(), RECV_CLOSED);
            }
        }
        pSession->SetRequesting(FALSE);
        pSession->SignalResult();
    }
    // A caller streaming a body stops waiting for a head that will not come.
    ::SetEvent(pSession->m_hRequestSentEvent.Get());
    pSession->m_nConnectionState = CONNECTION_NONE;
    pSession->TakeDeferredClose();
}

unsigned __stdcall CNetworkManager::WatchThread(void* pManager)
{
    static_cast<CNetworkManager*>(pManager)->WatchProgress();
    return 0;
}

void CNetworkManager::WatchProgress()
{
    for (;;)
    {
        const DWORD dwLimit = std::min(m_dwProgressTimeout.load(), m_dwRequestDeadline.load());
        const DWORD dwTick = std::max<DWORD>(10, std::min<DWORD>(1000, dwLimit / 4));
        if (::WaitForSingleObject(m_hWatchStop.Get(), dwTick) != WAIT_TIMEOUT)
            return;
        CLockGuard guard(m_lock);
        for (CSessionPool* pPool : m_PoolList)
            pPool->VisitSessions([this](CSession* pSession) { WatchSession(pSession); });
    }
}

void CNetworkManager::WatchSession(CSession* pSession)
{
    // Called under the session's pool lock: the session cannot be handed out again meanwhile,
    // so while its request runs, its connection is that request's.
    if (!pSession->m_bRequesting || pSession->m_pManager != this)
        return;
    const LONG nConnection = pSession->ConnectionNumber();
    const DWORD dwLimit = m_dwProgressTimeout.load();
    const DWORD dwIdle = ::GetTickCount() - pSession->m_dwLastProgress.load();
    if (pSession->m_bTimedOut)
    {
        // Cancelling its I/O did not end it: close it from here.
        if (dwIdle > std::min(dwLimit, pSession->RequestDeadline()))
            pSession->ForceClose();
        return;
    }
    if (dwIdle <= dwLimit && pSession->TimeLeft() > 0)
        return;
    pSession->NoteProgress();
    pSession->m_bTimedOut = TRUE;
    CTraceLog::Log(L"NetworkError", L"Request Error: ERROR_NETWORK_WAIT_TIMEOUT - SessionID: %d, %S in %S %d",
                   pSession->GetSessionID(), YNET_WHERE);
    pSession->AddError(ERROR_NETWORK_WAIT_TIMEOUT);
    int nState = pSession->m_nConnectionState.load();
    while ((nState == CONNECTION_CONNECTING || nState == CONNECTION_CONNECTED) &&
           !pSession->m_nConnectionState.compare_exchange_weak(nState, CONNECTION_CLOSING))
    {
    }
    // Every outstanding send and receive: their completions run the close.
    pSession->CancelAllIo(nConnection);
}

} // namespace YNetwork
