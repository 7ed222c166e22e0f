#pragma once
// Loopback ends that answer nothing, for requests that must fail or stall before any response:
// a port that nothing listens on, and a listener that never accepts.
#include <winsock2.h>

#include "WinsockScope.h"

#include <vector>

namespace async_test
{

// A loopback port that nothing listens on: bound once, then released.
inline unsigned short UnusedLoopbackPort()
{
    const NetworkLibrary::CWinsockScope winsock;
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(probe);
    return ntohs(address.sin_port);
}

// A local listener that never accepts: while its queue has room the system completes each
// connect and nothing more happens (the TLS handshake waits for an answer); once the queue is
// full, further connects are left unanswered (the connect itself waits).
class SilentListener
{
public:
    SilentListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listener, 1);
        int length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_address = address;
    }
    ~SilentListener()
    {
        for (SOCKET filler : m_fillers)
            ::closesocket(filler);
        ::closesocket(m_listener);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    unsigned short Port() const { return ntohs(m_address.sin_port); }
    // Whether a connection has come into the queue within `ms` (the listener still never takes it).
    bool WaitForConnection(DWORD ms) const
    {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(m_listener, &ready);
        timeval limit = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
        return ::select(0, &ready, nullptr, nullptr, &limit) == 1;
    }
    // Connects without waiting until the queue can take no more.
    void Fill()
    {
        for (int i = 0; i < 8; ++i)
        {
            const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nonBlocking = 1;
            ::ioctlsocket(filler, FIONBIO, &nonBlocking);
            ::connect(filler, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address));
            m_fillers.push_back(filler);
        }
        ::Sleep(200);
    }

private:
    NetworkLibrary::CWinsockScope m_winsock;
    SOCKET m_listener = INVALID_SOCKET;
    sockaddr_in m_address{};
    std::vector<SOCKET> m_fillers;
};

} // namespace async_test
