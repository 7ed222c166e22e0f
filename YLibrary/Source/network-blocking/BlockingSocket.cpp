/*
 * Runs socket calls that end at a request's deadline or cancel event. WaitUntilReady waits in
 * short select rounds of deadline.NextWait() and checks deadline.EndReason() before each round, so
 * a set cancel event is seen within one round. ConnectWithin and BoundedSend switch the socket to
 * non-blocking only for the call that could block, then switch it back, so every function leaves
 * the socket blocking. BoundedRecv only waits for readiness and then makes one plain recv. The
 * process-wide bound is held in one atomic that GetBlockingTimeout reads.
 */
#include "BlockingSocket.h"

#include <atomic>

namespace NetworkLibrary
{

namespace
{
// Atomic, so a SetBlockingTimeout on one thread cannot race the reads of requests running on other
// threads.
std::atomic<DWORD> g_blockingTimeoutMs{kDefaultBlockingTimeoutMs};

enum class Readiness
{
    Readable,
    Writable,
    Connected, // writable, or failed: a connect in progress has ended either way
};

// Waits until `s` is ready within the deadline, in waits short enough to see the cancel
// event. Returns 0, or the socket error that ended the wait. `failed` tells whether a connect
// ended in failure.
int WaitUntilReady(SOCKET s, Readiness readiness, const CRequestDeadline& deadline, bool& failed) noexcept
{
    // Cleared first, so a return because the deadline ended never reports a failed connect from an
    // earlier call.
    failed = false;
    for (;;)
    {
        const int reason = deadline.EndReason();
        if (reason != 0)
            return reason;
        const DWORD wait = deadline.NextWait();
        fd_set ready;
        fd_set broken;
        FD_ZERO(&ready);
        FD_ZERO(&broken);
        FD_SET(s, &ready);
        FD_SET(s, &broken);
        // Splits the milliseconds into seconds and microseconds: a wait of 1500 gives {1, 500000}.
        timeval limit = {static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
        const bool read = readiness == Readiness::Readable;
        // Winsock ignores select's first argument. Readable uses the read set, Writable and
        // Connected use the write set, and only Connected also watches the except set, where
        // Winsock reports a failed non-blocking connect.
        const int count = ::select(0, read ? &ready : nullptr, read ? nullptr : &ready,
                                   readiness == Readiness::Connected ? &broken : nullptr, &limit);
        if (count == SOCKET_ERROR)
            return ::WSAGetLastError();
        // A count of 0 means this short round lapsed, so the loop checks the deadline again.
        if (count > 0)
        {
            failed = readiness == Readiness::Connected && FD_ISSET(s, &broken);
            return 0;
        }
    }
}

int WaitUntilReady(SOCKET s, Readiness readiness, const CRequestDeadline& deadline) noexcept
{
    bool failed = false;
    return WaitUntilReady(s, readiness, deadline, failed);
}
} // namespace

DWORD GetBlockingTimeout() noexcept
{
    return g_blockingTimeoutMs.load();
}

void SetBlockingTimeout(DWORD milliseconds) noexcept
{
    // 0 maps to the default, so the stored bound is never zero.
    g_blockingTimeoutMs.store(milliseconds != 0 ? milliseconds : kDefaultBlockingTimeoutMs);
}

int ConnectWithin(SOCKET s, const sockaddr* address, int length, const CRequestDeadline& deadline) noexcept
{
    // Non-blocking, so WSAConnect returns WSAEWOULDBLOCK at once instead of blocking past the
    // deadline.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return ::WSAGetLastError();

    int error = 0;
    if (::WSAConnect(s, address, length, nullptr, nullptr, nullptr, nullptr) != 0)
    {
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
        {
            bool failed = false;
            error = WaitUntilReady(s, Readiness::Connected, deadline, failed);
            if (error == 0 && failed)
            {
                int soError = 0;
                int soLength = sizeof(soError);
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength);
                // SO_ERROR gives the reason the connect failed. When it reports none, the call
                // returns WSAECONNREFUSED so that a failed connect never returns 0.
                error = soError != 0 ? soError : WSAECONNREFUSED;
            }
        }
    }

    // Blocking mode is restored on every path, time-outs included. A failure to restore it is
    // reported only when the connect itself succeeded, so the first error is the one returned.
    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) != 0 && error == 0)
        error = ::WSAGetLastError();
    return error;
}

bool SetIoTimeouts(SOCKET s, DWORD milliseconds) noexcept
{
    // On Winsock, SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds. Both the receive and
    // the send bound are set from the same value.
    const char* value = reinterpret_cast<const char*>(&milliseconds);
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, value, sizeof(milliseconds)) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, value, sizeof(milliseconds)) == 0;
}

int BoundedRecv(SOCKET s, char* buffer, int length, const CRequestDeadline* deadline) noexcept
{
    // With a deadline, the wait comes first, so the recv runs only once data or the peer's close
    // is there. The wait's error is stored in WSAGetLastError, the same way a plain recv reports
    // one.
    if (deadline != nullptr)
    {
        const int error = WaitUntilReady(s, Readiness::Readable, *deadline);
        if (error != 0)
        {
            ::WSASetLastError(error);
            return SOCKET_ERROR;
        }
    }
    return ::recv(s, buffer, length, 0);
}

int BoundedSend(SOCKET s, const char* data, int length, const CRequestDeadline* deadline) noexcept
{
    if (deadline == nullptr)
        return ::send(s, data, length, 0);
    // A blocking send holds on until the system has taken every byte, deaf to the cancel event:
    // the bytes go without blocking, as many as the socket takes each time it is writable.
    for (;;)
    {
        int error = WaitUntilReady(s, Readiness::Writable, *deadline);
        int sent = SOCKET_ERROR;
        if (error == 0)
        {
            u_long nonBlocking = 1;
            if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
                return SOCKET_ERROR;
            sent = ::send(s, data, length, 0);
            error = sent == SOCKET_ERROR ? ::WSAGetLastError() : 0;
            u_long blocking = 0;
            if (::ioctlsocket(s, FIONBIO, &blocking) != 0 && error == 0)
                error = ::WSAGetLastError();
        }
        // The socket looked writable but took nothing, so the loop waits again rather than
        // failing.
        if (error == WSAEWOULDBLOCK)
            continue;
        if (error != 0)
        {
            ::WSASetLastError(error);
            return SOCKET_ERROR;
        }
        return sent;
    }
}

bool SendWhole(SOCKET s, const char* data, int length, const CRequestDeadline* deadline) noexcept
{
    while (length > 0)
    {
        const int sent = BoundedSend(s, data, length, deadline);
        // A send that took nothing counts as failure, so the loop cannot spin forever.
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

} // namespace NetworkLibrary
