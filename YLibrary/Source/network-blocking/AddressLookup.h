#pragma once
// The blocking client's name lookup, within its request's deadline. The system's lookup can
// neither be bounded nor stopped, so it runs as a bounded step (BoundedStep.h): one that
// outlives the deadline is left to end on its pool thread and frees what it found by itself.
#include "RequestDeadline.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atlstr.h>

namespace NetworkLibrary
{

// The addresses of one lookup, freed by the lookup's own freeaddrinfo.
class CAddressList
{
public:
    CAddressList() noexcept = default;
    ~CAddressList() { Reset(); }
    CAddressList(const CAddressList&) = delete;
    CAddressList& operator=(const CAddressList&) = delete;

    // The first address, or null when there is none.
    const addrinfo* First() const noexcept { return m_list; }
    // Takes `list` over, to be freed with `release`.
    void Reset(addrinfo* list = nullptr, VOID(WSAAPI* release)(PADDRINFOA) = nullptr) noexcept;
    // Takes the addresses of `other` over, leaving it empty.
    void TakeOver(CAddressList& other) noexcept;

private:
    addrinfo* m_list = nullptr;
    VOID(WSAAPI* m_release)(PADDRINFOA) = nullptr;
};

// Looks up `host` and `port` for TCP, any address family, through the current NetworkApi
// table. Returns 0 with at least one address in `addresses`, or the lookup's error, or the
// deadline's end reason (WSAETIMEDOUT, WSAECANCELLED) when it ended first.
int LookUpAddresses(const CStringA& host, const CStringA& port, const CRequestDeadline& deadline,
                    CAddressList& addresses);

} // namespace NetworkLibrary
