#pragma once
// The asynchronous client's manager: one I/O completion port, the worker threads that serve it,
// the session pools registered with it, and the watch that ends requests which stop making
// progress. Every socket of its sessions is associated with the port, the session being the
// completion key.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "Lock.h"
#include "ScopedHandle.h"
#include "WinsockScope.h"

#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <list>
#include <vector>

namespace YNetwork
{

class CSession;
class CSessionPool;

// A request that sees no send or receive complete for this long ends with
// ERROR_NETWORK_WAIT_TIMEOUT and loses its connection.
constexpr DWORD REQUEST_PROGRESS_TIMEOUT_MS = 60000;
// The most one request may take in all: name lookup, connect, TLS handshake and the whole
// response. Generous, so that a large body on a slow link still arrives; callers that know
// better set their own (SetRequestDeadline).
constexpr DWORD REQUEST_DEADLINE_MS = 3600000;
// While Stop waits for a thread of the manager to end, it reports one that takes this long,
// then goes on waiting: a thread left running would touch a manager that is gone.
constexpr DWORD STOP_REPORT_INTERVAL_MS = 10000;

class CNetworkManager
{
public:
    CNetworkManager();
    ~CNetworkManager();
    CNetworkManager(const CNetworkManager&) = delete;
    CNetworkManager& operator=(const CNetworkManager&) = delete;

    // Registers a pool (not owned); once per pool, before Start.
    void AddSessionPool(CSessionPool* pPool);
    // Creates the port and one worker; each later request adds a worker until there are
    // 2 x processors. Without a port every Request fails with ERROR_NETWORK_NOT_STARTED.
    void Start();
    // Stops every pool, ends the watch thread and the workers and closes the port; returns once
    // none of the manager's threads runs any more. Everything they wait for is bounded, so
    // they end. Again: nothing.
    void Stop();
    // Starts a request on a session just handed out by a pool, whose result and URL are set.
    // 0 when started (the outcome arrives through the result); else the flags, also put into
    // the completed result.
    DWORD Request(CSession* pSession);

    // Worker side; OnClose also runs on a thread that force-closes a session.
    DWORD OnConnect(CSession* pSession);
    void OnClose(CSession* pSession);

    // The time without progress after which a request is ended (REQUEST_PROGRESS_TIMEOUT_MS
    // unless changed; tests shorten it).
    void SetProgressTimeout(DWORD dwMilliseconds) { m_dwProgressTimeout = dwMilliseconds; }
    DWORD GetProgressTimeout() const { return m_dwProgressTimeout; }
    // The deadline of requests started from now on (REQUEST_DEADLINE_MS unless changed). A
    // request past it ends with ERROR_NETWORK_WAIT_TIMEOUT: during the lookup or the connect
    // together with ERROR_NETWORK_CONNECT, later it loses its connection.
    void SetRequestDeadline(DWORD dwMilliseconds) { m_dwRequestDeadline = dwMilliseconds; }
    DWORD GetRequestDeadline() const { return m_dwRequestDeadline; }

    // Worker bookkeeping for the send-queue wait (an extra worker when all of them wait).
    LONG EnterSendWait() { return ++m_nWaitingThreads; }
    void LeaveSendWait() { --m_nWaitingThreads; }
    LONG RunningThreads() const { return m_nRunningThreads.load(); }
    // Starts one more worker, until Stop has taken its list of the workers to wait for.
    void StartWorker();
    // A wait for a session's send queue ran out its time: counted (and traced), as a wait that
    // runs out means a completion nobody took in time.
    void NoteSendWaitRunOut() { ++m_nSendWaitsRunOut; }
    // Send-queue waits of this manager's sessions that ran out their time since Start.
    LONG SendWaitsRunOut() const { return m_nSendWaitsRunOut.load(); }
    // The most workers requests start (2 x processors); 0 before Start.
    LONG WorkerLimit() const { return m_nWorkerLimit; }

    HANDLE CompletionPort() const { return m_hCompletionPort; }

private:
    static unsigned __stdcall IOCPThread(void* pManager);
    static unsigned __stdcall WatchThread(void* pManager);
    void ServePort();
    // Hands a ready connection to a worker, which runs OnConnect.
    void PostConnected(CSession* pSession);
    void OnSendCompleted(CSession* pSession, DWORD nBytes);
    void OnRecvCompleted(CSession* pSession, DWORD nBytes);
    void OnFailedCompletion(CSession* pSession, OVERLAPPED* pOverlapped, DWORD dwError);
    // The session's response is complete: once the request's sends have drained, the request
    // completes and its connection is kept, or, with sends still outstanding or given up, the
    // connection is closed and its close completes the request.
    void CompleteResponse(CSession* pSession);
    // A request reaching the port adds a worker while fewer than the limit have been started.
    void AddWorkerForRequest();
    // Ends requests that made no progress within the time limit or passed their deadline.
    void WatchProgress();
    void WatchSession(CSession* pSession);
    // The session's request completes with `nFlags` now, before any connection exists.
    DWORD FailRequest(CSession* pSession, DWORD nFlags);
    // Waits until a thread of the manager has ended, reporting each interval it keeps running.
    static void AwaitThreadEnd(HANDLE hThread, const wchar_t* pszWhat);

    // First, so that the socket library stays up until every other member has gone.
    NetworkLibrary::CWinsockScope m_winsock;
    CLock m_lock;
    std::list<CSessionPool*> m_PoolList;
    HANDLE m_hCompletionPort = nullptr;
    std::atomic<LONG> m_nRunningThreads{0};
    std::atomic<LONG> m_nWaitingThreads{0};
    LONG m_nWorkerLimit = 0;
    // Requests that reached the port since Start, counted up to the worker limit.
    std::atomic<LONG> m_nRequestsStarted{0};
    std::atomic<DWORD> m_dwProgressTimeout{REQUEST_PROGRESS_TIMEOUT_MS};
    std::atomic<DWORD> m_dwRequestDeadline{REQUEST_DEADLINE_MS};
    std::atomic<LONG> m_nSendWaitsRunOut{0};
    // The workers, to be waited for by Stop. While Stop stops the pools, a worker may still need
    // a helper to take a completion it waits for; once Stop has taken the list, no new one
    // starts, so that none outlives Stop.
    CLock m_lockWorkers;
    std::vector<YCommon::CScopedKernelHandle> m_Workers;
    bool m_bWorkersTaken = false;
    YCommon::CScopedKernelHandle m_hWatchStop;
    YCommon::CScopedKernelHandle m_hWatchThread;
};

// Packet that tells one worker to end (no OVERLAPPED, no session, no bytes).
constexpr ULONG_PTR WORKER_QUIT_KEY = 0;

} // namespace YNetwork
