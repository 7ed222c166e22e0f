/*
 * Implements the session's side of a request, protocol-neutral. It creates and releases the
 * buffers, resets the request state, and queues body data or files once the head is queued. It
 * tracks the socket under a connection number and closes connections either by request or
 * forcibly. It also waits for the send queue and posts receives. A body call first waits on the
 * request-sent event, then adds to m_SendInfo, and with bWait waits on the queue's send-complete
 * event. Posts and cancels go through WithSocket with the connection number they were made for, so
 * I/O of an older connection never reaches a newer socket.
 */
#include "Session.h"

#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "NetworkTrace.h"
#include "SessionResult.h"
#include "Ssl.h"
#include "TextHelpers.h"
#include "UrlHandling.h"

namespace YNetwork
{

// The receive buffer is allocated once and kept for the session's life; the request-sent event is
// manual-reset and starts unsignaled.
CSession::CSession(int nSessionID)
    : m_RecvBuffer(new char[SESSION_RECV_BUFFER_SIZE]),
      m_hRequestSentEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_SendInfo(this),
      m_nSessionID(nSessionID)
{
    ZeroMemory(&m_SendContext.overlapped, sizeof(m_SendContext.overlapped));
    ZeroMemory(&m_RecvContext.overlapped, sizeof(m_RecvContext.overlapped));
    // Qualified because only the base Reset can run while the session is being constructed; it
    // sets the default deadline and signals the send-complete event.
    CSession::Reset();
}

CSession::~CSession()
{
    // A pool deletes only sessions whose connection is down, for which the close has released
    // the socket and the TLS state already; whatever is left goes here.
    delete m_pSSL;
    delete[] m_pFileBuffer;
    FreeKeptConnectionBuffers();
}

void CSession::ReleaseConnectionBuffers()
{
    CSSL* pSSL = m_pSSL;
    BYTE* pFileBuffer = m_pFileBuffer;
    m_pSSL = nullptr;
    m_pFileBuffer = nullptr;
    // The system may still read a posted send's bytes or write a posted receive's into the TLS
    // buffers, so nothing is freed while either record is posted.
    if (m_SendContext.bPosted.load() || m_RecvContext.bPosted.load())
    {
        // A connection starts only once the last one's completions are all in, which frees what
        // it kept: there is never more than one connection's worth here.
        FreeKeptConnectionBuffers();
        m_pKeptSSL = pSSL;
        m_pKeptFileBuffer = pFileBuffer;
        return;
    }
    // Nothing is posted, so both are freed at once.
    delete pSSL;
    delete[] pFileBuffer;
}

void CSession::FreeKeptConnectionBuffers()
{
    delete m_pKeptSSL;
    delete[] m_pKeptFileBuffer;
    m_pKeptSSL = nullptr;
    m_pKeptFileBuffer = nullptr;
}

void CSession::SetURL(const CString& strURL)
{
    SetURL(NetworkLibrary::EncodeWideUrl(strURL));
}

void CSession::SetURL(const CStringA& strURL)
{
    m_strURL = YCommon::TrimString(strURL);
}

void CSession::Reset()
{
    if (m_pSSL != nullptr)
        m_pSSL->DiscardBuffered();
    m_SendInfo.Clear();
    ::SetEvent(m_SendInfo.SendCompleteEvent());
    m_strURL.Empty();
    m_strSendFilePath.Empty();
    m_nRecvLength = 0;
    ::ResetEvent(m_hRequestSentEvent.Get());
    m_nRequestState = REQUEST_IDLE;
    m_dwLastActivity = 0;
    m_nError = 0;
    m_nLastError = 0;
    m_bIOStarted = FALSE;
    m_bTimedOut = FALSE;
    // A body call that comes before Request still has a bound on its waits.
    SetDeadline(REQUEST_DEADLINE_MS);
}

void CSession::EndWithoutHead()
{
    m_SendInfo.Stop();
    ::SetEvent(m_hRequestSentEvent.Get());
}

void CSession::SignalResult()
{
    if (m_pResult == nullptr)
        return;
    {
        // A send completion that saw the request still running finishes its progress write
        // before the result goes back to the caller; later ones see the requesting flag clear.
        CLockGuard sendQueue(m_SendInfo.m_lock);
    }
    // OR keeps flags already on the result; the last error replaces the result's.
    m_pResult->m_nError |= m_nError.load();
    m_pResult->m_nLastError = m_nLastError.load();
    m_pResult->SetCompletionEvent();
}

DWORD CSession::WaitForHead()
{
    // Past idle, the head is already queued, so there is nothing to wait for.
    if (m_nRequestState != REQUEST_IDLE)
        return 0;
    return ::WaitForSingleObject(m_hRequestSentEvent.Get(), TimeLeft()) == WAIT_OBJECT_0
               ? 0
               : static_cast<DWORD>(ERROR_NETWORK_WAIT_TIMEOUT);
}

DWORD CSession::WaitForSends()
{
    const bool bDrained = WaitSendComplete(TimeLeft()) != 0;
    // Checked before the drain result, so a drained queue whose sends failed still reports
    // ERROR_NETWORK_SEND_STOP.
    if (m_SendInfo.IsSendFailed())
        return ERROR_NETWORK_SEND_STOP;
    // A forced close ends the wait early by design; its flags reach the result.
    if (bDrained || HasError(ERROR_NETWORK_FORCE_CLOSE))
        return 0;
    return ERROR_NETWORK_WAIT_TIMEOUT;
}

DWORD CSession::FinishBody(BOOL bWait)
{
    if (bWait)
        return WaitForSends();
    // Without a wait, only a failure already known is reported.
    return m_SendInfo.IsSendFailed() ? static_cast<DWORD>(ERROR_NETWORK_SEND_STOP) : 0;
}

void CSession::SetSocket(SOCKET hSocket)
{
    CLockGuard guard(m_lockSocket);
    m_hSocket = hSocket;
    // A new number makes WithSocket calls holding the old one return WSAENOTSOCK.
    ++m_nConnection;
}

void CSession::CloseSocket()
{
    CLockGuard guard(m_lockSocket);
    const SOCKET hSocket = m_hSocket.load();
    if (hSocket != INVALID_SOCKET && ::closesocket(hSocket) == SOCKET_ERROR)
        CTraceLog::Log(L"NetworkError", L"closesocket Error(%d) - SessionID: %d, %S in %S %d", ::WSAGetLastError(),
                       m_nSessionID, YNET_WHERE);
    m_hSocket = INVALID_SOCKET;
    // Bumped even with no socket, so any number captured earlier stops matching.
    ++m_nConnection;
}

void CSession::CancelAllIo(LONG nConnection)
{
    WithSocket(nConnection, [](SOCKET hSocket) {
        ::CancelIoEx(reinterpret_cast<HANDLE>(hSocket), nullptr);
        return 0;
    });
}

void CSession::ResetForRequest()
{
    Reset();
    m_pResult = nullptr;
}

void CSession::SetRequesting(BOOL bRequesting)
{
    m_bRequesting = bRequesting;
}

DWORD CSession::OnConnect()
{
    return 0;
}

DWORD CSession::OnRecv()
{
    return m_nRequestState == REQUEST_COMPLETE ? static_cast<DWORD>(ERROR_NETWORK_ALREADY_COMPLETED) : 0;
}

DWORD CSession::OnSend()
{
    return 0;
}

DWORD CSession::OnClose()
{
    return 0;
}

DWORD CSession::SendData(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease, BOOL bWait)
{
    // The source is added only when the wait succeeded, and FinishBody runs only when it was
    // added.
    DWORD nFlags = WaitForHead();
    if (nFlags == 0)
        nFlags = m_SendInfo.AddSource(pData, nSize, pfnRelease, SEND_BODY);
    return nFlags != 0 ? nFlags : FinishBody(bWait);
}

DWORD CSession::SendFile(const CString& strPath, BOOL bWait)
{
    DWORD nFlags = WaitForHead();
    if (nFlags == 0)
        nFlags = m_SendInfo.AddSource(strPath);
    return nFlags != 0 ? nFlags : FinishBody(bWait);
}

DWORD CSession::SendFile(const wchar_t* pszPath, BOOL bWait)
{
    return SendFile(CString(pszPath), bWait);
}

void CSession::LockClose()
{
    m_lockClose.Lock();
    m_dwCloseOwner = ::GetCurrentThreadId();
    // The depth counts nested holds: after two LockClose calls on one thread it is 2, and the
    // owner is cleared only when the second UnlockClose brings it back to 0.
    ++m_nCloseDepth;
}

void CSession::UnlockClose()
{
    // The owner is cleared before the unlock, so the next holder always writes its own id over a
    // zero.
    if (--m_nCloseDepth == 0)
        m_dwCloseOwner = 0;
    m_lockClose.Unlock();
}

int CSession::CloseLockDepth() const
{
    // Read without the lock: only the owner sees its own id, and only the owner changes it.
    return m_dwCloseOwner == ::GetCurrentThreadId() ? m_nCloseDepth : 0;
}

DWORD CSession::RequestClose()
{
    YNET_TRACE(L"%S - SessionID: %d, ConnectionState: %d", __FUNCTION__, m_nSessionID,
               m_nConnectionState.load());
    // Captured before the state change: if the socket has been replaced meanwhile, the cancel
    // finds a different number and does nothing.
    const LONG nConnection = ConnectionNumber();
    int nState = m_nConnectionState.load();
    while (nState == CONNECTION_CONNECTING || nState == CONNECTION_CONNECTED)
    {
        // On failure nState is reloaded with the current state. The loop ends on NONE or CLOSING,
        // so only the thread that moves the state to CLOSING cancels.
        if (m_nConnectionState.compare_exchange_weak(nState, CONNECTION_CLOSING))
        {
            WithSocket(nConnection, [this](SOCKET hSocket) {
                ::CancelIoEx(reinterpret_cast<HANDLE>(hSocket), &m_RecvContext.overlapped);
                return 0;
            });
            break;
        }
    }
    return 0;
}

DWORD CSession::ForceClose()
{
    YNET_TRACE(L"ForceClose SessionID: %d", m_nSessionID);
    // fetch_or returns the earlier value, so a second ForceClose returns at once and the manager's
    // close runs only once until Reset clears the flags.
    if ((m_nError.fetch_or(ERROR_NETWORK_FORCE_CLOSE) & ERROR_NETWORK_FORCE_CLOSE) != 0)
        return ERROR_NETWORK_FORCE_CLOSE;
    {
        // The close lock keeps m_pSSL from being released while the flag is cleared.
        CCloseLockGuard close(*this);
        // No close notification goes out on a connection that just failed.
        if (m_pSSL != nullptr)
            m_pSSL->m_bEstablished = FALSE;
    }
    if (m_pManager != nullptr)
        m_pManager->OnClose(this);
    return ERROR_NETWORK_FORCE_CLOSE;
}

int CSession::WaitSendComplete(DWORD dwMilliseconds)
{
    const HANDLE hEvent = m_SendInfo.SendCompleteEvent();
    // After a forced close nothing will drain the queue; the event is set so that other waiters
    // wake too.
    if (HasError(ERROR_NETWORK_FORCE_CLOSE))
    {
        ::SetEvent(hEvent);
        return 0;
    }
    if (m_pManager != nullptr)
    {
        const LONG nWaiting = m_pManager->EnterSendWait();
        // When the waiting threads reach the number of running workers and the queue is not yet
        // drained, another worker is started. For example, the fourth waiter with four workers
        // running starts a fifth.
        if (nWaiting >= m_pManager->RunningThreads() && ::WaitForSingleObject(hEvent, 0) != WAIT_OBJECT_0)
        {
            YNET_TRACE(L"IOCPThread Increase. SessionID: %d", m_nSessionID);
            m_pManager->StartWorker();
        }
    }
    const DWORD dwWait = ::WaitForSingleObject(hEvent, dwMilliseconds);
    if (m_pManager != nullptr)
        m_pManager->LeaveSendWait();
    if (dwWait == WAIT_OBJECT_0)
        return 1;
    CTraceLog::Log(L"NetworkWarn", L"Send wait ran out after %u ms - SessionID: %d, %S in %S %d",
                   dwMilliseconds, m_nSessionID, YNET_WHERE);
    if (m_pManager != nullptr)
        m_pManager->NoteSendWaitRunOut();
    ::SetEvent(hEvent);
    return 0;
}

DWORD CSession::WSARecv()
{
    int nError = 0;
    {
        CLockGuard pending(m_lockPending);
        // A session has at most one receive posted.
        if (m_RecvContext.bPosted.load())
            return 0;
        ZeroMemory(&m_RecvContext.overlapped, sizeof(m_RecvContext.overlapped));
        m_RecvContext.bPosted = 1;
        m_RecvContext.nConnection = m_nConnection.load();
        // An established TLS connection receives into the tail of the TLS buffer. Otherwise data
        // goes after the bytes already held: with 1000 held, the room is 1048576 - 1000 = 1047576.
        if (m_pSSL != nullptr && m_pSSL->m_bEstablished)
        {
            m_RecvContext.bIntoTlsBuffer = TRUE;
            m_RecvContext.pBuffer = m_pSSL->ReceiveTail(m_RecvContext.nBufferLength);
        }
        else
        {
            m_RecvContext.bIntoTlsBuffer = FALSE;
            m_RecvContext.pBuffer = m_RecvBuffer.get() + m_nRecvLength;
            m_RecvContext.nBufferLength = static_cast<DWORD>(SESSION_RECV_BUFFER_SIZE - m_nRecvLength);
        }
        YNET_TRACE(L"WSARecv SessionID: %d", m_nSessionID);
        WSABUF buffer{m_RecvContext.nBufferLength, m_RecvContext.pBuffer};
        DWORD dwFlags = 0;
        // A full buffer would read as the server's close: a receive needs room.
        if (m_RecvContext.nBufferLength == 0)
            nError = WSAENOBUFS;
        else
        {
            // Counted before the post, since the completion can be taken off the port by another
            // worker before WSARecv returns; undone if the post fails.
            ++m_nPendingPackets;
            nError = WithSocket(m_RecvContext.nConnection, [&](SOCKET hSocket) {
                if (::WSARecv(hSocket, &buffer, 1, nullptr, &dwFlags, &m_RecvContext.overlapped, nullptr) == 0)
                    return 0;
                const int nFailure = ::WSAGetLastError();
                // WSA_IO_PENDING means the receive was posted and will complete through the port.
                return nFailure == WSA_IO_PENDING ? 0 : nFailure;
            });
            if (nError != 0)
                --m_nPendingPackets;
        }
        if (nError != 0)
        {
            // Cleared so that a later WSARecv may post again.
            m_RecvContext.bPosted = 0;
            CTraceLog::Log(FailureCategory(), L"WSARecv Error: %d - SessionID: %d, %S in %S %d", nError,
                           m_nSessionID, YNET_WHERE);
            m_nLastError = static_cast<DWORD>(nError);
        }
    }
    if (nError != 0)
        return ForceClose();
    return 0;
}

DWORD CSession::WSASend()
{
    return m_SendInfo.WSASend();
}

int CSession::CompletePart(const char* pData, int nLength, BOOL bFinal)
{
    if (bFinal)
        YNET_TRACE(L"SessionID: %d - Response is completed!", m_nSessionID);
    DWORD dwLastError = 0;
    DWORD dwLastActivity = 0;
    const BODY_DELIVERY_SESSION delivery{this, m_nSessionID, &dwLastError, &dwLastActivity};
    const BOOL bDelivered = DeliverBody(m_pResult, delivery, pData, nLength, bFinal);
    // Only nonzero values are copied, so a delivery that reports nothing keeps the earlier error
    // and activity time.
    if (dwLastError != 0)
        m_nLastError = dwLastError;
    if (dwLastActivity != 0)
        m_dwLastActivity = dwLastActivity;
    return bDelivered ? 1 : 0;
}

void CSession::UpdateSendProgress(std::int64_t nPosition, BOOL bFinished)
{
    // Written only while the request runs and has a progress record; SignalResult relies on this.
    if (!m_bRequesting || m_pResult == nullptr || m_pResult->m_pProgress == nullptr)
        return;
    m_pResult->m_pProgress->nTransferred = nPosition;
    m_pResult->m_pProgress->bFinished = bFinished;
    m_pResult->m_pProgress->bUpload = TRUE;
}

} // namespace YNetwork
