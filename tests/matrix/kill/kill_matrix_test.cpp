// The kill matrix: the real launcher killed by process id at named points of an update, once or
// several times in a row, and then run again without a fault. That run must finish what the
// killed ones began or undo it: every component wholly new, the product's service running its new
// program, the client started, and no backup, temporary or aside file left beyond what a pending
// restart deletes; what one kill leaves, the next run must clear, so that kills in a row leave
// nothing that grows. tests/matrix/README.md holds the table.
#include "matrix_kill.h"
#include "matrix_machine_state.h"
#include "matrix_product.h"
#include "matrix_run.h"
#include "matrix_service.h"

#include "InstallFileNames.h"

#include "child_process.h"
#include "daily_log.h"
#include "launcher_driver.h"
#include "scratch_folder.h"
#include "update_server.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using matrix::Component;
using matrix::State;

// YCommon's service and COM server; the service's name is its program's stem.
constexpr wchar_t kServiceName[] = L"YauKillSvc";
constexpr char kServiceProgram[] = "ycommon\\YauKillSvc.exe";
constexpr char kComServer[] = "ycommon\\YauKillCom.dll";
// What holds the launcher at a point while the kill comes (within a few milliseconds): a
// manifest's command, the service's stop, the COM server's registration (shorter than the
// launcher's wait for regsvr32).
constexpr DWORD kPauseMs = 5000;
constexpr DWORD kServiceStopMs = 3000;
// Longer than the next run takes to reach the service: that run finds it still stopping.
constexpr DWORD kLongServiceStopMs = 12000;
constexpr DWORD kComHoldMs = 2000;
// A run that never reaches its point is ended here; a run after the kills must end by itself.
constexpr DWORD kKilledRunBoundMs = 40000;
constexpr DWORD kCleanRunBoundMs = 40000;
// Runs tried for one kill inside the aside window.
constexpr int kAsideWindowTries = 8;

// Where the launcher is when it is killed.
enum class Point
{
    ProgramManifest, // it has asked for the program's manifest (which stalls)
    DataDownload,    // data.bin's download is under way (stalled after 1000 bytes)
    PauseStarted,    // a command of a manifest holds it ("{pause}" in the faults)
    ServiceStopping, // it waits for the service to stop
    ComRegistering,  // regsvr32 runs the COM server's registration
    // Between the two renames of its own update, where nothing has the launcher's name: its
    // running file renamed aside, the new one not yet in (Wine refuses the one-step replacement
    // of a running program). Hit now and then only: a run that missed it is undone and tried
    // again, a bounded number of times.
    AsideWindow,
};

// What happens after the kill before the next run.
enum class Then
{
    Nothing,
    // The machine restarts: the delayed renames pending are carried out. Then the launcher is
    // started by its own name, as the next log-on would.
    MachineRestarts,
    // The launcher's own next step, done by the test as the launcher does it, for a state that no
    // kill from outside can hit: the service stopped and its new program renamed into place from
    // the download cache; the service not started yet.
    ServiceProgramMovedIn,
};

using matrix::Fault;

struct Kill
{
    const char* what;
    std::vector<Fault> faults;
    Point point;
    Then then = Then::Nothing;
    DWORD serviceStopMs = kServiceStopMs;
};

struct Row
{
    const char* name;
    std::vector<Kill> kills;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Kill kDuringManifest{"during the program's manifest",
                           {{"program", R"({"kind": "stall", "bytes": 10})"}},
                           Point::ProgramManifest};
const Kill kDuringDownload{"during data.bin's download",
                           {{"program\\data.bin", R"({"kind": "stall", "bytes": 1000})"}},
                           Point::DataDownload};
const Kill kInSelfUpdateAsideWindow{
    "inside the self-update's aside window", {}, Point::AsideWindow, Then::MachineRestarts};
// Every program entry runs the pause after its file is in place: the first one holds.
const Kill kBetweenProgramFiles{
    "between two program files",
    {{"program",
      R"({"kind": "edit", "find": "</path>", "replace": "</path><post_cmd>\"{pause}\"</post_cmd>", "count": -1})"}},
    Point::PauseStarted};
const Kill kDuringServiceStop{
    "while the service stops", {}, Point::ServiceStopping, Then::Nothing, kLongServiceStopMs};
const Kill kServiceFileMovedNotStarted{"after the service's file moved, before its start",
                                       {},
                                       Point::ServiceStopping,
                                       Then::ServiceProgramMovedIn};
const Kill kDuringComRegistration{"during the COM registration", {}, Point::ComRegistering};
// The program's post-setup command runs after its files and registry values, just before the
// version is written.
const Kill kBeforeVersionWrite{
    "before the version write",
    {{"program",
      R"({"kind": "edit", "find": "<post_setup_command>", "replace": "<post_setup_command><command><command_string>\"{pause}\"</command_string><condition>None</condition></command>"})"}},
    Point::PauseStarted};

const Row kRows[] = {
    {"kill_during_manifest", {kDuringManifest}},
    {"kill_during_download", {kDuringDownload}},
    {"kill_in_self_update_aside_window", {kInSelfUpdateAsideWindow}},
    {"kill_between_program_files", {kBetweenProgramFiles}},
    {"kill_during_service_stop", {kDuringServiceStop}},
    {"kill_after_service_file_moved_before_start", {kServiceFileMovedNotStarted}},
    {"kill_during_com_registration", {kDuringComRegistration}},
    {"kill_before_version_write", {kBeforeVersionWrite}},
    {"three_kills_in_a_row", {kDuringComRegistration, kBetweenProgramFiles, kBeforeVersionWrite}},
};

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The sample product of the fault matrix with the launcher itself, a service and a COM server
// added; their new builds are the same programs with bytes appended, so that they still run.
std::vector<matrix::SampleFile> KillSampleFiles()
{
    const std::string launcher = test_support::ReadFileBytes(test_support::FixturePath(L"AutoUpdater.exe"));
    const std::string service = test_support::ReadFileBytes(test_support::FixturePath(L"test_service.exe"));
    const std::string com = test_support::ReadFileBytes(test_support::FixturePath(L"com_server_ok.dll"));
    std::vector<matrix::SampleFile> files = matrix::SampleFiles();
    files.push_back({Component::Updater,
                     "AutoUpdater.exe",
                     launcher,
                     launcher + "new build",
                     {},
                     matrix::Root::Launcher});
    files.push_back(
        {Component::YCommon, kServiceProgram, service, service + "new build", R"("type": "Service")"});
    files.push_back({Component::YCommon, kComServer, com, com + "new build", R"("type": "COM")"});
    return files;
}

const matrix::SampleFile& FileOf(const std::vector<matrix::SampleFile>& files, const std::string& relative)
{
    for (const matrix::SampleFile& file : files)
        if (file.relative == relative)
            return file;
    throw std::runtime_error("no sample file " + relative);
}

// The download cache entry of a sample file's new version.
std::wstring CacheEntryOf(const matrix::SampleFile& file)
{
    const wchar_t* code = file.component == Component::YCommon ? L"YCommon_ARM64" : L"KOVEX3.0_ARM64";
    return static_cast<const wchar_t*>(GetUpdaterFolder(code)) +
           Wide(test_support::Sha512Of(file.newContent));
}

// Every file under `folder`, its subfolders included.
void ListFiles(const std::wstring& folder, std::vector<std::wstring>& files)
{
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do
    {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ListFiles(folder + L"\\" + name, files);
        else
            files.push_back(folder + L"\\" + name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
}

// A last-write time no file of a run has: a left-over file that still carries it after a later
// run was left by an earlier kill, and nothing cleared it.
constexpr FILETIME kEarlierKillMark{0xACA68000, 0x01BE3519}; // 1999-01-01

bool MarkAsLeftByEarlierKill(const std::wstring& path)
{
    const test_support::UniqueHandle file(::CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.get() != INVALID_HANDLE_VALUE &&
           ::SetFileTime(file.get(), nullptr, nullptr, &kEarlierKillMark);
}

bool LeftByEarlierKill(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
           ::CompareFileTime(&data.ftLastWriteTime, &kEarlierKillMark) == 0;
}

std::string Names(const std::vector<std::wstring>& paths)
{
    std::string text;
    for (const std::wstring& path : paths)
        text += "\n  " + test_support::Narrow(path);
    return text.empty() ? " none" : text;
}

class KillMatrix : public testing::TestWithParam<Row>
{
public:
    static void SetUpTestSuite()
    {
        s_files = std::make_unique<std::vector<matrix::SampleFile>>(KillSampleFiles());
        s_product = std::make_unique<test_support::UpdateServerProduct>();
        matrix::Publish(*s_product, *s_files);
        test_support::HttpsPeerOptions options;
        options.lifetimeSeconds = 600;
        s_server = std::make_unique<test_support::UpdateServer>(*s_product, options);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_product.reset();
        s_files.reset();
    }

protected:
    KillMatrix()
        : m_launcherFolder(s_server->Port(), kPauseMs), m_profile(L"kill-user"),
          m_driverFolder(L"kill-driver"), m_folders{m_profile.Path(), m_launcherFolder.Path()}
    {
        for (const matrix::SampleFile& file : *s_files)
            m_digests.push_back(test_support::Sha512Of(file.newContent));
        matrix::RemoveCachedFiles(m_digests);
    }
    ~KillMatrix() override
    {
        s_server->ClearFaults();
        matrix::RemoveCachedFiles(m_digests);
    }

    std::wstring Installed(const std::string& relative) const
    {
        return m_folders.PathOf(FileOf(*s_files, relative));
    }

    matrix::KillPoint PointOf(Point point, const matrix::InstalledService& service) const
    {
        switch (point)
        {
        case Point::ProgramManifest:
            return matrix::LogGains("Download program start");
        case Point::DataDownload:
            return matrix::FileGains(CacheEntryOf(FileOf(*s_files, "program\\data.bin")), "");
        case Point::PauseStarted:
            return matrix::FileGains(m_launcherFolder.Pause() + L".record", "");
        case Point::ServiceStopping:
            return [&service] { return service.State() == SERVICE_STOP_PENDING; };
        case Point::ComRegistering:
            return matrix::FileGains(Installed(kComServer) + L".calls", "register");
        case Point::AsideWindow:
            break; // watched from the host (KillInAsideWindow)
        }
        return [] { return false; };
    }

    test_support::DriverReport Run(DWORD boundMs) const
    {
        test_support::DriverRun run;
        run.program = m_launcherFolder.Launcher();
        run.environment = {L"USERPROFILE=" + m_profile.Path()};
        run.timeoutMs = boundMs;
        return test_support::RunWithDriver(run, {}, m_driverFolder.Path());
    }

    // Runs the launcher with the kill's faults and kills it at its point; then does what the
    // kill's `then` says. False when the point was never reached.
    bool RunKilled(const Kill& kill, const matrix::InstalledService& service, const std::string& runName,
                   const matrix::MachineRegistryScope& registry)
    {
        s_server->ClearFaults();
        for (const Fault& fault : kill.faults)
            s_server->SetFault(matrix::FaultName(*s_files, fault.target),
                               m_launcherFolder.WithPause(fault.json));
        const std::wstring stopDelay = Installed(kServiceProgram) + L".stopdelay";
        const std::wstring comHold = Installed(kComServer) + L".hold";
        test_support::WriteFileBytes(stopDelay, std::to_string(kill.serviceStopMs));
        test_support::WriteFileBytes(comHold, std::to_string(kComHoldMs));
        const bool killed = kill.point == Point::AsideWindow ? KillInAsideWindow(runName)
                                                             : KillAtPoint(kill, service, runName);
        ::DeleteFileW(stopDelay.c_str());
        ::DeleteFileW(comHold.c_str());
        if (!killed)
            return false;

        switch (kill.then)
        {
        case Then::Nothing:
            break;
        case Then::MachineRestarts:
            EXPECT_TRUE(matrix::RestartMachine(registry)) << "wineboot -r did not run or end";
            break;
        case Then::ServiceProgramMovedIn: {
            // The launcher moves the service's program only once the service has stopped. (After a
            // kill during the stop alone, the next run meets the service still stopping.)
            EXPECT_TRUE(test_support::WaitUntil([&] { return service.State() == SERVICE_STOPPED; },
                                                kill.serviceStopMs + 10000))
                << "the service did not stop";
            const std::wstring cached = CacheEntryOf(FileOf(*s_files, kServiceProgram));
            EXPECT_TRUE(::MoveFileExW(cached.c_str(), Installed(kServiceProgram).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                << "the service's new program was not in the download cache";
            break;
        }
        }
        return true;
    }

    bool KillAtPoint(const Kill& kill, const matrix::InstalledService& service, const std::string& runName)
    {
        const test_support::DailyLogTail log;
        matrix::LauncherKiller killer(m_launcherFolder.Launcher(), PointOf(kill.point, service));
        const test_support::DriverReport report = Run(kKilledRunBoundMs);
        const bool killed = killer.Finish();
        const std::string kept = matrix::KeepLog(L"kill-matrix", runName, log.Text());
        EXPECT_TRUE(killed) << "the launcher never reached the point of the kill; its log: " << kept << "\n"
                            << report.Text() << "\n"
                            << killer.Report();
        return killed;
    }

    // Kills the launcher between the two renames of its own update. A try that got past the
    // window is undone (the old launcher back, nothing of the try left, the delayed renames as
    // before) and the run tried again.
    bool KillInAsideWindow(const std::string& runName)
    {
        const std::wstring launcher = m_launcherFolder.Launcher();
        std::string tries;
        for (int attempt = 1; attempt <= kAsideWindowTries; ++attempt)
        {
            const std::vector<std::pair<std::wstring, std::wstring>> pending = matrix::PendingRenames();
            const test_support::DailyLogTail log;
            const matrix::AsideWindowKiller killer(launcher);
            Run(kKilledRunBoundMs);
            const std::string result = killer.Result();
            tries += "\n  try " + std::to_string(attempt) + ": " + result + " (log: " +
                     matrix::KeepLog(L"kill-matrix", runName + "-try" + std::to_string(attempt), log.Text()) + ")";
            std::cout << "[ aside window ] try " << attempt << ": " << result << std::flush;
            if (result.rfind("landed", 0) == 0)
            {
                EXPECT_EQ(::GetFileAttributesW(launcher.c_str()), INVALID_FILE_ATTRIBUTES) << tries;
                EXPECT_EQ(test_support::ReadFileBytes(launcher + kNewFileSuffix),
                          FileOf(*s_files, "AutoUpdater.exe").newContent)
                    << "the new launcher is not complete beside its name";
                return true;
            }
            if (result.rfind("missed", 0) != 0)
                break;
            matrix::SetPendingRenames(pending);
            for (const std::wstring& file : Leftovers())
                ::DeleteFileW(file.c_str());
            test_support::WriteFileBytes(launcher, FileOf(*s_files, "AutoUpdater.exe").oldContent);
            matrix::RemoveCachedFiles(m_digests);
        }
        ADD_FAILURE() << "no kill landed inside the aside window:" << tries;
        return false;
    }

    // Files under the launcher's folder and "%USER%" that neither the product nor the test put
    // there, less those that a pending restart deletes. The install guard stays once made.
    std::vector<std::wstring> Leftovers() const
    {
        std::set<std::wstring> expected;
        for (const matrix::SampleFile& file : *s_files)
            expected.insert(Lower(m_folders.PathOf(file)));
        const std::wstring client = m_launcherFolder.Client();
        const std::wstring pause = m_launcherFolder.Pause();
        const std::wstring service = Installed(kServiceProgram);
        const std::wstring com = Installed(kComServer);
        for (const std::wstring& own :
             {m_launcherFolder.Config(), client, client + L".record", pause, pause + L".script",
              pause + L".record", service + L".log", com + L".calls",
              m_launcherFolder.Path() + L"\\" + kInstallGuardName})
            expected.insert(Lower(own));
        for (const auto& [source, target] : matrix::PendingRenames())
        {
            if (target.empty() && source.rfind(L"\\??\\", 0) == 0)
                expected.insert(Lower(source.substr(4)));
        }
        std::vector<std::wstring> files;
        ListFiles(m_launcherFolder.Path(), files);
        ListFiles(m_profile.Path(), files);
        std::vector<std::wstring> left;
        for (const std::wstring& file : files)
            if (expected.count(Lower(file)) == 0)
                left.push_back(file);
        return left;
    }

    // The service's program as it last started, by the size it logged ("start <id> <size>").
    std::string ServiceProgramSizeAtLastStart() const
    {
        const std::string log = test_support::ReadFileBytes(Installed(kServiceProgram) + L".log");
        const size_t at = log.rfind("start ");
        if (at == std::string::npos)
            return "(never started)";
        const size_t size = log.find(' ', at + 6);
        return size == std::string::npos ? "" : log.substr(size + 1, log.find('\r', size) - size - 1);
    }

    static std::unique_ptr<std::vector<matrix::SampleFile>> s_files;
    static std::unique_ptr<test_support::UpdateServerProduct> s_product;
    static std::unique_ptr<test_support::UpdateServer> s_server;

    const matrix::LauncherFolder m_launcherFolder;
    const test_support::ScratchFolder m_profile;
    const test_support::ScratchFolder m_driverFolder;
    const matrix::InstallFolders m_folders;
    std::vector<std::string> m_digests;
};

std::unique_ptr<std::vector<matrix::SampleFile>> KillMatrix::s_files;
std::unique_ptr<test_support::UpdateServerProduct> KillMatrix::s_product;
std::unique_ptr<test_support::UpdateServer> KillMatrix::s_server;

TEST_P(KillMatrix, NextRunFinishesTheUpdateAndLeavesNothingBehind)
{
    const Row& row = GetParam();
    matrix::MachineRegistryScope registry;
    ASSERT_TRUE(matrix::RecordOldVersion());
    matrix::InstallOld(*s_files, m_folders);
    const matrix::InstalledService service(kServiceName, Installed(kServiceProgram));

    for (size_t k = 0; k < row.kills.size(); ++k)
    {
        const Kill& kill = row.kills[k];
        SCOPED_TRACE("kill " + std::to_string(k + 1) + ": " + kill.what);
        ASSERT_TRUE(RunKilled(kill, service, row.name + std::string("-kill") + std::to_string(k + 1), registry));
        const std::vector<std::wstring> left = Leftovers();
        std::vector<std::wstring> stale;
        for (const std::wstring& file : left)
        {
            if (LeftByEarlierKill(file))
                stale.push_back(file);
            MarkAsLeftByEarlierKill(file);
        }
        EXPECT_TRUE(stale.empty()) << "left by an earlier kill, and the run after it did not clear them:"
                                   << Names(stale);
        std::cout << "[ kill " << k + 1 << " ] " << kill.what << ", left:" << Names(left) << std::endl;
    }

    s_server->ClearFaults();
    const test_support::DailyLogTail log;
    ASSERT_NE(::GetFileAttributesW(m_launcherFolder.Launcher().c_str()), INVALID_FILE_ATTRIBUTES)
        << "AutoUpdater.exe is gone: nothing can start the next run; what is left:" << Names(Leftovers());
    const test_support::DriverReport report = Run(kCleanRunBoundMs);
    const std::string logText = log.Text();
    SCOPED_TRACE("launcher log of the run after the kills: " +
                 matrix::KeepLog(L"kill-matrix", row.name + std::string("-after"), logText));

    if (report.driverExitCode != 0)
    {
        ADD_FAILURE() << "the run did not end in time, or showed a box:\n"
                      << report.Text() << "\nthe update server's log: "
                      << matrix::KeepLog(
                             L"kill-matrix", row.name + std::string("-server"),
                             test_support::ReadFileBytes(s_server->Peer().Folder() + L"\\log.txt"));
    }
    for (const auto& [component, name] :
         {std::pair{Component::Updater, "the launcher's package"}, std::pair{Component::YCommon, "YCommon"},
          std::pair{Component::Program, "the program"}})
    {
        std::string differences;
        EXPECT_EQ(matrix::ComponentState(*s_files, component, m_folders, differences), State::New)
            << name << " is not wholly new:\n"
            << differences;
    }
    EXPECT_EQ(matrix::MachineString(matrix::ProductKey(), L"version").value_or(L"(none)"),
              Wide(matrix::kNewVersion));
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING)) << "the service is not running";
    EXPECT_EQ(ServiceProgramSizeAtLastStart(),
              std::to_string(FileOf(*s_files, kServiceProgram).newContent.size()))
        << "the service does not run its new program";
    const std::wstring record = m_launcherFolder.Client() + L".record";
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return ::GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000))
        << "the client was not started";
    EXPECT_NE(logText.find("Update finished. Close dialog"), std::string::npos);
    EXPECT_EQ(Names(Leftovers()), Names({})) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(Rows, KillMatrix, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
