// Which session the pool hands out, decided on sessions set up by hand (no connection).
#include "HttpSession.h"
#include "SessionPool.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace YNetwork;

const CStringA URL("https://localhost/x");

// The request took the session over: it is no longer in the pool's hands.
CSession* HandOut(CHTTPSessionPool& pool)
{
    CSession* pSession = pool.GetAvailableSession(URL);
    pSession->m_bInUse = FALSE;
    return pSession;
}

// A completion of a closed connection still on its way through the port would reach the I/O
// records that a new connection posts into: the session waits until it has come off the port.
TEST(SessionPool, SessionWithoutAConnectionWaitsForItsLastCompletions)
{
    CHTTPSessionPool pool;
    CSession* pFirst = HandOut(pool);
    pFirst->m_nPendingPackets = 1;
    CSession* pSecond = HandOut(pool);
    EXPECT_NE(pSecond, pFirst);

    pFirst->m_nPendingPackets = 0;
    EXPECT_EQ(HandOut(pool), pFirst) << "the first idle session in the list";
    pool.Stop();
}

// The connection's keep-alive values as the session's parser takes them from a response head.
void ReadResponseHead(CHTTPSession& session, const std::string& head)
{
    struct : IHttpResponseSink
    {
        void OnResponseHead(int, const CStringA&, const CStringA&) override {}
        BOOL OnResponseBody(const char*, int) override { return TRUE; }
        BOOL OnResponseComplete() override { return TRUE; }
    } sink;
    ASSERT_EQ(session.m_Parser.Feed(head.data(), static_cast<int>(head.size()), sink), 0u);
    ASSERT_TRUE(session.m_Parser.IsComplete());
}

// A kept connection is handed out again until it has been idle for one second short of the
// server's keep-alive time-out. A time-out too long to count in 32-bit milliseconds never
// expires; it does not wrap round to a short one.
TEST(SessionPool, KeptConnectionExpiresOneSecondShortOfTheServersTimeOut)
{
    struct Case
    {
        const char* keepAlive;
        DWORD idleMs;
        bool reused;
    };
    const Case cases[] = {
        {"timeout=60", 58000, true},
        {"timeout=60", 60000, false},
        {"timeout=4294969", 1500, true}, // 4,294,969,000 ms is 704 ms once wrapped round
        {"timeout=2147483647, max=5", 4000000000u, true},
        {"timeout=1", 100, false},
        {"timeout=0", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keepAlive);
        CHTTPSessionPool pool;
        auto* pKept = static_cast<CHTTPSession*>(HandOut(pool));
        ReadResponseHead(*pKept, std::string("HTTP/1.1 200 OK\r\nKeep-Alive: ") + c.keepAlive +
                                     "\r\nContent-Length: 0\r\n\r\n");
        pKept->m_strURL = URL;
        pKept->m_nConnectionState = CONNECTION_CONNECTED;
        pKept->m_dwLastActivity = ::GetTickCount() - c.idleMs;
        EXPECT_EQ(HandOut(pool) == pKept, c.reused);
        // There is no connection to close.
        pKept->m_nConnectionState = CONNECTION_NONE;
        pool.Stop();
    }
}

} // namespace
