#pragma once
// Socket pieces of the blocking client: a bounded connect, bounded sends and receives, and
// the owner of a socket handle.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace NetworkLibrary
{

// How long the blocking client waits for a connection, for each receive and for each send
// before it gives the request up: long enough for any slow server that still answers, short
// enough that a silent one cannot hang the launcher's start-up.
constexpr DWORD kDefaultBlockingTimeoutMs = 30000;

// The bound in force for requests that start from now on.
DWORD GetBlockingTimeout() noexcept;

// Changes the bound for every later request in the process; 0 restores the default. Tests
// shorten it so that a silent server costs them seconds rather than half a minute.
void SetBlockingTimeout(DWORD milliseconds) noexcept;

// Connects the blocking socket `s`, waiting at most `milliseconds`. Returns 0, or the socket
// error (WSAETIMEDOUT when the time ran out). The socket is blocking again afterwards.
int ConnectWithin(SOCKET s, const sockaddr* address, int length, DWORD milliseconds) noexcept;

// Makes every later recv and send on `s` give up with WSAETIMEDOUT after `milliseconds`. The
// socket must have the overlapped attribute (socket(), or WSASocketW with WSA_FLAG_OVERLAPPED):
// some Winsock implementations ignore the bounds on other sockets.
bool SetIoTimeouts(SOCKET s, DWORD milliseconds) noexcept;

// Sends all `length` bytes with repeated send. Returns false at the first error (or a send
// that takes nothing).
bool SendWhole(SOCKET s, const char* data, int length) noexcept;

class CScopedSocket
{
public:
    CScopedSocket() noexcept = default;
    explicit CScopedSocket(SOCKET s) noexcept : m_socket(s) {}
    ~CScopedSocket() { Reset(); }
    CScopedSocket(const CScopedSocket&) = delete;
    CScopedSocket& operator=(const CScopedSocket&) = delete;

    SOCKET Get() const noexcept { return m_socket; }
    SOCKET Release() noexcept
    {
        const SOCKET s = m_socket;
        m_socket = INVALID_SOCKET;
        return s;
    }
    void Reset(SOCKET s = INVALID_SOCKET) noexcept
    {
        if (m_socket != INVALID_SOCKET && m_socket != s)
            ::closesocket(m_socket);
        m_socket = s;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
};

} // namespace NetworkLibrary
