#include "ExceptionPolicy.h"

#include "ScopedHandle.h"

#include <cstdlib>

void ApplyExceptionPolicy(const ExceptionPolicyApi& api)
{
    if (api.GetProcessUserModeExceptionPolicy == nullptr || api.SetProcessUserModeExceptionPolicy == nullptr)
        return;
    DWORD flags = 0;
    if (!api.GetProcessUserModeExceptionPolicy(&flags))
        return;
    api.SetProcessUserModeExceptionPolicy(flags & ~EXCEPTION_POLICY_CALLBACK_FILTER_ENABLED);
}

void ApplyExceptionPolicy()
{
    const YCommon::CScopedLibrary kernel(::LoadLibraryW(L"Kernel32.dll"));
    if (!kernel)
        return;
    ExceptionPolicyApi api{};
    api.GetProcessUserModeExceptionPolicy = reinterpret_cast<decltype(api.GetProcessUserModeExceptionPolicy)>(
        reinterpret_cast<void*>(::GetProcAddress(kernel.Get(), "GetProcessUserModeExceptionPolicy")));
    api.SetProcessUserModeExceptionPolicy = reinterpret_cast<decltype(api.SetProcessUserModeExceptionPolicy)>(
        reinterpret_cast<void*>(::GetProcAddress(kernel.Get(), "SetProcessUserModeExceptionPolicy")));
    ApplyExceptionPolicy(api);
}

void RaiseTerminateIntoCrashFilter()
{
    // Some run times end an unhandled C++ exception in std::terminate (MinGW does on the main
    // thread) instead of raising it to the filter: raise it ourselves, so it is dumped too.
    ::RaiseException(EXCEPTION_CODE_TERMINATE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}
