/*
 * Reads the system DPI by looking up GetDpiForSystem at run time, with 96 as the fallback, and
 * turns it into the factor that layout lengths are multiplied by.
 */
#include "DpiScale.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace
{
struct ModuleFree
{
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// Looked up at run time: older systems' user32 lacks it.
UINT QuerySystemDpi()
{
    const ModuleHandle user32(::LoadLibraryW(L"user32.dll"));
    if (user32 == nullptr)
    {
        return USER_DEFAULT_SCREEN_DPI;
    }
    using GetDpiForSystemFn = UINT(WINAPI*)();
    const auto getDpiForSystem = reinterpret_cast<GetDpiForSystemFn>(
        reinterpret_cast<void*>(::GetProcAddress(user32.get(), "GetDpiForSystem")));
    return getDpiForSystem != nullptr ? getDpiForSystem() : USER_DEFAULT_SCREEN_DPI;
}
} // namespace

float SystemDpiScale()
{
    // Example: 144 DPI gives 1.5; 96 DPI, or the fallback, gives 1.
    return static_cast<float>(static_cast<double>(QuerySystemDpi()) / 96.0);
}

int ScaleLength(int length, float scale)
{
    // Truncated, not rounded: length 15 at scale 1.25 is 18.75, which becomes 18.
    return static_cast<int>(static_cast<float>(length) * scale);
}
