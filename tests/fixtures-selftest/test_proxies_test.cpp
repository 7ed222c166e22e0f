// The scripted proxies tunnel to the test peer from a Windows program, after the HTTP proxy's
// Basic credentials and the SOCKS5 username/password exchange; their logs show what came, never
// the password. (TLS through the tunnels is checked from Linux, in check_proxies.py.)
#include <winsock2.h>
#include <ws2tcpip.h>

#include "test_proxies.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include <memory>
#include <string>
#include <utility>

using namespace test_support;

namespace
{

class SocketLibrary
{
public:
    SocketLibrary() { ::WSAStartup(MAKEWORD(2, 2), &m_data); }
    ~SocketLibrary() { ::WSACleanup(); }

private:
    WSADATA m_data{};
};

class UniqueSocket
{
public:
    explicit UniqueSocket(SOCKET s) : m_socket(s) {}
    ~UniqueSocket()
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(m_socket);
    }
    UniqueSocket(UniqueSocket&& other) noexcept : m_socket(std::exchange(other.m_socket, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&&) = delete;
    SOCKET get() const { return m_socket; }

private:
    SOCKET m_socket;
};

// A blocking IPv4 connection to 127.0.0.1:`port` whose receives give up after ten seconds.
UniqueSocket ConnectLoopback(unsigned short port)
{
    UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const DWORD limitMs = 10000;
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof(limitMs));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return UniqueSocket(INVALID_SOCKET);
    return s;
}

void SendAll(SOCKET s, const std::string& bytes)
{
    ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Exactly `size` bytes, or fewer when the connection ends or stalls first.
std::string Receive(SOCKET s, size_t size)
{
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < size)
    {
        const int got = ::recv(s, buffer, static_cast<int>(std::min(sizeof(buffer), size - bytes.size())), 0);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

} // namespace

// Raw sockets, not WinHTTP: Wine's WinHTTP through a named proxy was seen to close a stale
// socket handle later on, which broke the sockets of the tests after it in the same process.
TEST(TestProxies, HttpConnectTunnelAfterCredentials)
{
    const SocketLibrary sockets;
    HttpsPeerOptions plain;
    plain.plain = true;
    HttpsPeer peer(plain);
    HttpConnectProxyOptions options;
    options.mode = L"auth";
    options.user = L"tester";
    options.password = L"secret-word";
    HttpConnectProxy proxy(options);

    const UniqueSocket s = ConnectLoopback(proxy.Port());
    ASSERT_NE(s.get(), INVALID_SOCKET);
    const std::string target = "localhost:" + std::to_string(peer.Port());
    // "tester:secret-word" in Base64.
    SendAll(s.get(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                         "\r\nProxy-Authorization: Basic dGVzdGVyOnNlY3JldC13b3Jk\r\n\r\n");
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    EXPECT_EQ(Receive(s.get(), established.size()), established);

    SendAll(s.get(), "GET /bytes/10 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string response = Receive(s.get(), 1 << 16);
    ASSERT_GE(response.size(), 10u);
    EXPECT_EQ(response.substr(response.size() - 10), PeerPatternBytes(0, 10));

    const std::vector<PeerRequest> connects = proxy.Log().Requests();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].requestLine, "CONNECT " + target + " HTTP/1.1");
    EXPECT_EQ(connects[0].Header("Proxy-Authorization"), "(credentials, match)");
    EXPECT_EQ(proxy.Log().Fields("reply"), std::vector<std::string>{"200 (auth)"});
}

TEST(TestProxies, Socks5TunnelAfterPasswordExchange)
{
    const SocketLibrary sockets;
    HttpsPeerOptions plain;
    plain.plain = true;
    HttpsPeer peer(plain);
    Socks5ProxyOptions options;
    options.auth = L"password";
    options.user = L"tester";
    options.password = L"secret-word";
    options.bound = L"ipv6";
    Socks5Proxy proxy(options);

    const UniqueSocket s = ConnectLoopback(proxy.Port());
    ASSERT_NE(s.get(), INVALID_SOCKET);
    SendAll(s.get(), std::string("\x05\x01\x02", 3));
    EXPECT_EQ(Receive(s.get(), 2), std::string("\x05\x02", 2));
    SendAll(s.get(), std::string("\x01\x06", 2) + "tester" + "\x0b" + "secret-word");
    EXPECT_EQ(Receive(s.get(), 2), std::string("\x01\x00", 2));
    const std::string connect = std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                                static_cast<char>(peer.Port() >> 8) + static_cast<char>(peer.Port() & 0xFF);
    SendAll(s.get(), connect);
    const std::string reply = Receive(s.get(), 22); // version, REP, RSV, ATYP 4, 16 address bytes, port
    ASSERT_EQ(reply.size(), 22u);
    EXPECT_EQ(reply.substr(0, 4), std::string("\x05\x00\x00\x04", 4));

    SendAll(s.get(), "GET /bytes/10 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string response = Receive(s.get(), 1 << 16);
    ASSERT_GE(response.size(), 10u);
    EXPECT_EQ(response.substr(response.size() - 10), PeerPatternBytes(0, 10));
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u);

    const PeerLog log = proxy.Log();
    EXPECT_EQ(log.Fields("greeting"), std::vector<std::string>{"version=5"});
    ASSERT_EQ(log.Count("auth"), 1u);
    EXPECT_EQ(log.Lines()[0].event, "proxy");
    for (const PeerLogLine& line : log.Lines())
        for (const std::string& field : line.fields)
            EXPECT_EQ(field.find("secret-word"), std::string::npos) << line.event;
}
