#include "SessionPool.h"

#include "HttpSession.h"
#include "NetworkTrace.h"
#include "Session.h"
#include "UrlHandling.h"

#include <algorithm>

namespace YNetwork
{

namespace
{

// Pool Stop: how long the requested closes may take in all, and how often they are looked at. A
// close normally ends within a few milliseconds (its close notice sent, the socket closed), and
// every client of a run stops once: looking each millisecond costs nothing beside it.
constexpr DWORD STOP_WAIT_LIMIT_MS = 3100;
constexpr DWORD STOP_LOOK_INTERVAL_MS = 1;

// How long a kept connection may stay idle: one second short of the server's keep-alive time-out,
// so that it is not reused just as the server closes it. Worked out in 64 bits: a time-out of
// over 4,294,967 seconds would wrap round in 32, and one of 0 would run below zero.
DWORD KeptIdleLimit(int nTimeoutSeconds)
{
    if (nTimeoutSeconds <= 1)
        return 0;
    const ULONGLONG nLimit = static_cast<ULONGLONG>(nTimeoutSeconds) * 1000u - 1000u;
    return static_cast<DWORD>(std::min<ULONGLONG>(nLimit, MAXDWORD));
}

} // namespace

CSessionPool::~CSessionPool()
{
    YNET_TRACE(L"%S", "YNetwork::CSessionPool::~CSessionPool");
}

CHTTPSessionPool::~CHTTPSessionPool() = default;

bool CSessionPool::IsSameServer(CStringA strURL1, CStringA strURL2)
{
    return NetworkLibrary::IsSameServer(strURL1, strURL2);
}

CSession* CSessionPool::GetAvailableSession(const CString& strURL)
{
    return GetAvailableSession(NetworkLibrary::EncodeWideUrl(strURL));
}

CSession* CSessionPool::GetAvailableSession(const CStringA& strURL)
{
    CLockGuard guard(m_lock);
    YNET_TRACE(L"%S(%S)", "YNetwork::CSessionPool::GetAvailableSession", strURL.GetString());
    if (m_pSessionList == nullptr)
        m_pSessionList = new std::list<CSession*>;
    for (;;)
    {
        CSession* pSession = FindSession(strURL);
        if (pSession == nullptr)
            return nullptr;
        // The choice was made without the session's close lock: a worker may be closing the
        // connection right now. Reset it only under that lock, and only if it is still fit.
        CCloseLockGuard close(*pSession);
        if ((pSession->m_nConnectionState == CONNECTION_CONNECTED || pSession->IsFreeOfConnection()) &&
            !pSession->m_bRequesting && !pSession->m_bInUse)
        {
            pSession->m_bInUse = TRUE;
            pSession->ResetForRequest();
            return pSession;
        }
    }
}

CSession* CSessionPool::ChooseSession(const CStringA& strURL, bool bExpire)
{
    const DWORD dwNow = ::GetTickCount();
    CSession* pChoice = nullptr;
    for (CSession* pSession : *m_pSessionList)
    {
        if (pSession->m_bInUse || pSession->m_bRequesting)
            continue;
        const int nState = pSession->m_nConnectionState;
        if (nState == CONNECTION_CONNECTED)
        {
            if (bExpire)
            {
                auto* pHttp = static_cast<CHTTPSession*>(pSession);
                const DWORD dwIdle = dwNow - pSession->m_dwLastActivity;
                if (dwIdle > KeptIdleLimit(pHttp->m_Parser.KeepAliveTimeout()) ||
                    !pHttp->m_Parser.KeepsConnection())
                {
                    pSession->RequestClose();
                    continue;
                }
            }
            if (!IsSameServer(pSession->m_strURL, strURL))
                continue;
        }
        // Without a connection, a session is free only once every completion of its last one
        // has come off the port: a new connection would post into I/O records still in use.
        else if (!pSession->IsFreeOfConnection())
            continue;

        if (pChoice == nullptr)
            pChoice = pSession;
        else if (nState == CONNECTION_CONNECTED && (pChoice->m_nConnectionState != CONNECTION_CONNECTED ||
                                                    pSession->m_dwLastActivity <= pChoice->m_dwLastActivity))
            pChoice = pSession;
    }
    return pChoice;
}

CSession* CSessionPool::FindSession(CStringA strURL)
{
    return ChooseSession(strURL, false);
}

CSession* CHTTPSessionPool::FindSession(CStringA strURL)
{
    CSession* pSession = ChooseSession(strURL, true);
    if (pSession != nullptr)
        return pSession;
    pSession = new CHTTPSession(static_cast<int>(++m_nSessionCount));
    m_pSessionList->push_back(pSession);
    return pSession;
}

void CSessionPool::Stop()
{
    const CTraceScope scope(L"Network", L"YNetwork::CSessionPool::Stop");
    CLockGuard guard(m_lock);
    if (m_pSessionList == nullptr)
        return;
    YNET_TRACE(L"%S - m_pSessionList: %p, Size: %d", "YNetwork::CSessionPool::Stop", m_pSessionList,
               static_cast<int>(m_pSessionList->size()));
    for (CSession* pSession : *m_pSessionList)
    {
        const int nState = pSession->m_nConnectionState;
        if (nState == CONNECTION_CONNECTING || nState == CONNECTION_CONNECTED)
            pSession->RequestClose();
    }
    const DWORD dwStart = ::GetTickCount();
    for (;;)
    {
        for (auto it = m_pSessionList->begin(); it != m_pSessionList->end();)
        {
            // A packet still on its way to a worker would reach a deleted session.
            if ((*it)->m_nConnectionState == CONNECTION_NONE && (*it)->m_nPendingPackets.load() == 0)
            {
                // Lets a close that is just ending leave the session first.
                (*it)->LockClose();
                (*it)->UnlockClose();
                delete *it;
                it = m_pSessionList->erase(it);
            }
            else
                ++it;
        }
        if (m_pSessionList->empty() || ::GetTickCount() - dwStart >= STOP_WAIT_LIMIT_MS)
            break;
        ::Sleep(STOP_LOOK_INTERVAL_MS);
    }
    // Sessions whose connection would not close stay allocated: a worker may still touch them.
    delete m_pSessionList;
    m_pSessionList = nullptr;
}

} // namespace YNetwork
