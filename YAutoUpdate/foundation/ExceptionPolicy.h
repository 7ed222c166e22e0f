#pragma once
// Making every failure that nothing handles reach the process's unhandled-exception filter:
// exceptions raised inside system callbacks, and C++ exceptions that end in std::terminate.
#include <windows.h>

// The exception-policy functions of Kernel32. Not every system (nor every SDK) has them, so
// they are looked up at run time; a test hands in its own pair.
struct ExceptionPolicyApi
{
    BOOL(WINAPI* GetProcessUserModeExceptionPolicy)(LPDWORD flags);
    BOOL(WINAPI* SetProcessUserModeExceptionPolicy)(DWORD flags);
};

// Bit of the policy flags that lets the system swallow exceptions raised in callbacks.
constexpr DWORD EXCEPTION_POLICY_CALLBACK_FILTER_ENABLED = 0x1;

// Clears EXCEPTION_POLICY_CALLBACK_FILTER_ENABLED when both functions exist and the current
// flags can be read; does nothing otherwise. Runs once before the program's entry point.
void ApplyExceptionPolicy();
void ApplyExceptionPolicy(const ExceptionPolicyApi& api);

// The exception code that the crash filter sees when std::terminate was called (as a rule a
// C++ exception that nothing caught).
constexpr DWORD EXCEPTION_CODE_TERMINATE = 0xE0455843;

// A std::terminate handler: raises EXCEPTION_CODE_TERMINATE, non-continuable, so that the
// failure takes the same way to the unhandled-exception filter as a fault; aborts should the
// raise ever come back. Installed before the program's entry point.
[[noreturn]] void RaiseTerminateIntoCrashFilter();
