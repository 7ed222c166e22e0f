// The DPI awareness that the launcher's manifest asks for (this test program links the launcher's
// resources, manifest included). The dialog scales itself by the system DPI and never follows a
// monitor's own DPI, so the process must be aware of the system DPI and no more: a per-monitor
// aware process gets no scaling from the system on a monitor whose DPI differs from the system's.
// Wine makes every process per-monitor aware whatever its manifest says, so the test reads the
// settings that the system's loader takes the awareness from, through the activation context.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

namespace
{
// The value of a manifest setting of this process; nothing when the manifest has none.
std::optional<std::wstring> ManifestSetting(const wchar_t* nameSpace, const wchar_t* name)
{
    wchar_t value[256] = {};
    SIZE_T needed = 0;
    if (!::QueryActCtxSettingsW(0, nullptr, nameSpace, name, value, std::size(value), &needed))
    {
        return std::nullopt;
    }
    return std::wstring(value);
}

TEST(LauncherManifest, AsksForAwarenessOfTheSystemDpiOnly)
{
    // Newer systems read this one first, and its absence sends them to the older one.
    const auto awareness =
        ManifestSetting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness");
    EXPECT_FALSE(awareness.has_value()) << "dpiAwareness: " << testing::PrintToString(*awareness);

    const auto aware = ManifestSetting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware");
    ASSERT_TRUE(aware.has_value()) << "the manifest does not say that the process is DPI aware";
    EXPECT_EQ(_wcsicmp(aware->c_str(), L"true"), 0) << "dpiAware: " << testing::PrintToString(*aware);
}
} // namespace
