// A session's socket is used to post or cancel I/O only for the connection that was meant: once
// that connection's socket is closed, its number reaches no socket, not even one that the system
// handed out again under the same value.
#include "HttpSession.h"
#include "WinsockScope.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace YNetwork;

TEST(SessionSocket, AClosedConnectionsNumberReachesNoSocket)
{
    const NetworkLibrary::CWinsockScope winsock;
    CHTTPSession session(1);
    std::vector<SOCKET> reached;
    auto use = [&](LONG nConnection) {
        return session.WithSocket(nConnection, [&](SOCKET hSocket) {
            reached.push_back(hSocket);
            return 0;
        });
    };

    const SOCKET first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(first, INVALID_SOCKET);
    session.SetSocket(first);
    const LONG firstConnection = session.ConnectionNumber();
    EXPECT_EQ(use(firstConnection), 0);
    session.CloseSocket();
    EXPECT_EQ(use(firstConnection), WSAENOTSOCK);

    const SOCKET second = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(second, INVALID_SOCKET);
    session.SetSocket(second);
    const LONG secondConnection = session.ConnectionNumber();
    EXPECT_EQ(use(firstConnection), WSAENOTSOCK);
    EXPECT_EQ(use(secondConnection), 0);
    session.CloseSocket();

    EXPECT_EQ(reached, (std::vector<SOCKET>{first, second}));
}

} // namespace
