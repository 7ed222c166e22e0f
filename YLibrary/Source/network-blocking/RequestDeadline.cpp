/*
 * Turns a millisecond budget into a fixed end on the 64-bit tick count, so that every wait of a
 * request can measure itself against that end and against an optional cancel event. EndReason
 * reports which of the two, if either, has ended the request.
 */
#include "RequestDeadline.h"

#include <algorithm>

namespace NetworkLibrary
{

namespace
{
// Waits on a socket cannot take the cancel event along: they look at it this often instead.
constexpr DWORD kCancelLookIntervalMs = 50;
} // namespace

ULONGLONG DeadlineFromNow(DWORD milliseconds) noexcept
{
    return ::GetTickCount64() + milliseconds;
}

DWORD MillisecondsUntil(ULONGLONG end) noexcept
{
    const ULONGLONG now = ::GetTickCount64();
    // The cast cannot truncate: end - now never exceeds the DWORD that DeadlineFromNow added.
    return now >= end ? 0 : static_cast<DWORD>(end - now);
}

CRequestDeadline::CRequestDeadline(DWORD milliseconds, HANDLE cancelEvent) noexcept
    : m_end(DeadlineFromNow(milliseconds)), m_cancelEvent(cancelEvent)
{
}

DWORD CRequestDeadline::Remaining() const noexcept
{
    return MillisecondsUntil(m_end);
}

bool CRequestDeadline::Canceled() const noexcept
{
    // Any result but a timeout, a failed wait included, counts as canceled.
    return m_cancelEvent != nullptr && ::WaitForSingleObject(m_cancelEvent, 0) != WAIT_TIMEOUT;
}

int CRequestDeadline::EndReason() const noexcept
{
    if (Canceled())
        return WSAECANCELLED;
    return Remaining() == 0 ? WSAETIMEDOUT : 0;
}

DWORD CRequestDeadline::NextWait() const noexcept
{
    const DWORD left = Remaining();
    // With 3000 ms left and a cancel event, the next wait lasts 50 ms.
    return m_cancelEvent != nullptr ? std::min(left, kCancelLookIntervalMs) : left;
}

int CRequestDeadline::WaitFor(HANDLE handle) const noexcept
{
    const int reason = EndReason();
    if (reason != 0)
        return reason;
    const HANDLE handles[] = {handle, m_cancelEvent};
    const DWORD count = m_cancelEvent != nullptr ? 2 : 1;
    const DWORD waited = ::WaitForMultipleObjects(count, handles, FALSE, Remaining());
    if (waited == WAIT_OBJECT_0)
        return 0;
    if (waited == WAIT_FAILED)
        return static_cast<int>(::GetLastError());
    // Every other result, the cancel event's WAIT_OBJECT_0 + 1 among them, maps to WSAECANCELLED.
    return waited == WAIT_TIMEOUT ? WSAETIMEDOUT : WSAECANCELLED;
}

} // namespace NetworkLibrary
