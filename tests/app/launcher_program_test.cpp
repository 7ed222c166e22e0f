// The launcher program itself, run under the test prefix's display, with its message boxes read
// and answered as a user would (by the test driver).
#include <gtest/gtest.h>

#include <string>

#include "launcher_scenario.h"

namespace
{
using launcher_test::LauncherScenario;
using launcher_test::RegistryString;

TEST(LauncherProgram, SecondLauncherOnlyShowsTheAlreadyRunningBox)
{
    // The first launcher, as far as the second can tell.
    const HANDLE first = ::CreateEventW(nullptr, FALSE, TRUE, L"KOVEX Launcher");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(::GetLastError(), 0u);
    const test_support::ScratchFolder folder(L"second-launcher");

    for (const wchar_t* options : {L"", L"-uninstall"})
    {
        SCOPED_TRACE(std::wstring(options).empty() ? "update" : "uninstall");
        test_support::DriverRun run;
        run.program = test_support::FixturePath(L"AutoUpdater.exe");
        if (!std::wstring(options).empty())
            run.arguments = {options};
        run.timeoutMs = 30000;
        test_support::DriverScript script;
        script.boxes = {{L"", L"KOVEX Launcher is already running.", "ok"}};
        script.waitForLauncherEvent = false;
        const test_support::DriverReport report = test_support::RunWithDriver(run, script, folder.Path());
        EXPECT_EQ(report.driverExitCode, 0) << report.Text();
        EXPECT_EQ(report.Boxes(),
                  std::vector<std::wstring>{L"Error | KOVEX Launcher is already running. -> ok"});
        EXPECT_FALSE(report.json.value("dialog_seen", true));
    }
    EXPECT_EQ(::WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the first launcher's event was taken";
    ::CloseHandle(first);
}

// The whole uninstall run: gate (probe at the local peer), dialog, worker, product step, the
// use check, and the dialog closed by the worker, with no message box on the way.
TEST(LauncherProgram, UninstallRunEndsByItselfAndKeepsYCommonForAnotherProduct)
{
    LauncherScenario scenario;
    scenario.Serve();
    const wchar_t ycommonKey[] = L"SOFTWARE\\TOLKA Rarar\\YCommon";
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, ycommonKey, L"Use_YauOtherProduct", REG_SZ, L"1", 4);
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, ycommonKey, L"Use_KOVEX3.0_ARM64", REG_SZ, L"1", 4);

    const test_support::DriverReport report = scenario.Run({L"-uninstall"}, {});
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_EQ(report.Labels(),
              (std::vector<std::wstring>{L"Explorer is being deleted.", L"Please wait a moment."}));

    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, ycommonKey, L"Use_KOVEX3.0_ARM64"), L"<absent>")
        << "the product's own use registration goes";
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, ycommonKey, L"Use_YauOtherProduct"), L"1")
        << "another product still uses YCommon";
    EXPECT_GE(scenario.Server().Peer().Log().Requests().size(), 1u) << "the gate's probe reached the peer";
    EXPECT_EQ(scenario.ClientStarts(), "");
}

// With "-update" and the client running, the answer No ends the run before any dialog; the
// client's event is left as it was and nothing is installed.
TEST(LauncherProgram, UpdateWithTheClientRunningEndsOnNo)
{
    LauncherScenario scenario;
    scenario.Serve();
    const test_support::UniqueHandle client(::CreateEventW(nullptr, FALSE, TRUE, L"KOVEX3.X_MAIN"));
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(::GetLastError(), 0u) << "a client of an earlier test still runs";

    test_support::DriverScript script;
    script.boxes = {{L"TOLKA KOVEX", L"A new update is available.", "no"}};
    const test_support::DriverReport report = scenario.Run({L"-update"}, script);
    EXPECT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_FALSE(report.json.value("dialog_seen", true));
    EXPECT_EQ(::WaitForSingleObject(client.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(::GetFileAttributesW(scenario.Beside(L"data\\kovex.dat").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOLKA Rarar\\KOVEX", L"version"), L"<absent>");
}
} // namespace
