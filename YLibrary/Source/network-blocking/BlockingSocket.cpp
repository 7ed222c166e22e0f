#include "BlockingSocket.h"

#include <atomic>

namespace NetworkLibrary
{

namespace
{
std::atomic<DWORD> g_blockingTimeoutMs{kDefaultBlockingTimeoutMs};
} // namespace

DWORD GetBlockingTimeout() noexcept
{
    return g_blockingTimeoutMs.load();
}

void SetBlockingTimeout(DWORD milliseconds) noexcept
{
    g_blockingTimeoutMs.store(milliseconds != 0 ? milliseconds : kDefaultBlockingTimeoutMs);
}

int ConnectWithin(SOCKET s, const sockaddr* address, int length, DWORD milliseconds) noexcept
{
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return ::WSAGetLastError();

    int error = 0;
    if (::WSAConnect(s, address, length, nullptr, nullptr, nullptr, nullptr) != 0)
    {
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
        {
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval limit = {static_cast<long>(milliseconds / 1000),
                             static_cast<long>((milliseconds % 1000) * 1000)};
            const int ready = ::select(0, nullptr, &writable, &failed, &limit);
            if (ready == 0)
                error = WSAETIMEDOUT;
            else if (ready == SOCKET_ERROR)
                error = ::WSAGetLastError();
            else if (FD_ISSET(s, &failed))
            {
                int soError = 0;
                int soLength = sizeof(soError);
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength);
                error = soError != 0 ? soError : WSAECONNREFUSED;
            }
            else
                error = 0;
        }
    }

    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) != 0 && error == 0)
        error = ::WSAGetLastError();
    return error;
}

bool SetIoTimeouts(SOCKET s, DWORD milliseconds) noexcept
{
    const char* value = reinterpret_cast<const char*>(&milliseconds);
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, value, sizeof(milliseconds)) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, value, sizeof(milliseconds)) == 0;
}

bool SendWhole(SOCKET s, const char* data, int length) noexcept
{
    while (length > 0)
    {
        const int sent = ::send(s, data, length, 0);
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

} // namespace NetworkLibrary
