// The Windows version, name and display version: the real answers under Wine, and scripted
// machines for the releases and failures that Wine cannot show.
#include "OSVersion.h"
#include "Registry.h"
#include "fake_system.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using fake::FakeSystemTest;

// Preset into every out field so AllUntouched can tell whether GetOSVersionInfo wrote any of them
// when it failed.
constexpr DWORD kUntouched = 0xDEADBEEF;

struct VersionOut
{
    DWORD major = kUntouched, minor = kUntouched, build = kUntouched, spMajor = kUntouched,
          spMinor = kUntouched, productType = kUntouched, bitness = kUntouched;

    // Passes the address of all seven fields, so every out parameter is requested.
    bool Read()
    {
        return YCommon::GetOSVersionInfo(&major, &minor, &build, &spMajor, &spMinor, &productType, &bitness);
    }
    bool AllUntouched() const
    {
        for (DWORD value : {major, minor, build, spMajor, spMinor, productType, bitness})
            if (value != kUntouched)
                return false;
        return true;
    }
};

// The expected values are those of the prefix: version 6.1 build 7601, product type 1
// (VER_NT_WORKSTATION) and a 64-bit system, which GetOSName names WINDOWS_7.
TEST(OSVersionUnderWine, ReportsTheVersionOfThePrefix)
{
    VersionOut out;
    ASSERT_TRUE(out.Read());
    EXPECT_EQ(out.major, 6u);
    EXPECT_EQ(out.minor, 1u);
    EXPECT_EQ(out.build, 7601u);
    EXPECT_EQ(out.productType, 1u);
    EXPECT_EQ(out.bitness, 64u);
    EXPECT_EQ(YCommon::GetOSName(), "WINDOWS_7");
    // A Windows 7 has no display version, whatever the registry holds.
    EXPECT_EQ(YCommon::GetWindowsDisplayVersion(), L"");
}

// The first call passes no out parameters at all; the second passes null for major and minor and
// still gets the build written.
TEST(OSVersionUnderWine, NullOutPointersAreSkipped)
{
    DWORD build = 0;
    EXPECT_TRUE(YCommon::GetOSVersionInfo());
    EXPECT_TRUE(YCommon::GetOSVersionInfo(nullptr, nullptr, &build));
    EXPECT_EQ(build, 7601u);
}

using OSVersionInfo = FakeSystemTest;

// This SetVersion call sets no service pack, so the expected 1 and 2 come from the fake machine's
// own values. The record size 284 is sizeof(OSVERSIONINFOEXW), the extended record that carries
// service pack and product type.
TEST_F(OSVersionInfo, ReadsEveryFieldFromRtlGetVersionAndFreesNtdll)
{
    machine.SetVersion(10, 0, 22631, VER_NT_SERVER);
    VersionOut out;
    ASSERT_TRUE(out.Read());
    EXPECT_EQ(machine.loadedLibrary, L"ntdll.dll");
    EXPECT_EQ(machine.rtlGetVersionRecordSize, 284u);
    EXPECT_EQ(out.major, 10u);
    EXPECT_EQ(out.minor, 0u);
    EXPECT_EQ(out.build, 22631u);
    EXPECT_EQ(out.spMajor, 1u);
    EXPECT_EQ(out.spMinor, 2u);
    EXPECT_EQ(out.productType, static_cast<DWORD>(VER_NT_SERVER));
    EXPECT_EQ(out.bitness, 64u);
    ExpectNothingLeftOpen();
}

// The second Read gets build 19045 although the machine now says 9600 and ntdll cannot load, and
// RtlGetVersion ran once: the first success is kept and answers later calls.
TEST_F(OSVersionInfo, FirstSuccessIsCachedAndNeedsNtdllNoMore)
{
    machine.SetVersion(10, 0, 19045);
    ASSERT_TRUE(YCommon::GetOSVersionInfo());
    machine.SetVersion(6, 3, 9600);
    machine.loadLibraryError = ERROR_MOD_NOT_FOUND;
    VersionOut out;
    ASSERT_TRUE(out.Read());
    EXPECT_EQ(out.build, 19045u);
    EXPECT_EQ(machine.rtlGetVersionCalls, 1);
    ExpectNothingLeftOpen();
}

// Without ntdll there is nothing to report; zeros must not pass for a version.
TEST_F(OSVersionInfo, FailsWithoutWritingWhenNtdllCannotBeLoaded)
{
    machine.SetVersion(10, 0, 19045);
    machine.loadLibraryError = ERROR_MOD_NOT_FOUND;
    VersionOut out;
    EXPECT_FALSE(out.Read());
    EXPECT_TRUE(out.AllUntouched());
    // Zero calls show the failure comes from the library load, before RtlGetVersion is reached.
    EXPECT_EQ(machine.rtlGetVersionCalls, 0);
    EXPECT_EQ(YCommon::GetOSName(), "WINDOWS_UNKNOWN");
    EXPECT_EQ(YCommon::GetWindowsDisplayVersion(), L"");

    // Nothing was cached: once ntdll loads, the real answer comes.
    machine.loadLibraryError = fake::kNoFailure;
    EXPECT_TRUE(out.Read());
    EXPECT_EQ(out.build, 19045u);
}

TEST_F(OSVersionInfo, FailsWithoutWritingWhenRtlGetVersionIsMissing)
{
    machine.SetVersion(10, 0, 19045);
    // ntdll loads but has no RtlGetVersion entry; ExpectNothingLeftOpen then checks that the
    // loaded library was released on this failure path too.
    machine.rtlGetVersionMissing = true;
    VersionOut out;
    EXPECT_FALSE(out.Read());
    EXPECT_TRUE(out.AllUntouched());
    EXPECT_EQ(YCommon::GetOSName(), "WINDOWS_UNKNOWN");
    ExpectNothingLeftOpen();
}

TEST_F(OSVersionInfo, RejectsAPlatformOtherThanNTAndCachesNothing)
{
    // Major 4, minor 10 on VER_PLATFORM_WIN32_WINDOWS. The call count is 2 because Read and
    // GetOSName each query again: a rejected answer is not cached.
    machine.SetVersion(4, 10, 1998, VER_NT_WORKSTATION, VER_PLATFORM_WIN32_WINDOWS);
    VersionOut out;
    EXPECT_FALSE(out.Read());
    EXPECT_TRUE(out.AllUntouched());
    EXPECT_EQ(YCommon::GetOSName(), "WINDOWS_UNKNOWN");
    EXPECT_EQ(machine.rtlGetVersionCalls, 2);
    ExpectNothingLeftOpen();
}

// serverR2 is fed to machine.serverR2Metric, and architecture to the native processor architecture
// the fake machine reports.
struct NameCase
{
    DWORD major, minor, build;
    BYTE productType;
    WORD architecture;
    int serverR2;
    const char* name;
};

class OSName : public FakeSystemTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(OSName, FollowsTheReleaseTable)
{
    const NameCase& c = GetParam();
    machine.SetVersion(c.major, c.minor, c.build, c.productType);
    machine.nativeArchitecture = c.architecture;
    machine.serverR2Metric = c.serverR2;
    EXPECT_EQ(YCommon::GetOSName(), c.name);
    ExpectNothingLeftOpen();
}

constexpr BYTE kClient = VER_NT_WORKSTATION;
constexpr BYTE kServer = VER_NT_SERVER;
constexpr BYTE kDomainController = VER_NT_DOMAIN_CONTROLLER;
constexpr WORD kAmd64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL;

// Across the rows, 5.2 names three releases by product type, architecture and the R2 metric; for
// major 10 the build alone decides, the rows putting the boundary between 21999 (WINDOWS_10) and
// 22000 (WINDOWS_11) whatever the product type; a minor outside the table, such as 5.3 or 6.4, or
// a major of 4 or 11, gives WINDOWS_UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Releases, OSName,
    ::testing::Values(NameCase{5, 0, 2195, kClient, kX86, 0, "WINDOWS_2000"},
                      NameCase{5, 1, 2600, kClient, kX86, 0, "WINDOWS_XP"},
                      NameCase{5, 2, 3790, kServer, kX86, 1, "WINDOWS_SERVER2003_R2"},
                      // The R2 metric wins even on a client with an AMD64 processor.
                      NameCase{5, 2, 3790, kClient, kAmd64, 1, "WINDOWS_SERVER2003_R2"},
                      NameCase{5, 2, 3790, kClient, kAmd64, 0, "WINDOWS_XP_x64"},
                      NameCase{5, 2, 3790, kClient, kX86, 0, "WINDOWS_SERVER2003"},
                      NameCase{5, 2, 3790, kServer, kAmd64, 0, "WINDOWS_SERVER2003"},
                      NameCase{5, 3, 0, kClient, kAmd64, 0, "WINDOWS_UNKNOWN"},
                      NameCase{6, 0, 6002, kClient, kAmd64, 0, "WINDOWS_VISTA"},
                      NameCase{6, 0, 6002, kServer, kAmd64, 0, "WINDOWS_SERVER2008"},
                      NameCase{6, 1, 7601, kClient, kAmd64, 0, "WINDOWS_7"},
                      NameCase{6, 1, 7601, kServer, kAmd64, 0, "WINDOWS_SERVER2008_R2"},
                      // Any product type other than a client counts as a server.
                      NameCase{6, 1, 7601, kDomainController, kAmd64, 0, "WINDOWS_SERVER2008_R2"},
                      NameCase{6, 2, 9200, kClient, kAmd64, 0, "WINDOWS_8"},
                      NameCase{6, 2, 9200, kServer, kAmd64, 0, "WINDOWS_SERVER2012"},
                      NameCase{6, 3, 9600, kClient, kAmd64, 0, "WINDOWS_8.1"},
                      NameCase{6, 3, 9600, kServer, kAmd64, 0, "WINDOWS_SERVER2012_R2"},
                      NameCase{6, 4, 9841, kClient, kAmd64, 0, "WINDOWS_UNKNOWN"},
                      NameCase{10, 0, 10240, kClient, kAmd64, 0, "WINDOWS_10"},
                      NameCase{10, 0, 19045, kClient, kAmd64, 0, "WINDOWS_10"},
                      NameCase{10, 0, 21999, kClient, kAmd64, 0, "WINDOWS_10"},
                      NameCase{10, 0, 22000, kClient, kAmd64, 0, "WINDOWS_11"},
                      NameCase{10, 0, 22631, kClient, kAmd64, 0, "WINDOWS_11"},
                      // Server 2016 to 2025 report major 10 and are named by build alone.
                      NameCase{10, 0, 20348, kServer, kAmd64, 0, "WINDOWS_10"},
                      NameCase{10, 0, 26100, kServer, kAmd64, 0, "WINDOWS_11"},
                      NameCase{4, 0, 1381, kClient, kX86, 0, "WINDOWS_UNKNOWN"},
                      NameCase{11, 0, 30000, kClient, kAmd64, 0, "WINDOWS_UNKNOWN"}));

// The Windows release values live in the prefix's real registry; they are set for one test
// and put back as they were.
class WindowsReleaseValues
{
public:
    // Saves both values on construction and puts them back on destruction, so the object must be
    // built before the Set calls it protects.
    WindowsReleaseValues()
    {
        Save(L"ReleaseId", m_releaseId);
        Save(L"DisplayVersion", m_displayVersion);
    }
    ~WindowsReleaseValues()
    {
        Restore(L"ReleaseId", m_releaseId);
        Restore(L"DisplayVersion", m_displayVersion);
    }
    WindowsReleaseValues(const WindowsReleaseValues&) = delete;
    WindowsReleaseValues& operator=(const WindowsReleaseValues&) = delete;

    // A null value deletes the registry value, otherwise it is written; a failing ASSERT_TRUE
    // returns from Set only, not from the calling test, though the failure is recorded.
    static void Set(const wchar_t* name, const wchar_t* value)
    {
        if (value == nullptr)
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, name);
        else
            ASSERT_TRUE(YCommon::WriteRegistryString(kKey, name, value));
    }

private:
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    struct Saved
    {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    // Two reads: the first, with no buffer, gets the type and byte count; the second fills data.
    // If the value is absent or the second read fails, present stays false and Restore deletes the
    // value instead of writing it.
    static void Save(const wchar_t* name, Saved& saved)
    {
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_ANY, &saved.type, nullptr, &bytes) !=
            ERROR_SUCCESS)
            return;
        saved.data.resize(bytes);
        saved.present = ::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_ANY, &saved.type,
                                       saved.data.data(), &bytes) == ERROR_SUCCESS;
    }
    // Puts back the saved type and bytes unchanged, so a value of any registry type survives the
    // test.
    static void Restore(const wchar_t* name, const Saved& saved)
    {
        if (!saved.present)
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, name);
        else
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, name, saved.type, saved.data.data(),
                              static_cast<DWORD>(saved.data.size()));
    }

    Saved m_releaseId;
    Saved m_displayVersion;
};

struct DisplayVersionCase
{
    DWORD major;
    const wchar_t* releaseId;      // null: value absent
    const wchar_t* displayVersion; // null: value absent
    const wchar_t* expected;
};

class WindowsDisplayVersion : public FakeSystemTest, public ::testing::WithParamInterface<DisplayVersionCase>
{
};

// restore is built before the Set calls, so its destructor puts the registry back after the check,
// also when the check fails. Only the major version varies; the build stays 19045.
TEST_P(WindowsDisplayVersion, ComesFromReleaseIdAndDisplayVersion)
{
    const DisplayVersionCase& c = GetParam();
    const WindowsReleaseValues restore;
    WindowsReleaseValues::Set(L"ReleaseId", c.releaseId);
    WindowsReleaseValues::Set(L"DisplayVersion", c.displayVersion);
    machine.SetVersion(c.major, 0, 19045);
    EXPECT_EQ(YCommon::GetWindowsDisplayVersion(), c.expected);
}

// Across the rows, a major other than 10 gives an empty string whatever the registry holds, an
// absent or empty ReleaseId gives empty too, and with ReleaseId 2009 a non-empty DisplayVersion
// wins while an absent or empty one falls back to 2009.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDisplayVersion,
    ::testing::Values(DisplayVersionCase{10, L"2009", L"22H2", L"22H2"},
                      DisplayVersionCase{10, L"2009", nullptr, L"2009"},
                      DisplayVersionCase{10, L"2009", L"", L"2009"},
                      // Before 20H2 the release id is the display version; DisplayVersion is not read.
                      DisplayVersionCase{10, L"1909", L"22H2", L"1909"},
                      DisplayVersionCase{10, nullptr, L"22H2", L""},
                      DisplayVersionCase{10, L"", L"22H2", L""}, DisplayVersionCase{9, L"2009", L"22H2", L""},
                      DisplayVersionCase{6, L"2009", L"22H2", L""}));

} // namespace
