#pragma once
// One client connection of the asynchronous client: a socket served by the manager's
// completion port, its optional TLS state, a 1 MiB receive buffer, the send queue, the state
// of the connection and of the current request, and that request's error flags. Protocol-
// neutral: CHTTPSession supplies the request head and the response parser. Created and owned
// by a session pool, connected and torn down by the network manager.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "Lock.h"
#include "RequestDeadline.h"
#include "ScopedHandle.h"
#include "SendInformation.h"

#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace YNetwork
{

class CNetworkManager;
class CSessionResult;
class CSSL;

enum : int
{
    CONNECTION_NONE = 0,
    CONNECTION_CONNECTING = 1, // socket connected, TLS handshake running
    CONNECTION_CONNECTED = 2,
    CONNECTION_CLOSING = 3,
};

enum : int
{
    REQUEST_IDLE = 0,
    REQUEST_SENT = 1, // request head queued
    REQUEST_COMPLETE = 2,
};

// Plain bytes of one receive, or of up to that much ciphertext decrypted at once. Each fill goes
// through the parser and out to the body in one piece: on a fast connection the cost of a piece
// (a file write, the calls down to it) weighs as much as its bytes when pieces are small.
constexpr int SESSION_RECV_BUFFER_SIZE = 1048576;

// The overlapped record of the one outstanding send or receive of a session. The OVERLAPPED
// comes first, so the pointer a completion hands back is the record.
struct IO_CONTEXT
{
    OVERLAPPED overlapped;
    DWORD nBufferLength;
    char* pBuffer;
    DWORD nTransferred;
    std::atomic<LONG> bPosted;
    // The receive went into the TLS receive buffer (an established TLS connection), not into
    // the session's own buffer.
    BOOL bIntoTlsBuffer;
    // The connection that posted it. A record is posted again only after its completion has
    // been taken off the port (bPosted stays set until then, also across a close), so a late
    // completion of an earlier connection still carries that connection's number.
    LONG nConnection;
};

class CSession
{
public:
    explicit CSession(int nSessionID);
    virtual ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Queue a file / a memory block after the request head (waiting for the head to be queued
    // first); with bWait, until the queue has drained. Both waits end at the request's deadline
    // (ERROR_NETWORK_WAIT_TIMEOUT). 0, or the error flags; ERROR_NETWORK_SEND_STOP when the
    // request ended without its head or the sends failed.
    virtual DWORD SendFile(const CString& strPath, BOOL bWait);
    virtual DWORD SendFile(const wchar_t* pszPath, BOOL bWait);
    virtual DWORD SendData(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease,
                           BOOL bWait);
    // A new[] buffer holding what goes out when the connection is ready; freed with
    // FreeSendBuffer after it was sent.
    virtual BYTE* GetRequestData(int& nLength) = 0;
    // Forgets the current request, keeping the connection (socket, TLS state, state).
    virtual void Reset();
    // Reset, then forget the result object: the session is handed out for a new request.
    virtual void ResetForRequest();
    virtual void SetRequesting(BOOL bRequesting);
    // Hooks; each returns error flags, 0 for success.
    virtual DWORD OnConnect();
    virtual DWORD OnRecv();
    virtual DWORD OnSend();
    virtual DWORD OnClose();

    // The URL of the next request, trimmed. A wide URL is percent-encoded from its UTF-16 form
    // (NetworkLibrary::EncodeWideUrl); a narrow one is text in the thread's ANSI code page.
    void SetURL(const CString& strURL);
    void SetURL(const CStringA& strURL);
    int GetSessionID() const { return m_nSessionID; }

    // Asks for the connection to be torn down: cancels the outstanding receive, whose
    // completion runs the close on a worker. Takes only the socket lock (innermost), so it may
    // be called with any other lock held. Meant for the connection of the moment: the caller
    // makes sure no new connection replaces it meanwhile (it holds the close lock, or the pool
    // lock of a session that is not handed out, or it is the thread of the request).
    DWORD RequestClose();
    // Tears the connection down on this thread (the caller holds none of the session's locks).
    DWORD ForceClose();
    // 1 when the send queue drained within the time, else 0 (the event is then set anyway).
    int WaitSendComplete(DWORD dwMilliseconds);
    DWORD WSASend();
    DWORD WSARecv();
    // Delivers body bytes to the current result: 1 delivered, 0 refused.
    int CompletePart(const char* pData, int nLength, BOOL bFinal);
    // Progress of a file upload, for the result's progress record when it has one. Called with
    // the send-queue lock held; written only while the request runs (see SignalResult).
    void UpdateSendProgress(std::int64_t nPosition, BOOL bFinished);
    // Waits, within the request's deadline, until the send queue has drained: 0 when it has
    // (or a forced close ended the wait: its flags reach the result), ERROR_NETWORK_SEND_STOP
    // when sends failed or were given up, ERROR_NETWORK_WAIT_TIMEOUT when the deadline passed.
    DWORD WaitForSends();

    void AddError(DWORD nFlags) { m_nError.fetch_or(nFlags); }
    bool HasError(DWORD nFlags) const { return (m_nError.load() & nFlags) != 0; }

    // The close lock, with the depth of this thread's hold (0 when another thread or nobody
    // holds it), so that a close nested in a close can step aside.
    void LockClose();
    void UnlockClose();
    int CloseLockDepth() const;

    // Marks progress of the current request (any completion), for the manager's time limit.
    void NoteProgress() { m_dwLastProgress.store(::GetTickCount()); }
    // The request starts now and may take dwDeadline milliseconds in all.
    void NoteRequestStart(DWORD dwDeadline)
    {
        SetDeadline(dwDeadline);
        NoteProgress();
    }
    // Milliseconds left of the current request's deadline; 0 once it has passed.
    DWORD TimeLeft() const { return NetworkLibrary::MillisecondsUntil(m_ullRequestEnd.load()); }
    // The whole time the current request was given when it started.
    DWORD RequestDeadline() const { return m_dwRequestDeadline.load(); }
    // The request ended before its head was queued: a caller streaming a body stops waiting for
    // the head, and the queue takes no body.
    void EndWithoutHead();
    // Hands the request's flags and last system error to its result, when it has one, and
    // signals the result's completion. The requesting flag must be clear by then: no send
    // completion writes into the result afterwards, as the caller may free it.
    void SignalResult();

    // Under the close lock: a new socket, or none. Each change starts a new connection number.
    void SetSocket(SOCKET hSocket);
    // Under the close lock: closes the socket (when there is one) and starts a new connection
    // number. A failed closesocket is only logged.
    void CloseSocket();
    LONG ConnectionNumber() const { return m_nConnection.load(); }
    // Runs call(socket) while connection nConnection still has its socket open, so that a
    // socket value that was closed, and may have been handed out again by the system, is never
    // used; otherwise returns WSAENOTSOCK. The socket lock is the innermost of the session's
    // locks: `call` only posts or cancels overlapped I/O.
    template <typename Call> int WithSocket(LONG nConnection, Call call)
    {
        CLockGuard guard(m_lockSocket);
        const SOCKET hSocket = m_hSocket.load();
        if (hSocket == INVALID_SOCKET || m_nConnection.load() != nConnection)
            return WSAENOTSOCK;
        return call(hSocket);
    }
    // Cancels every outstanding send and receive of connection nConnection.
    void CancelAllIo(LONG nConnection);
    // No connection, and nothing of an earlier one still on its way through the port: the
    // session may be handed out for a new connection.
    bool IsFreeOfConnection() const
    {
        return m_nConnectionState.load() == CONNECTION_NONE && m_nPendingPackets.load() == 0;
    }

    // A close asked for while this thread already held the close lock is run once the
    // outermost holder lets go of it; the holder asks with this.
    void DeferClose() { m_bCloseDeferred = TRUE; }
    bool TakeDeferredClose() { return m_bCloseDeferred.exchange(FALSE) != FALSE; }

    // Under the close lock and the send-queue lock, once the socket is closed: the connection's
    // TLS state and file buffer go. The system may still read a posted send's bytes, or write a
    // posted receive's, until that I/O's completion has come off the port, so while either is
    // posted they are kept until the session's next connection or its deletion, both of which
    // wait for every completion of this one.
    void ReleaseConnectionBuffers();
    // Frees what ReleaseConnectionBuffers kept; only once no completion of an earlier connection
    // is on its way (IsFreeOfConnection).
    void FreeKeptConnectionBuffers();

    CSSL* m_pSSL = nullptr;
    CStringA m_strURL;
    // SESSION_RECV_BUFFER_SIZE bytes; its pages are touched only as bytes arrive.
    const std::unique_ptr<char[]> m_RecvBuffer;
    int m_nRecvLength = 0;
    CString m_strSendFilePath;
    YCommon::CScopedKernelHandle m_hRequestSentEvent;
    CSendInformation m_SendInfo;
    CSessionResult* m_pResult = nullptr;
    const int m_nSessionID;
    std::atomic<SOCKET> m_hSocket{INVALID_SOCKET};
    IO_CONTEXT m_SendContext{};
    IO_CONTEXT m_RecvContext{};
    BYTE* m_pFileBuffer = nullptr;
    CLock m_lockPending;
    std::atomic<BOOL> m_bInUse{FALSE};
    std::atomic<BOOL> m_bRequesting{FALSE};
    std::atomic<DWORD> m_dwLastActivity{0};
    std::atomic<int> m_nConnectionState{CONNECTION_NONE};
    std::atomic<int> m_nRequestState{REQUEST_IDLE};
    std::atomic<DWORD> m_nError{0};
    std::atomic<DWORD> m_nLastError{0};
    std::atomic<BOOL> m_bIOStarted{FALSE};
    CNetworkManager* m_pManager = nullptr;
    std::atomic<DWORD> m_dwLastProgress{0};
    // When the current request must have ended (GetTickCount64), and the time it was given:
    // set by Request, and at the hand-out (Reset) to the default deadline, for a body call that
    // comes before Request.
    std::atomic<ULONGLONG> m_ullRequestEnd{0};
    std::atomic<DWORD> m_dwRequestDeadline{0};
    // Completion packets (sends, receives, "connected" notices) that a worker has yet to take
    // off the port; a session is deleted, or given a new connection, only when none is left.
    std::atomic<LONG> m_nPendingPackets{0};
    // The request was ended for lack of progress or at its deadline; a second strike
    // force-closes it.
    std::atomic<BOOL> m_bTimedOut{FALSE};

protected:
    // Waits until the head is queued or the request ended without it: 0, or
    // ERROR_NETWORK_WAIT_TIMEOUT at the deadline.
    DWORD WaitForHead();
    // The outcome of a body call's sends, with bWait once the queue has drained (or the
    // deadline passed): 0, ERROR_NETWORK_SEND_STOP or ERROR_NETWORK_WAIT_TIMEOUT.
    DWORD FinishBody(BOOL bWait);

private:
    void SetDeadline(DWORD dwDeadline)
    {
        m_dwRequestDeadline.store(dwDeadline);
        m_ullRequestEnd.store(NetworkLibrary::DeadlineFromNow(dwDeadline));
    }

    CLock m_lockClose;
    // What ReleaseConnectionBuffers kept for I/O still posted.
    CSSL* m_pKeptSSL = nullptr;
    BYTE* m_pKeptFileBuffer = nullptr;
    // Guards the socket value against a close while it is used to post or cancel I/O.
    CLock m_lockSocket;
    std::atomic<LONG> m_nConnection{0};
    std::atomic<BOOL> m_bCloseDeferred{FALSE};
    DWORD m_dwCloseOwner = 0; // under m_lockClose
    int m_nCloseDepth = 0;    // under m_lockClose
};

// Holds a session's close lock for a scope.
class CCloseLockGuard
{
public:
    [[nodiscard]] explicit CCloseLockGuard(CSession& session) : m_session(session) { m_session.LockClose(); }
    ~CCloseLockGuard() { m_session.UnlockClose(); }
    CCloseLockGuard(const CCloseLockGuard&) = delete;
    CCloseLockGuard& operator=(const CCloseLockGuard&) = delete;

private:
    CSession& m_session;
};

} // namespace YNetwork
