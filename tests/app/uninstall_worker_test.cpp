// The uninstall worker against a registry tree of the test's own (standing in for the machine
// hive) and real services of the test prefix's service manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProductRegistry.h"
#include "UninstallWorker.h"
#include "test_service.h"

namespace
{
// Every test rebuilds this key under the current user and deletes it again when it ends.
constexpr wchar_t kHiveKey[] = L"Software\\yau-uninstall-test";
constexpr wchar_t kServiceName[] = L"YauUninstallTestService";

struct UninstallRecord
{
    std::vector<std::wstring> events;
};

class UninstallJob : public ::testing::Test
{
protected:
    // A tree or service left over from an aborted run is removed first, so each test starts with
    // neither.
    UninstallJob()
    {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kHiveKey);
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kHiveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &m_hive, nullptr),
                  ERROR_SUCCESS);
        m_manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        test_support::RemoveService(m_manager.get(), kServiceName);
    }
    ~UninstallJob() override
    {
        test_support::RemoveService(m_manager.get(), kServiceName);
        ::RegCloseKey(m_hive);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kHiveKey);
    }

    // A service that is installed but not running.
    void InstallService()
    {
        // The binary is never started; the service only has to exist for the job to stop and
        // delete it.
        const test_support::ServiceHandle service(::CreateServiceW(
            m_manager.get(), kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
            SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\notepad.exe", nullptr,
            nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service) << ::GetLastError();
    }
    bool ServiceExists()
    {
        const test_support::ServiceHandle service(
            ::OpenServiceW(m_manager.get(), kServiceName, SERVICE_QUERY_STATUS));
        return static_cast<bool>(service);
    }

    void AddYCommonValue(const wchar_t* name)
    {
        // The size counts bytes: L"1" is two wide characters of two bytes each, the terminator
        // included.
        ASSERT_EQ(::RegSetKeyValueW(m_hive, REG_KEY_YCOMMON, name, REG_SZ, L"1", 4), ERROR_SUCCESS);
    }
    bool RootExists()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(m_hive, REG_KEY_ROOT, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        return true;
    }

    // Every side effect of the job becomes a line in one list, so a test can compare the whole
    // order of steps; running a program always reports exit code 0.
    UninstallSystem Recording()
    {
        UninstallSystem system;
        system.uninstallProduct = [this](const EngineJob&) { m_record.events.push_back(L"product"); };
        system.runAndWait = [this](const CString& program, const CString& parameters, DWORD wait) {
            m_record.events.push_back(L"run " + std::wstring(program.GetString()) + L" " +
                                      parameters.GetString() + L" " + std::to_wstring(wait));
            return DWORD{0};
        };
        system.log = [this](StartupLogLevel, const CString& text) {
            m_record.events.push_back(L"log " + std::wstring(text.GetString()));
        };
        system.postProgress = [this](HWND, int percent) {
            m_record.events.push_back(L"progress " + std::to_wstring(percent));
        };
        system.postClose = [this](HWND) { m_record.events.push_back(L"close"); };
        system.machineHive = m_hive;
        system.serviceName = kServiceName;
        return system;
    }

    std::vector<std::wstring> Run()
    {
        // Both handles are null; the recorded progress and close lines ignore the window.
        const UpdateThreadParam param{nullptr, nullptr};
        EXPECT_EQ(RunUninstallJob(param, Recording()), 0u);
        return m_record.events;
    }

    HKEY m_hive = nullptr;
    test_support::ServiceHandle m_manager;
    UninstallRecord m_record;
};

// Parameters and wait time the job passes when it unregisters the provider, with 3000 as the wait.
const std::wstring kProvider =
    L"/u /s \"C:\\Program Files\\TOLKA Rarar\\YCommon\\YThumbnailProvider_ARM64_MT.dll\" 3000";

// The size check comes first so the subtraction cannot wrap when the tail is longer.
bool EndsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A value named with the Use_ prefix counts as another product's registration, so the job stops
// after the check and closes without touching the service or the tree.
TEST_F(UninstallJob, AnotherProductStillUsingYCommonKeepsEverything)
{
    InstallService();
    AddYCommonValue(L"Path");
    AddYCommonValue(L"Use_OtherProduct");
    const std::vector<std::wstring> expected = {
        L"log Uninstall process thread start", L"product", L"log Uninstall YCommon check",
        L"log Uninstall YCommon skip",         L"close",
    };
    EXPECT_EQ(Run(), expected);
    EXPECT_TRUE(ServiceExists());
    EXPECT_TRUE(RootExists());
}

TEST_F(UninstallJob, NoUseLeftRemovesServiceTreeAndProvider)
{
    InstallService();
    // Same letters in another case: no use registration.
    AddYCommonValue(L"use_OtherProduct");
    const auto events = Run();
    // Events 0 to 2 are the thread start, the product step and the YCommon check.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[3], L"log Uninstall YCommon start");
    EXPECT_EQ(events[4], L"log Unregister COM dll");
    // rfind from position 0 is a starts-with test.
    EXPECT_EQ(events[5].rfind(L"run ", 0), 0u);
    // Only the end is compared because the program path before regsvr32.exe depends on the system
    // folder; the line ends with the parameters and the wait of 3000.
    EXPECT_TRUE(EndsWith(events[5], L"regsvr32.exe " + kProvider)) << events[5];
    EXPECT_EQ(events[6], L"log Uninstall YCommon end");
    EXPECT_EQ(events[7], L"progress 100");
    EXPECT_EQ(events[8], L"close");
    EXPECT_FALSE(ServiceExists()) << "a stopped service is deleted without a line";
    EXPECT_FALSE(RootExists());
}

TEST_F(UninstallJob, MissingServiceIsLoggedAndTheRestStillGoes)
{
    AddYCommonValue(L"Path");
    const auto events = Run();
    // At least six lines, so that index 4 and the last one both exist.
    ASSERT_GE(events.size(), 6u);
    // 1060 is the Win32 code for a service that does not exist; the job logs it and still removes
    // the tree.
    EXPECT_EQ(events[4], L"log Open service fail (uninstall)1060");
    EXPECT_EQ(events.back(), L"close");
    EXPECT_FALSE(RootExists());
}

// No YCommon value is written, so the use list cannot be read and the job keeps both the service
// and the tree.
TEST_F(UninstallJob, UnreadableUseListKeepsYCommon)
{
    InstallService();
    const std::vector<std::wstring> expected = {
        L"log Uninstall process thread start",
        L"product",
        L"log Uninstall YCommon check",
        L"log Uninstall YCommon fail (RegEnumValue) - 2",
        L"close",
    };
    EXPECT_EQ(Run(), expected);
    EXPECT_TRUE(ServiceExists());
}
} // namespace
