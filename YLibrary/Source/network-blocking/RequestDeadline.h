#pragma once
// The one bound of a blocking request: a deadline over the whole request, from the name lookup
// to the response's last byte, redirects included, and an optional event that ends it early.
// Every wait of the request asks it how long it may still take.
#include <winsock2.h>
#include <windows.h>

namespace NetworkLibrary
{

// The tick count (GetTickCount64) `milliseconds` from now.
ULONGLONG DeadlineFromNow(DWORD milliseconds) noexcept;
// Milliseconds from now until the tick count `end`; 0 once it has passed.
DWORD MillisecondsUntil(ULONGLONG end) noexcept;

class CRequestDeadline
{
public:
    // Ends `milliseconds` from now; `cancelEvent` (may be null, not owned) ends it as soon as it
    // is set.
    CRequestDeadline(DWORD milliseconds, HANDLE cancelEvent) noexcept;

    // Milliseconds left; 0 once the deadline has passed.
    DWORD Remaining() const noexcept;
    // True when the cancel event is set or cannot be waited on.
    bool Canceled() const noexcept;
    // The socket error that ends the request now: WSAECANCELLED once canceled, WSAETIMEDOUT once
    // the deadline has passed, 0 while it may go on.
    int EndReason() const noexcept;
    // How long one wait may last before it looks at the cancel event again: what is left when
    // there is no cancel event.
    DWORD NextWait() const noexcept;
    // Waits for `handle` within what is left. Returns 0 once it is set, else the end reason (or
    // the system error of a failed wait).
    int WaitFor(HANDLE handle) const noexcept;

private:
    ULONGLONG m_end;
    HANDLE m_cancelEvent;
};

} // namespace NetworkLibrary
