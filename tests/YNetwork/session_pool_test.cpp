// Which session the pool hands out, decided on sessions set up by hand (no connection).
#include "HttpSession.h"
#include "SessionPool.h"

#include <gtest/gtest.h>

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

} // namespace
