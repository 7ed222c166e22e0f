#pragma once
// Session pools: they own the sessions of one kind, keep their connections open between
// requests and hand out, for each request, a session still connected to the same server when
// there is one. Registered with a network manager, which stops them when it stops.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "Lock.h"

#include <atlstr.h>

#include <list>

namespace YNetwork
{

class CSession;

class CSessionPool
{
public:
    CSessionPool() = default;
    virtual ~CSessionPool();
    CSessionPool(const CSessionPool&) = delete;
    CSessionPool& operator=(const CSessionPool&) = delete;

    // A session ready for a request to `strURL` (in use, reset, its connection kept), or null
    // when the pool has none to give (the HTTP pool always gives one). A wide URL is compared in
    // the form SetURL gives it.
    CSession* GetAvailableSession(const CString& strURL);
    CSession* GetAvailableSession(const CStringA& strURL);
    // Called under the pool lock: the session to use, creating one when the pool does so.
    virtual CSession* FindSession(CStringA strURL);
    // Closes every connection and deletes the closed sessions (up to three passes a second
    // apart). Called by the manager's Stop only. The pool can be used again afterwards.
    void Stop();

    // Same scheme, host and port (letter case ignored, default ports filled in).
    static bool IsSameServer(CStringA strURL1, CStringA strURL2);

    // Calls `visit` for every session under the pool lock.
    template <typename Visit> void VisitSessions(Visit visit)
    {
        CLockGuard guard(m_lock);
        if (m_pSessionList != nullptr)
            for (CSession* pSession : *m_pSessionList)
                visit(pSession);
    }

    unsigned m_nSessionCount = 0;
    std::list<CSession*>* m_pSessionList = nullptr;
    CLock m_lock;

protected:
    // The walk and choice shared by both pools; `bExpire` applies the keep-alive expiry.
    CSession* ChooseSession(const CStringA& strURL, bool bExpire);
};

class CHTTPSessionPool : public CSessionPool
{
public:
    CHTTPSessionPool() = default;
    ~CHTTPSessionPool() override;
    CSession* FindSession(CStringA strURL) override;
};

} // namespace YNetwork
