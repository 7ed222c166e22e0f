#pragma once
// Socket pieces of the blocking client: a connect, sends and receives that end with their
// request's deadline or cancel event, and the owner of a socket handle.
#include "RequestDeadline.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace NetworkLibrary
{

// How long one blocking request may take in all, name lookup, connect, TLS handshake and the
// whole response together, unless its options say otherwise: long enough for any slow server
// that still answers, short enough that a silent or trickling one cannot hang the launcher's
// start-up.
constexpr DWORD kDefaultBlockingTimeoutMs = 30000;

// The bound in force for requests that start from now on.
DWORD GetBlockingTimeout() noexcept;

// Changes the bound for every later request in the process; 0 restores the default. Tests
// shorten it so that a silent server costs them seconds rather than half a minute.
void SetBlockingTimeout(DWORD milliseconds) noexcept;

// Connects the blocking socket `s` within the deadline. Returns 0, or the socket error
// (WSAETIMEDOUT when the time ran out, WSAECANCELLED when the request was canceled). The socket
// is blocking again afterwards.
int ConnectWithin(SOCKET s, const sockaddr* address, int length, const CRequestDeadline& deadline) noexcept;

// Makes every later recv and send on `s` give up with WSAETIMEDOUT after `milliseconds`. The
// socket must have the overlapped attribute (socket(), or WSASocketW with WSA_FLAG_OVERLAPPED):
// some Winsock implementations ignore the bounds on other sockets.
bool SetIoTimeouts(SOCKET s, DWORD milliseconds) noexcept;

// One recv and one send as the system's, except that with a deadline they first wait until the
// socket is ready (the send then takes only what the socket has room for), and fail with
// SOCKET_ERROR and WSAETIMEDOUT or WSAECANCELLED when the request ends first. Without one they
// are the plain calls, bound only by the socket's own time-outs.
int BoundedRecv(SOCKET s, char* buffer, int length, const CRequestDeadline* deadline) noexcept;
int BoundedSend(SOCKET s, const char* data, int length, const CRequestDeadline* deadline) noexcept;

// Sends all `length` bytes with repeated BoundedSend. Returns false at the first error (or a
// send that takes nothing).
bool SendWhole(SOCKET s, const char* data, int length, const CRequestDeadline* deadline = nullptr) noexcept;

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
