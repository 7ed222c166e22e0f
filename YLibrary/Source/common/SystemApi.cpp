#include "SystemApi.h"

#include <userenv.h>

#include <atomic>

namespace YCommon
{
namespace
{

// Null while the real table is in force. Constant-initialised, so helpers called during
// static construction of other translation units already see a usable state.
std::atomic<const SystemApi*> g_pOverride{nullptr};
std::atomic<unsigned> g_systemApiGeneration{0};

} // namespace

const SystemApi& RealSystemApi() noexcept
{
    // Built on first use: the addresses of imported functions are only known at load time.
    static const SystemApi api = {
        ::WTSEnumerateSessionsW,
        ::WTSQuerySessionInformationW,
        ::WTSFreeMemory,
        ::WTSQueryUserToken,
        ::DuplicateTokenEx,
        ::ImpersonateLoggedOnUser,
        ::RevertToSelf,
        ::CreateEnvironmentBlock,
        ::DestroyEnvironmentBlock,
        ::CheckTokenMembership,
        ::CloseHandle,
        ::LoadLibraryW,
        ::GetProcAddress,
        ::FreeLibrary,
        ::GetNativeSystemInfo,
        ::GetSystemMetrics,
        ::OpenSCManagerW,
        ::OpenServiceW,
        ::QueryServiceStatusEx,
        ::CloseServiceHandle,
        ::CreateProcessAsUserW,
        ::CreateProcessW,
        ::CreateProcessWithTokenW,
        ::ShellExecuteExW,
        ::GetShellWindow,
        ::GetWindowThreadProcessId,
        ::OpenProcess,
        ::OpenProcessToken,
        ::GetTokenInformation,
        ::ProcessIdToSessionId,
        ::WTSSendMessageW,
        ::LookupAccountNameW,
        ::OpenThreadToken,
        ::ExpandEnvironmentStringsForUserW,
    };
    return api;
}

const SystemApi& CurrentSystemApi() noexcept
{
    const SystemApi* pOverride = g_pOverride.load(std::memory_order_acquire);
    return pOverride != nullptr ? *pOverride : RealSystemApi();
}

unsigned SystemApiGeneration() noexcept
{
    return g_systemApiGeneration.load(std::memory_order_acquire);
}

CSystemApiOverride::CSystemApiOverride(const SystemApi& api) noexcept
    : m_pPrevious(g_pOverride.exchange(&api, std::memory_order_acq_rel))
{
    g_systemApiGeneration.fetch_add(1, std::memory_order_acq_rel);
}

CSystemApiOverride::~CSystemApiOverride()
{
    g_pOverride.store(m_pPrevious, std::memory_order_release);
    g_systemApiGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace YCommon
