/*
 * Holds the table of system calls the install steps use, behind one process-wide pointer: null
 * means the real functions, and each override swaps its own table in for its lifetime and puts the
 * previous pointer back.
 */
#include "InstallSystemApi.h"

#include <shlobj.h>

#include <atomic>

namespace
{

// Null while the real table is in force.
std::atomic<const InstallSystemApi*> g_pOverride{nullptr};

} // namespace

const InstallSystemApi& RealInstallSystemApi() noexcept
{
    static const InstallSystemApi api = {
        ::SHCreateDirectoryExW,
        ::MoveFileExW,
        ::SetFileInformationByHandle,
        ::ReadFile,
        ::WriteFile,
        ::SetNamedSecurityInfoW,
        ::RegSetKeyValueW,
        ::RegOpenKeyExW,
    };
    return api;
}

const InstallSystemApi& CurrentInstallSystemApi() noexcept
{
    const InstallSystemApi* pOverride = g_pOverride.load(std::memory_order_acquire);
    return pOverride != nullptr ? *pOverride : RealInstallSystemApi();
}

CInstallSystemApiOverride::CInstallSystemApiOverride(const InstallSystemApi& api) noexcept
    : m_pPrevious(g_pOverride.exchange(&api, std::memory_order_acq_rel))
{
}

CInstallSystemApiOverride::~CInstallSystemApiOverride()
{
    // Restores the previous pointer rather than null, so nested overrides unwind correctly only in
    // stack order.
    g_pOverride.store(m_pPrevious, std::memory_order_release);
}
