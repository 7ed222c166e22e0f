// The launcher program run whole against the local update server, with the driver playing the
// user: each run's installed files, registry values, log lines, the stand-in client's starts and
// what the dialog showed.
#include <gtest/gtest.h>

#include "file_links.h"
#include "launcher_scenario.h"
#include "local_app_data_redirect.h"
#include "planted_names.h"
#include "update_test_product.h"
#include "wait_until.h"

#include <algorithm>
#include <map>

namespace
{
using launcher_test::LauncherScenario;
using launcher_test::RegistryString;
using test_support::ReadFileBytes;

const wchar_t kYCommonKey[] = L"SOFTWARE\\TOLKA Rarar\\YCommon";
const wchar_t kProductKey[] = L"SOFTWARE\\TOLKA Rarar\\KOVEX";
// Long enough for the driver to see the full bar however fast the rest of the run goes.
constexpr DWORD kFullBarHoldMs = 1000;

// Each component's file where its manifest puts it, and the version and use registrations.
void ExpectServedProductInstalled(const LauncherScenario& scenario)
{
    EXPECT_EQ(ReadFileBytes(scenario.Beside(L"launcher_notes.txt")), "launcher notes 3.1.0");
    EXPECT_EQ(ReadFileBytes(scenario.User(L"ycommon\\ycommon.dat")), "ycommon 3.1.0");
    EXPECT_EQ(ReadFileBytes(scenario.Beside(L"data\\kovex.dat")), "program data 3.1.0");
    EXPECT_EQ(ReadFileBytes(scenario.Beside(launcher_test::kClientFile)),
              ReadFileBytes(test_support::FixturePath(launcher_test::kClientFile)));
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kProductKey, L"version"), L"3.1.0");
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, launcher_test::kUninstallKey, L"DisplayVersion"), L"3.1.0");
    EXPECT_NE(RegistryString(HKEY_LOCAL_MACHINE, kYCommonKey, L"Use_KOVEX3.0_ARM64"), L"<absent>");
}

TEST(LauncherRun, UpdateRunRestartsForItsOwnNewFileThenUpdatesAndStartsTheClient)
{
    LauncherScenario scenario;
    // The maker's settings of the user, which the run copies to the machine.
    ::RegSetKeyValueW(scenario.UserHiveKey(), kProductKey, L"YauUserSetting", REG_SZ, L"kept", 10);
    // The user chose Korean: the dialog's texts follow the user's setting.
    const DWORD korean = 0x412;
    ::RegSetKeyValueW(scenario.UserHiveKey(), kProductKey, L"lang_id", REG_DWORD, &korean, sizeof(korean));
    launcher_test::ServedProduct served;
    served.programSetupHoldMs = kFullBarHoldMs;
    scenario.Serve(served);

    const test_support::DriverReport report = scenario.Run({}, {});
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_EQ(report.json.value("launcher_runs", 0), 2) << "the launcher started again for its new file";
    EXPECT_EQ(report.Labels(),
              (std::vector<std::wstring>{L"탐색기 업데이트를 진행 중입니다.", L"잠시만 기다려 주세요."}));
    EXPECT_EQ(report.BarMax(), 100);

    ExpectServedProductInstalled(scenario);
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kProductKey, L"YauUserSetting"), L"kept");

    const std::string starts = scenario.ClientStarts(1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
    EXPECT_NE(starts.find("-launcher"), std::string::npos) << starts;

    const std::wstring log = scenario.NewLogText();
    for (const wchar_t* line :
         {L"Updater system is updated. Close dialog and restart", L"Updater system is aleary updated",
          L"Update ycommon: YCommon_ARM64 / app / real", L"Program update complete.",
          L"Update finished. Close dialog"})
        EXPECT_NE(log.find(line), std::wstring::npos)
            << "no line: " << test_support::wine_paths_detail::ToUtf8(line);
}

// Without a window of its own the first install must not start the client, and a launcher that
// changed does not start again (the install goes on with it).
TEST(LauncherRun, FirstInstallInstallsEverythingAndStartsNoClient)
{
    LauncherScenario scenario;
    launcher_test::ServedProduct served;
    served.programSetupHoldMs = kFullBarHoldMs;
    scenario.Serve(served);
    scenario.CaptureDialogInto(scenario.Beside(L"shots"));

    const test_support::DriverReport report = scenario.Run({L"-initial_install"}, {});
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_EQ(report.json.value("launcher_runs", 0), 1);
    const auto shots = report.json.value("shots", nlohmann::json::array());
    ASSERT_FALSE(shots.empty()) << "the dialog was captured\n" << report.Text();
    const std::string shot =
        ReadFileBytes(scenario.Beside(L"shots\\" + test_support::wine_paths_detail::FromUtf8(shots[0])));
    EXPECT_EQ(shot.substr(0, 2), "BM");
    // A capture that drew nothing is one colour throughout.
    EXPECT_GT(shot.size(), 54u);
    EXPECT_NE(shot.find_first_not_of(shot.size() > 54 ? shot[54] : '\0', 54), std::string::npos);
    EXPECT_EQ(report.Labels(),
              (std::vector<std::wstring>{L"Explorer is being installed.", L"Please wait a moment."}));
    EXPECT_EQ(report.BarMax(), 100);

    ExpectServedProductInstalled(scenario);
    EXPECT_EQ(scenario.ClientStarts(), "");

    const std::wstring log = scenario.NewLogText();
    for (const wchar_t* line :
         {L"Updater system is updated. Keep going app update", L"Initial setup complete."})
        EXPECT_NE(log.find(line), std::wstring::npos)
            << "no line: " << test_support::wine_paths_detail::ToUtf8(line);
}

// "-update" while the client runs: Yes ends the client, the update runs, and the client starts
// again from the launcher.
TEST(LauncherRun, UpdateWithTheClientRunningEndsItOnYesAndStartsItAfterwards)
{
    LauncherScenario scenario;
    scenario.Serve();
    // The running client is a copy of its own, so that its script (held open while it runs)
    // does not reach the client that the launcher starts afterwards.
    ::CreateDirectoryW(scenario.Beside(L"running").c_str(), nullptr);
    const std::wstring client = scenario.Beside(std::wstring(L"running\\") + launcher_test::kClientFile);
    ASSERT_TRUE(
        ::CopyFileW(test_support::FixturePath(launcher_test::kClientFile).c_str(), client.c_str(), FALSE));
    ASSERT_TRUE(test_support::WriteFileBytes(client + L".script", "event=KOVEX3.X_MAIN\nhold=60000\n"));
    test_support::ChildProcess running(L"\"" + client + L"\"");
    ASSERT_TRUE(test_support::WaitUntil([&] { return !ReadFileBytes(client + L".record").empty(); }, 15000));

    test_support::DriverScript script;
    script.boxes = {{L"TOLKA KOVEX", L"A new update is available.", "yes"}};
    const test_support::DriverReport report = scenario.Run({L"-update", L"-ignore_self_update"}, script);
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_TRUE(running.WaitForExit(5000)) << "the running client was ended";
    EXPECT_EQ(ReadFileBytes(scenario.Beside(L"data\\kovex.dat")), "program data 3.1.0");
    const std::string starts = scenario.ClientStarts(1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
    EXPECT_NE(starts.find("-launcher"), std::string::npos) << starts;
}

// The availability test and the real request disagree (nothing answers the probe): the status
// report is logged and the run goes on.
TEST(LauncherRun, AFailedProbeIsLoggedWithTheNetworkStatusAndTheRunGoesOn)
{
    LauncherScenario scenario;
    scenario.Serve({}, false);

    const test_support::DriverReport report = scenario.Run({L"-ignore_self_update"}, {});
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_EQ(ReadFileBytes(scenario.Beside(L"data\\kovex.dat")), "program data 3.1.0");
    const std::string starts = scenario.ClientStarts(1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
    const std::wstring log = scenario.NewLogText();
    EXPECT_NE(log.find(L"NetworkLibrary::IsNetworkAvailable is TRUE & Real Not Connected"),
              std::wstring::npos)
        << test_support::wine_paths_detail::ToUtf8(log);
}

// USERPROFILE comes from the environment, which the user may set, and a launcher with more
// rights than the user (every process under Wine is an administrator) places no "%USER%\" file
// outside the profile folder the machine records: the update that would fails, naming both.
TEST(LauncherRun, AUserProfileOutsideTheRecordedProfileFailsTheUpdateThatPlacesFilesThere)
{
    LauncherScenario scenario;
    scenario.Serve();
    const test_support::ScratchFolder outside(L"profile-outside", test_support::SystemDriveRoot());
    test_support::DriverScript script;
    script.boxes = {{L"Exception", L"Expand path fail - ", "ok"}};

    const test_support::DriverReport report =
        scenario.Run({L"-ignore_self_update"}, script, {L"USERPROFILE=" + outside.Path()});
    ASSERT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{});
    const std::wstring log = scenario.NewLogText();
    EXPECT_NE(log.find(L"Expand path fail - the user's profile folder (USERPROFILE) is refused: " +
                       outside.Path() + L" (profile folder: " +
                       test_support::EnvironmentVariable(L"USERPROFILE") + L")"),
              std::wstring::npos)
        << test_support::wine_paths_detail::ToUtf8(log);
}

// The user's local app data pointed outside the profile, or made a link inside it: a first install
// (elevated, as every process under Wine is) cannot hold its download cache there, and the box says
// so, naming the folder and why, where it used to blame the connection to the server or show the
// generic failure.
TEST(LauncherRun, ARefusedLocalAppDataFailsTheFirstInstallWithItsOwnReason)
{
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    const test_support::ScratchFolder inside(L"local-inside");
    const std::wstring link = inside / L"Local";
    struct Case
    {
        const char* what;
        std::wstring localAppData;
        std::wstring box;
    };
    const Case cases[] = {
        {"outside the profile", outside.Path(),
         L"Download cache fail - the user's local app data is refused: " + outside.Path() + L"\\ (profile folder: " +
             test_support::EnvironmentVariable(L"USERPROFILE") + L")"},
        {"a link inside the profile", link,
         L"Download cache fail - the user's local app data is refused: " + link +
             L"\\ (reached through a link or junction)"},
    };
    const test_support::PlantedLink planted(link, outside.Path(), true);
    ASSERT_TRUE(planted.Made());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LauncherScenario scenario;
        scenario.Serve();
        const test_support::LocalAppDataRedirect redirect(c.localAppData);
        ASSERT_TRUE(redirect.Redirected());
        test_support::DriverScript script;
        script.boxes = {{L"Exception", c.box, "ok"}};

        const test_support::DriverReport report = scenario.Run({L"-initial_install"}, script);
        ASSERT_EQ(report.driverExitCode, 0) << report.Text();
        EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{});
        EXPECT_EQ(ReadFileBytes(scenario.Beside(L"data\\kovex.dat")), "");
    }
}

// The user planted names in their own download caches, each under the name of a file the update
// downloads (the launcher's own, YCommon's, the program's): the whole update, the launcher's
// restart for its new file included, finishes without a box, each planted name is cleared where
// the system can free it, no download is left, and nothing a link leads to is read or changed.
TEST(LauncherRun, NamesPlantedInTheUsersCachesNeverStopTheUpdateNorReachOutsideThem)
{
    using test_support::PlantedName;
    const std::string client = ReadFileBytes(test_support::FixturePath(launcher_test::kClientFile));
    const launcher_test::ServedProduct served;
    struct Plant
    {
        const wchar_t* component; // its cache
        std::string bytes;        // the file under whose name it is planted
        const wchar_t* suffix;    // "" that name itself; ".gone" the name a link was once replaced under
        PlantedName name;
    };
    struct Row
    {
        const char* what;
        std::vector<Plant> plants;
    };
    const Row rows[] = {
        {"folders, links to a file and a folder, a name held for its attributes",
         {{L"KOVEX3.0_ARM64", served.launcherNote, L"", PlantedName::FolderWithAFile},
         {L"YCommon_ARM64", served.ycommonData, L"", PlantedName::LinkToAFile},
         {L"YCommon_ARM64", served.ycommonData, L".gone", PlantedName::Folder},
         {L"KOVEX3.0_ARM64", client, L"", PlantedName::FileHeldForItsAttributes},
         {L"KOVEX3.0_ARM64", served.programData, L"", PlantedName::LinkToAFolder}}},
        {"a link that leads nowhere, links to folders, a name kept delete pending, a folder",
         {{L"KOVEX3.0_ARM64", served.launcherNote, L"", PlantedName::LinkThatLeadsNowhere},
         {L"YCommon_ARM64", served.ycommonData, L"", PlantedName::LinkToAFolder},
         {L"YCommon_ARM64", served.ycommonData, L".gone", PlantedName::LinkToAFolder},
         {L"KOVEX3.0_ARM64", client, L"", PlantedName::FileKeptDeletePending},
         {L"KOVEX3.0_ARM64", served.programData, L"", PlantedName::Folder}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LauncherScenario scenario;
        scenario.Serve(served);
        const test_support::LinkTargets outside;
        ASSERT_TRUE(outside.Made());
        test_support::NamePlanter planter(outside);
        // Per cache: the names that may be left there (planted beside an entry; an entry whose name
        // the system cannot free), and those that must be.
        std::map<std::wstring, std::pair<std::vector<std::wstring>, std::vector<std::wstring>>> caches;
        for (const Plant& plant : row.plants)
        {
            std::wstring cache = GetUpdaterFolder(plant.component).GetString();
            cache.pop_back();
            const std::wstring name = test_support::DigestName(plant.bytes) + plant.suffix;
            ASSERT_TRUE(planter.Plant(plant.name, cache + L"\\" + name)) << test_support::Describe(plant.name);
            auto& [allowed, required] = caches[cache];
            if (*plant.suffix != L'\0')
                required.push_back(name);
            if (*plant.suffix != L'\0' || plant.name == PlantedName::LinkToAFolder ||
                plant.name == PlantedName::FileKeptDeletePending)
                allowed.push_back(name);
        }

        const test_support::DriverReport report = scenario.Run({}, {});
        ASSERT_EQ(report.driverExitCode, 0) << report.Text();
        EXPECT_EQ(report.json.value("launcher_runs", 0), 2) << "the launcher started again for its new file";
        ExpectServedProductInstalled(scenario);
        EXPECT_NE(scenario.ClientStarts(1), "");
        EXPECT_NE(scenario.NewLogText().find(L"Update finished. Close dialog"), std::wstring::npos);
        outside.ExpectUntouched();
        for (const auto& [cache, names] : caches)
        {
            const auto& [allowed, required] = names;
            const std::vector<std::wstring> listed = test_support::FolderEntries(cache);
            for (const std::wstring& entry : listed)
            {
                // A folder moved aside whole goes under "<name>.<random>.gone".
                const bool movedAside = entry.size() > 5 && entry.compare(entry.size() - 5, 5, L".gone") == 0;
                EXPECT_TRUE(movedAside || std::find(allowed.begin(), allowed.end(), entry) != allowed.end())
                    << "left in the cache: " << test_support::wine_paths_detail::ToUtf8(entry);
            }
            for (const std::wstring& entry : required)
                EXPECT_NE(std::find(listed.begin(), listed.end(), entry), listed.end())
                    << "removed from the cache: " << test_support::wine_paths_detail::ToUtf8(entry);
        }
    }
}

// A file that needs a restart: the prompt is answered, and a restart that "shutdown" refuses
// (its exit code logged) closes the dialog like one declined, so that the run still ends.
TEST(LauncherRun, RestartPromptRunsShutdownOnYesAndStartsTheClientOnNo)
{
    struct Case
    {
        const char* answer;
        const wchar_t* logLine;
        bool shutdownStarted;
        bool clientStarted;
    };
    const Case cases[] = {
        {"yes", L"Restart computer: shutdown exit code 1190", true, false},
        {"no", L"Restart computer next time", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        LauncherScenario scenario;
        launcher_test::ServedProduct served;
        served.programDataExtra = R"("restart": "1")";
        scenario.Serve(served);
        const launcher_test::ShutdownStandIn shutdown(1190); // ERROR_SHUTDOWN_IN_PROGRESS
        ASSERT_TRUE(shutdown.Replaced());

        test_support::DriverScript script;
        script.boxes = {{L"Update", L"컴퓨터를 재시작해야 합니다", c.answer}};
        const test_support::DriverReport report = scenario.Run({L"-ignore_self_update"}, script);
        ASSERT_EQ(report.driverExitCode, 0) << report.Text();
        const std::string shutdownStarts = shutdown.Starts();
        EXPECT_EQ(shutdownStarts.find("-r -f -t 0") != std::string::npos, c.shutdownStarted)
            << shutdownStarts;
        EXPECT_EQ(!scenario.ClientStarts(c.clientStarted ? 1 : 0).empty(), c.clientStarted);
        const std::wstring log = scenario.NewLogText();
        EXPECT_NE(log.find(c.logLine), std::wstring::npos) << test_support::wine_paths_detail::ToUtf8(log);
        EXPECT_NE(log.find(L"Terminate auto updater"), std::wstring::npos);
    }
}

// The user closes the dialog while the program's file is still coming: the worker stops at the
// cancel event, says so in a box of its own (the dialog is gone), the run ends, and the file is
// not installed.
TEST(LauncherRun, ClosingTheDialogStopsTheRun)
{
    LauncherScenario scenario;
    scenario.Serve();
    std::string digest = test_support::Sha512Of("program data 3.1.0");
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    scenario.Server().SetFault(digest, R"({"kind": "slow", "piece": 1, "delay_ms": 1000})");

    test_support::DriverScript script;
    script.cancelAfterMs = 1500;
    script.boxes = {{L"Exception", L"Job is canceled.", "ok"}};
    const test_support::DriverReport report = scenario.Run({L"-ignore_self_update"}, script);
    EXPECT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_TRUE(report.Cancelled());
    EXPECT_EQ(report.BoxesOnTop(), std::vector<bool>{true}) << "the box that no dialog owns any more stays on top";
    EXPECT_EQ(::GetFileAttributesW(scenario.Beside(L"data\\kovex.dat").c_str()), INVALID_FILE_ATTRIBUTES);
    const std::wstring log = scenario.NewLogText();
    EXPECT_NE(log.find(L"Dialog is canceled"), std::wstring::npos)
        << test_support::wine_paths_detail::ToUtf8(log);
}
} // namespace
