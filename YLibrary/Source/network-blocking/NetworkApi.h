#pragma once
// The calls whose answers depend on the machine's network: the IP Helper's adapter queries, the
// tick count of the availability cache and the blocking client's name lookup. The availability
// test, the adapter report and the lookup reach them only through the current table, so that a
// test can stand in for any set of adapters or for a lookup that takes its time.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

namespace NetworkLibrary
{

struct NetworkApi
{
    ULONG(WINAPI* GetAdaptersAddresses)
    (ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses, PULONG size);
    DWORD(WINAPI* GetNetworkParams)(PFIXED_INFO info, PULONG size);
    DWORD(WINAPI* GetTickCount)();
    INT(WSAAPI* getaddrinfo)(PCSTR node, PCSTR service, const ADDRINFOA* hints, PADDRINFOA* result);
    VOID(WSAAPI* freeaddrinfo)(PADDRINFOA addresses);
};

// The table of the real system functions.
const NetworkApi& RealNetworkApi() noexcept;

// The table in force: the real one unless a CNetworkApiOverride is alive.
const NetworkApi& CurrentNetworkApi() noexcept;

// Puts `api` in force for its lifetime and restores the previous table afterwards. Meant for
// tests; `api` must outlive the override. Overrides nest in stack order.
class CNetworkApiOverride
{
public:
    explicit CNetworkApiOverride(const NetworkApi& api) noexcept;
    ~CNetworkApiOverride();
    CNetworkApiOverride(const CNetworkApiOverride&) = delete;
    CNetworkApiOverride& operator=(const CNetworkApiOverride&) = delete;

private:
    const NetworkApi* m_pPrevious;
};

} // namespace NetworkLibrary
