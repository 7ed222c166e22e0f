/*
 * Keeps one process-wide pointer to an overriding function table. CurrentNetworkApi returns that
 * table when the pointer is set and the static real table otherwise. Each override swaps its table
 * in on construction and puts the earlier pointer back on destruction.
 */
#include "NetworkApi.h"

#include <atomic>

namespace NetworkLibrary
{

namespace
{
std::atomic<const NetworkApi*> g_pOverride{nullptr};
} // namespace

const NetworkApi& RealNetworkApi() noexcept
{
    static const NetworkApi api = {
        ::GetAdaptersAddresses,
        ::GetNetworkParams,
        ::GetTickCount,
        ::getaddrinfo,
        ::freeaddrinfo,
    };
    return api;
}

const NetworkApi& CurrentNetworkApi() noexcept
{
    const NetworkApi* pOverride = g_pOverride.load(std::memory_order_acquire);
    return pOverride != nullptr ? *pOverride : RealNetworkApi();
}

CNetworkApiOverride::CNetworkApiOverride(const NetworkApi& api) noexcept
    : m_pPrevious(g_pOverride.exchange(&api, std::memory_order_acq_rel))
{
}

CNetworkApiOverride::~CNetworkApiOverride()
{
    g_pOverride.store(m_pPrevious, std::memory_order_release);
}

} // namespace NetworkLibrary
