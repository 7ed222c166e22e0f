#pragma once
// The run's time scale: one factor that widens every bound against a hang in the tests, so that a
// machine busy with other work passes and a hang still ends. CTest hands it to each test program as
// YAU_TEST_TIME_SCALE (cmake/WineTests.cmake, where its default lives); the same factor scales
// CTest's own limit of each test. A bound is written at a quiet machine's pace and read through
// ScaledBound; a program started by hand without the variable takes the bounds as written.
#include <windows.h>

#include <chrono>
#include <cstdlib>

namespace test_support
{

// The factor, a whole number of at least 1 (anything else counts as 1).
inline DWORD TimeScale()
{
    static const DWORD s_scale = [] {
        wchar_t text[16] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"YAU_TEST_TIME_SCALE", text, 16);
        if (length == 0 || length >= 16)
            return DWORD{1};
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(text, &end, 10);
        return *end == L'\0' && value >= 1 && value <= 100 ? static_cast<DWORD>(value) : DWORD{1};
    }();
    return s_scale;
}

// `limitMs` widened by the time scale; INFINITE stays INFINITE, and the product never reaches it.
inline DWORD ScaledBound(DWORD limitMs)
{
    if (limitMs == INFINITE)
        return INFINITE;
    const unsigned long long scaled = static_cast<unsigned long long>(limitMs) * TimeScale();
    return scaled >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(scaled);
}

// The same for a wait that takes a duration (std::future::wait_for).
inline std::chrono::milliseconds ScaledBound(std::chrono::milliseconds limit)
{
    return limit * TimeScale();
}

} // namespace test_support
