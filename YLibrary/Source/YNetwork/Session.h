#pragma once
// One client connection of the asynchronous client: a socket served by the manager's
// completion port, its optional TLS state, a 64 KiB receive buffer, the send queue, the state
// of the connection and of the current request, and that request's error flags. Protocol-
// neutral: CHTTPSession supplies the request head and the response parser. Created and owned
// by a session pool, connected and torn down by the network manager.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "Lock.h"
#include "ScopedHandle.h"
#include "SendInformation.h"

#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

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

constexpr int SESSION_RECV_BUFFER_SIZE = 65536;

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
    // The session's connection number when posted: a completion of an earlier connection that
    // arrives late must not act on the current one.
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
    // first); with bWait, until the queue has drained. 0, or the error flags.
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
    // completion runs the close on a worker. Takes no lock.
    DWORD RequestClose();
    // Tears the connection down on this thread (the caller holds none of the session's locks).
    DWORD ForceClose();
    // 1 when the send queue drained within the time, else 0 (the event is then set anyway).
    int WaitSendComplete(DWORD dwMilliseconds);
    DWORD WSASend();
    DWORD WSARecv();
    // Delivers body bytes to the current result: 1 delivered, 0 refused.
    int CompletePart(const char* pData, int nLength, BOOL bFinal);
    // Progress of a file upload, for the result's progress record when it has one.
    void UpdateSendProgress(std::int64_t nPosition, BOOL bFinished);

    void AddError(DWORD nFlags) { m_nError.fetch_or(nFlags); }
    bool HasError(DWORD nFlags) const { return (m_nError.load() & nFlags) != 0; }

    // The close lock, with the depth of this thread's hold (0 when another thread or nobody
    // holds it), so that a close nested in a close can step aside.
    void LockClose();
    void UnlockClose();
    int CloseLockDepth() const;

    // Marks progress of the current request (any completion), for the manager's time limit.
    void NoteProgress() { m_dwLastProgress.store(::GetTickCount()); }

    // Under the close lock: a new socket, or none. Each change starts a new connection number.
    void SetSocket(SOCKET hSocket);
    LONG ConnectionNumber() const { return m_nConnection.load(); }

    // A close asked for while this thread already held the close lock is run once the
    // outermost holder lets go of it; the holder asks with this.
    void DeferClose() { m_bCloseDeferred = TRUE; }
    bool TakeDeferredClose() { return m_bCloseDeferred.exchange(FALSE) != FALSE; }

    CSSL* m_pSSL = nullptr;
    CStringA m_strURL;
    char m_RecvBuffer[SESSION_RECV_BUFFER_SIZE];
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
    // Completion packets (sends, receives, "connected" notices) that a worker has yet to take
    // off the port; a session is deleted only when none is left.
    std::atomic<LONG> m_nPendingPackets{0};
    // The request was ended for lack of progress; a second strike force-closes it.
    std::atomic<BOOL> m_bTimedOut{FALSE};

private:
    CLock m_lockClose;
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
