// The launcher program's start-up repair of what a killed run left, run whole: the journal of the
// killed run beside the launcher, written as the engine writes it.
#include <gtest/gtest.h>

#include "InstallFileNames.h"
#include "InstallGuard.h"
#include "InstallJournal.h"

#include "attribute_holder.h"
#include "file_links.h"
#include "launcher_scenario.h"
#include "path_checks.h"
#include "pending_renames.h"
#include "update_test_product.h"
#include "wait_until.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace
{
using launcher_test::LauncherScenario;
using test_support::ReadFileBytes;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The journal of a run killed while it put `destination`'s new bytes in place: its old bytes kept
// beside it, the complete new ones beside it too, nothing after the placement in its step.
void JournalOfAKilledPlacement(const std::wstring& journalPath, const std::wstring& destination,
                               const std::string& oldBytes, const std::string& newBytes)
{
    ASSERT_TRUE(test_support::WriteFileBytes(destination + kBackupSuffix, oldBytes));
    ASSERT_TRUE(test_support::WriteFileBytes(destination + kNewFileSuffix, newBytes));
    CInstallJournal journal(journalPath.c_str());
    JournalEntry entry;
    entry.destination = destination.c_str();
    entry.backup = (destination + kBackupSuffix).c_str();
    entry.temporary = (destination + kNewFileSuffix).c_str();
    entry.hash = Wide(test_support::Sha512Of(newBytes));
    entry.completesOnPlacement = true;
    journal.AddEntry(entry);
    journal.MarkBackupReady(entry.destination, Wide(test_support::Sha512Of(oldBytes)));
}

// The record the stand-in launcher wrote beside itself when it started ("launch-<pid>.txt"), once
// there is one; empty after a bounded wait otherwise.
std::wstring StandInRecord(const LauncherScenario& scenario)
{
    std::wstring record;
    test_support::WaitUntil(
        [&] {
            WIN32_FIND_DATAW found{};
            const HANDLE find = ::FindFirstFileW(scenario.Beside(L"launch-*.txt").c_str(), &found);
            if (find == INVALID_HANDLE_VALUE)
                return false;
            ::FindClose(find);
            const std::string bytes = ReadFileBytes(scenario.Beside(found.cFileName));
            record.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
            return true;
        },
        10000);
    return record;
}

// A start that finds a killed self-update's complete new launcher rolls it forward, and then the
// job runs in the launcher that is installed, not in the old process: the run starts it again
// (with this run's options) and ends.
TEST(LauncherRecovery, ARepairThatChangesTheLaunchersOwnFileHandsTheRunToTheInstalledOne)
{
    LauncherScenario scenario;
    scenario.Serve();
    const test_support::PendingRenamesGuard pending;
    const std::wstring launcher = scenario.Launcher();
    const std::string oldLauncher = ReadFileBytes(launcher);
    // The new launcher: a stand-in that records its start and ends.
    const std::string newLauncher = ReadFileBytes(test_support::FixturePath(L"launcher_stand_in.exe"));
    JournalOfAKilledPlacement(scenario.Beside(kInstallJournalName), launcher, oldLauncher, newLauncher);
    const test_support::DailyLogTail log;

    const test_support::DriverReport report = scenario.Run({L"-ignore_self_update"}, {});
    EXPECT_EQ(report.driverExitCode, 0) << report.Text();

    const std::wstring record = StandInRecord(scenario);
    EXPECT_EQ(record.rfind(L"instance-free\n", 0), 0u)
        << "the installed launcher did not start, or found the single-instance event still held: "
        << test_support::wine_paths_detail::ToUtf8(record);
    EXPECT_NE(record.find(L"-ignore_self_update"), std::wstring::npos) << "it runs this run's job";
    EXPECT_EQ(ReadFileBytes(launcher), newLauncher);
    for (const wchar_t* left : {kNewFileSuffix, kBackupSuffix})
        EXPECT_FALSE(test_support::Exists(launcher + left)) << test_support::wine_paths_detail::ToUtf8(left);
    EXPECT_FALSE(test_support::Exists(scenario.Beside(kInstallJournalName)));
    EXPECT_TRUE(log.Contains("Updater is changed by the recovery. Restart")) << log.Text();
    EXPECT_FALSE(log.Contains("Update ycommon")) << "the old launcher went on with the job";
    EXPECT_EQ(scenario.ClientStarts(), "");
    // Where the repair itself had to move the running launcher aside (always under Wine), the new
    // one was first queued for the next start, so that a kill between the two renames would still
    // leave a launcher after a restart.
    const std::vector<std::wstring> strings = pending.Strings();
    bool queued = false;
    for (std::size_t i = 0; i + 1 < strings.size(); ++i)
        queued = queued || (::lstrcmpiW(strings[i].c_str(), (L"\\??\\" + launcher + kNewFileSuffix).c_str()) == 0 &&
                            ::lstrcmpiW(strings[i + 1].c_str(), (L"\\??\\" + launcher).c_str()) == 0);
    EXPECT_TRUE(queued) << "no rename of the new launcher without replacing is pending";
}

// The single-instance event is per session: a launcher that another session's launcher finds
// installing (here the test, holding the machine's install guard) repairs nothing until that
// install has ended.
TEST(LauncherRecovery, StartUpRepairWaitsWhileAnotherLaunchersInstallRuns)
{
    LauncherScenario scenario;
    scenario.Serve();
    const std::wstring journal = scenario.Beside(kInstallJournalName);
    const std::wstring killed = scenario.Beside(L"killed.bin");
    ASSERT_TRUE(test_support::WriteFileBytes(killed, "old"));
    JournalOfAKilledPlacement(journal, killed, "old", "new");

    std::optional<CInstallGuard> otherLauncher(std::in_place, journal.c_str(), 0);
    ASSERT_FALSE(otherLauncher->AnotherLauncherInstalls());
    const test_support::DailyLogTail log;
    test_support::DriverReport report;
    std::thread run([&] { report = scenario.Run({}, {}); });
    EXPECT_TRUE(test_support::WaitUntil([&] { return log.Contains("Another launcher is installing, wait for it"); },
                                        30000))
        << log.Text();
    EXPECT_EQ(ReadFileBytes(killed), "old") << "repaired while another launcher installed";
    EXPECT_TRUE(test_support::Exists(journal));

    otherLauncher.reset();
    run.join();
    EXPECT_EQ(report.driverExitCode, 0) << report.Text();
    EXPECT_TRUE(log.Contains("Another launcher's install has ended")) << log.Text();
    EXPECT_EQ(ReadFileBytes(killed), "new");
    EXPECT_FALSE(test_support::Exists(journal));
    EXPECT_FALSE(test_support::Exists(killed + kNewFileSuffix));
    EXPECT_FALSE(test_support::Exists(killed + kBackupSuffix));
}

// A program of a user who may only list the launcher's folder holds each journal for its
// attributes the moment a list makes it, so that every name the launcher deletes stays taken, as it
// does before Windows 10 1809 (and under Wine). Three starts in a row, each with a new version
// published, each finish the whole update, and the client starts after each.
TEST(LauncherRecovery, AHolderOfEachJournalForItsAttributesStopsNoUpdate)
{
    LauncherScenario scenario;
    const test_support::AttributeHolder holder(scenario.Beside(kInstallJournalName));
    ASSERT_TRUE(holder.Ready());
    const test_support::DailyLogTail log;
    for (int start = 0; start < 3; ++start)
    {
        SCOPED_TRACE(start);
        launcher_test::ServedProduct served;
        served.version = "3.1." + std::to_string(start);
        served.launcherNote = "launcher notes " + served.version;
        served.ycommonData = "ycommon " + served.version;
        served.programData = "program data " + served.version;
        scenario.Serve(served);

        const test_support::DriverReport report = scenario.Run({}, {});
        ASSERT_EQ(report.driverExitCode, 0) << report.Text();

        EXPECT_EQ(ReadFileBytes(scenario.Beside(L"launcher_notes.txt")), served.launcherNote);
        EXPECT_EQ(ReadFileBytes(scenario.User(L"ycommon\\ycommon.dat")), served.ycommonData);
        EXPECT_EQ(ReadFileBytes(scenario.Beside(L"data\\kovex.dat")), served.programData);
        const std::string starts = scenario.ClientStarts(static_cast<size_t>(start) + 1);
        EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), start + 1) << starts;
        EXPECT_FALSE(test_support::EntryListed(scenario.Beside(kInstallJournalName)));
    }
    EXPECT_FALSE(log.Contains("Write install journal fail")) << log.Text();
    EXPECT_FALSE(log.Contains("name cannot be freed")) << log.Text();
}

} // namespace

