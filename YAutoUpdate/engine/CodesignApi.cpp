/*
 * Picks the trust-provider table through one atomic pointer: null selects the real functions, and
 * each override saves the pointer it replaces.
 */
#include "CodesignApi.h"

#include <wintrust.h>

#include <atomic>

namespace kovex
{

namespace
{

std::atomic<const CodesignApi*> g_pCodesignApi{nullptr};

} // namespace

const CodesignApi& RealCodesignApi() noexcept
{
    static const CodesignApi s_api = {&::WinVerifyTrust, &::GetLastError};
    return s_api;
}

const CodesignApi& CurrentCodesignApi() noexcept
{
    const CodesignApi* api = g_pCodesignApi.load();
    return api != nullptr ? *api : RealCodesignApi();
}

CCodesignApiOverride::CCodesignApiOverride(const CodesignApi& api) noexcept
    : m_pPrevious(g_pCodesignApi.load())
{
    g_pCodesignApi.store(&api);
}

CCodesignApiOverride::~CCodesignApiOverride()
{
    // Restoring the saved pointer lets overrides nest, provided they end in reverse order.
    g_pCodesignApi.store(m_pPrevious);
}

} // namespace kovex
