#pragma once
// CreateProcessW for test code, tried again when Wine lost the child while setting it up.
//
// Under Wine a new process that dies before it has reported its start (its loader could not
// map what it needed, on a loaded machine) fails CreateProcessW with ERROR_INTERNAL_ERROR: seen
// once in a few hundred starts while several test programs run at once. Windows does not fail
// so; every other error is returned at once.
#include <windows.h>

namespace test_support
{

inline BOOL StartProcess(LPWSTR commandLine, BOOL inheritHandles, DWORD flags, LPVOID environment,
                         STARTUPINFOW& startup, PROCESS_INFORMATION& started)
{
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1;; ++attempt)
    {
        if (::CreateProcessW(nullptr, commandLine, nullptr, nullptr, inheritHandles, flags, environment, nullptr,
                             &startup, &started))
            return TRUE;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == ATTEMPTS)
            return FALSE;
        ::Sleep(100 * attempt);
    }
}

} // namespace test_support
