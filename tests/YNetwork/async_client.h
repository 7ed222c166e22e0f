#pragma once
// A manager with one HTTP pool, started for a test and stopped at its end, and the one-request
// helper the client tests share: it arms a result, starts the request and waits (bounded) for
// the completion event.
#include "HttpSession.h"
#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "SessionPool.h"
#include "SessionResult.h"
#include "time_scale.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <string>

namespace async_test
{

// Longest wait for one request's completion event in these tests.
constexpr DWORD REQUEST_LIMIT_MS = 30000;

// A progress record that counts how often the request was completed.
struct CountingProgress : YNetwork::PROGRESS_INFO
{
    std::atomic<int> completions{0};

    CountingProgress() { pfnCallback = &CountingProgress::OnDone; }
    static void OnDone(YNetwork::PROGRESS_INFO* pProgress)
    {
        ++static_cast<CountingProgress*>(pProgress)->completions;
    }
};

struct Outcome
{
    bool signalled = false;
    DWORD error = 0;
    DWORD lastError = 0;
    int status = 0;
    bool completed = false;
    std::string body; // a memory body
    int sessionId = 0;
    int completions = 0;
};

class AsyncClient
{
public:
    // Left unstarted when `start` is false: every request then fails with
    // ERROR_NETWORK_NOT_STARTED.
    explicit AsyncClient(DWORD progressTimeoutMs = YNetwork::REQUEST_PROGRESS_TIMEOUT_MS, bool start = true)
    {
        m_manager.SetProgressTimeout(progressTimeoutMs);
        m_manager.AddSessionPool(&m_pool);
        if (start)
            m_manager.Start();
    }
    ~AsyncClient() { m_manager.Stop(); }
    AsyncClient(const AsyncClient&) = delete;
    AsyncClient& operator=(const AsyncClient&) = delete;

    YNetwork::CNetworkManager& Manager() { return m_manager; }
    YNetwork::CHTTPSessionPool& Pool() { return m_pool; }

    // Starts a request on a session from the pool with `result` (which must outlive the request,
    // or the client); `prepare` sees the session before the start. The session, or null when the
    // pool had none.
    YNetwork::CHTTPSession* Start(const std::string& url, YNetwork::CHTTPSessionResult& result,
                                  const std::function<void(YNetwork::CHTTPSession&)>& prepare = {})
    {
        auto* pSession = static_cast<YNetwork::CHTTPSession*>(m_pool.GetAvailableSession(CStringA(url.c_str())));
        if (pSession == nullptr)
            return nullptr;
        pSession->m_pResult = &result;
        pSession->SetURL(CStringA(url.c_str()));
        if (prepare)
            prepare(*pSession);
        m_manager.Request(pSession);
        return pSession;
    }

    // One request on a session from the pool. `arm` sets the result's options before the
    // start; `withSession` sees the session once the request has completed.
    Outcome Fetch(const std::string& url, const std::function<void(YNetwork::CHTTPSessionResult&)>& arm = {},
                  const std::function<void(YNetwork::CSession&)>& withSession = {})
    {
        YNetwork::CHTTPSessionResult result;
        CountingProgress progress;
        result.m_pProgress = &progress;
        if (arm)
            arm(result);
        YNetwork::CSession* pSession = Start(url, result);
        Outcome outcome;
        if (pSession == nullptr)
            return outcome;
        outcome.signalled =
            ::WaitForSingleObject(result.m_hEvent.Get(), test_support::ScaledBound(REQUEST_LIMIT_MS)) ==
            WAIT_OBJECT_0;
        if (!outcome.signalled)
            m_manager.Stop(); // the result must not outlive a request still running on it
        // Time for a second completion, should there be one.
        ::Sleep(50);
        outcome.error = result.m_nError;
        outcome.lastError = result.m_nLastError;
        outcome.status = result.m_nStatusCode;
        outcome.completed = result.m_bCompleted != FALSE;
        if (result.m_pBuffer != nullptr && result.m_strFilePath.IsEmpty() &&
            result.m_pfnRecvCallback == nullptr)
            outcome.body.assign(result.m_pBuffer, static_cast<size_t>(result.m_nRecvSize));
        outcome.sessionId = pSession->GetSessionID();
        outcome.completions = progress.completions.load();
        if (outcome.signalled && withSession)
            withSession(*pSession);
        return outcome;
    }

private:
    YNetwork::CNetworkManager m_manager;
    YNetwork::CHTTPSessionPool m_pool;
};

// Threads of this process now.
inline int ThreadCount()
{
    const HANDLE hSnapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = ::Thread32First(hSnapshot, &entry); more; more = ::Thread32Next(hSnapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
    ::CloseHandle(hSnapshot);
    return count;
}

} // namespace async_test
