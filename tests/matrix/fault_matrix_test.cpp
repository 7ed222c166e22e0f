// The fault matrix: the whole launcher program run against the local update server with one
// fault per scenario (server, network, certificate, signature, local files, the user), each with
// the outcome a sound launcher must reach: every component either still the old version or the
// new one complete, file by file, never a mix; a log line that names what went wrong; the boxes
// a user would see; and the process ended within a bound. tests/matrix/README.md holds the table.
#include "matrix_machine_state.h"
#include "matrix_product.h"
#include "matrix_run.h"
#include "matrix_service.h"

#include "child_process.h"
#include "daily_log.h"
#include "environment.h"
#include "file_links.h"
#include "launcher_driver.h"
#include "scratch_folder.h"
#include "signed_programs.h"
#include "time_scale.h"
#include "update_server.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using matrix::Component;
using matrix::State;
using test_support::ScriptedBox;

// The certificate the update server presents.
enum class Certificate
{
    Trusted,
    WrongName,
    Expired,
    Untrusted,          // leaf and its CA, the CA trusted by nobody
    UntrustedLeafAlone, // the same leaf without its CA
};

// The program's signed tool in the new version (the old one is always the trusted build).
enum class Tool
{
    None,
    Trusted,
    Unsigned,
    Tampered,
    UntrustedSigner,
};

// What the test does on the machine before the run.
enum class Local
{
    None,
    CoreHeldOpen,        // another process holds program\core.dll open without delete sharing
    CoreHeldShareDelete, // ... with every sharing
    CacheLinkPlanted,    // the cache entry of core.dll is a link to a file elsewhere
    NewAlreadyInstalled, // the new version is in place before the run
    ServiceWontStop,     // YCommon lists a service, running, that stays stop-pending past the launcher's wait
};

// The service of the ServiceWontStop rows: its program under "%USER%\ycommon\", its name the
// program's stem.
constexpr wchar_t kServiceName[] = L"YauMatrixSvc";
constexpr char kServiceProgram[] = "ycommon\\YauMatrixSvc.exe";

// When the user closes the dialog in the cancel rows: the launcher reaches each held step
// within a second or two of the dialog's showing here.
constexpr DWORD kCancelMs = 4000;
// "{pause}" in a fault stands for the path of a program that holds this long (LauncherFolder).
constexpr DWORD kPauseMs = 6000;

using matrix::Fault;

struct Scenario
{
    const char* name;
    std::vector<Fault> faults;
    std::vector<ScriptedBox> boxes;
    State ycommon;
    State program;
    bool clientStarted;
    const char* logLine;
    DWORD boundMs = 30000;
    Certificate certificate = Certificate::Trusted;
    Tool tool = Tool::None;
    Local local = Local::None;
    // The user closes the dialog this long after it first showed (0: never). The step to cancel
    // at is held by a stalled or slow response, or by a pausing command, well past that time.
    DWORD cancelAfterMs = 0;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// The boxes the launcher shows.
const ScriptedBox kUpdateFailedNo{L"Update", L"업데이트가 정상적으로 진행되지 않았습니다", "no"};
const ScriptedBox kUpdateFailedYes{L"Update", L"업데이트가 정상적으로 진행되지 않았습니다", "yes"};
const ScriptedBox kCodesignBox{L"Exception", L"Codesign is invalid", "ok"};
// What the worker says after the user closed the dialog.
const ScriptedBox kCanceledBox{L"Exception", L"Job is canceled.", "ok"};
const ScriptedBox kServiceBox{L"Exception", L"service", "ok"};
// A file that no fall-back could replace.
const ScriptedBox kHeldBox{L"Exception", L"Program update fail", "ok"};

// clang-format off
const Scenario kScenarios[] = {
    // ---- the baseline: nothing goes wrong
    {"clean_update", {}, {}, State::New, State::New, true, "Update finished. Close dialog"},
    {"already_current", {}, {}, State::New, State::New, true, "Program is already updated", 30000,
     Certificate::Trusted, Tool::None, Local::NewAlreadyInstalled},

    // ---- the manifest
    {"manifest_malformed_xml", {{"program", R"({"kind": "edit", "find": "</filelist>", "replace": "</filelis"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"manifest_truncated", {{"program", R"({"kind": "short", "bytes": 200})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"manifest_not_xml", {{"program", R"({"kind": "text", "body": "<html><body>maintenance</body></html>"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"manifest_empty", {{"program", R"({"kind": "text", "body": ""})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"manifest_comment_between_records",
     {{"program", R"({"kind": "edit", "find": "</file>\n<file>", "replace": "</file>\n<!-- staged -->\n<file>", "count": -1})"}},
     {}, State::New, State::New, true, "Update finished. Close dialog"},
    {"manifest_hash_not_hex",
     {{"program", R"({"kind": "edit", "find": "<hash>", "replace": "<hash>zz"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "hash"},
    {"manifest_hash_traversal",
     {{"program", R"({"kind": "edit", "find": "<hash>", "replace": "<hash>..\\..\\..\\evil\\"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "hash"},
    // Two records reach data.bin: same.txt's record spelled as another name of it.
    {"manifest_duplicate_destination",
     {{"program", R"({"kind": "edit", "find": "<path>%USER%\\program\\same.txt</path>", "replace": "<path>%USER%\\PROGRAM\\.\\Data.bin</path>"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "duplicate destination"},
    {"manifest_size_huge",
     {{"program", R"({"kind": "edit", "find": "<size>70000</size>", "replace": "<size>999999999999999</size>"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"manifest_size_negative",
     {{"program", R"({"kind": "edit", "find": "<size>70000</size>", "replace": "<size>-5</size>"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"ycommon_manifest_malformed", {{"ycommon", R"({"kind": "edit", "find": "</fileinfo>", "replace": ""})"}},
     {kUpdateFailedNo}, State::Old, State::Old, false, "GetFileInfo fail"},

    // ---- the server and the network, on the manifest and on a file
    {"manifest_503", {{"program", R"({"kind": "status", "status": 503})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"manifest_404_then_user_launches", {{"program", R"({"kind": "status", "status": 404})"}},
     {kUpdateFailedYes}, State::New, State::Old, true, "User select launch"},
    {"file_500", {{"program\\core.dll", R"({"kind": "status", "status": 500})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"file_500_once_then_retried", {{"program\\core.dll", R"({"kind": "status", "status": 500, "times": 1})"}},
     {}, State::New, State::New, true, "Update finished. Close dialog"},
    {"file_reset_mid_body", {{"program\\data.bin", R"({"kind": "reset", "bytes": 100000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"manifest_reset_mid_body", {{"program", R"({"kind": "reset", "bytes": 100})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"file_cut_mid_body", {{"program\\data.bin", R"({"kind": "cut", "bytes": 100000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"file_truncated_body", {{"program\\core.dll", R"({"kind": "short", "bytes": 1000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "does not match its entry"},
    {"file_corrupted_byte", {{"program\\data.bin", R"({"kind": "corrupt", "offset": 150000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "does not match its entry"},
    {"file_substituted_shorter", {{"program\\core.dll", R"({"kind": "substitute", "source": "program/program/same.txt"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "does not match its entry"},
    {"file_substituted", {{"program\\core.dll", R"({"kind": "substitute", "source": "program/program/data.bin"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "body longer than the entry"},
    {"file_endless_body", {{"program\\core.dll", R"({"kind": "endless"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "body longer than the entry", 30000},
    {"file_endless_promised_length", {{"program\\core.dll", R"({"kind": "endless", "length": 4000000000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "body longer than the entry", 30000},
    {"manifest_endless_body", {{"program", R"({"kind": "endless"})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail", 60000},
    {"manifest_redirect_to_http", {{"program", R"({"kind": "redirect", "status": 302})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "GetFileInfo fail"},
    {"file_redirect_to_http", {{"program\\core.dll", R"({"kind": "redirect", "status": 301})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail"},
    {"file_slow_but_complete", {{"program\\data.bin", R"({"kind": "slow", "piece": 65536, "delay_ms": 200})"}},
     {}, State::New, State::New, true, "Update finished. Close dialog"},
    {"file_stall_hits_progress_limit", {{"program\\data.bin", R"({"kind": "stall", "bytes": 1000})"}},
     {kUpdateFailedNo}, State::New, State::Old, false, "DownloadFile fail", 100000},

    // ---- certificates
    {"certificate_untrusted", {}, {kUpdateFailedNo}, State::Old, State::Old, false, "GetFileInfo fail",
     30000, Certificate::Untrusted},
    {"certificate_untrusted_leaf_alone", {}, {kUpdateFailedNo}, State::Old, State::Old, false, "GetFileInfo fail",
     30000, Certificate::UntrustedLeafAlone},
    {"certificate_wrong_host_name", {}, {kUpdateFailedNo}, State::Old, State::Old, false, "GetFileInfo fail",
     30000, Certificate::WrongName},
    {"certificate_expired", {}, {kUpdateFailedNo}, State::Old, State::Old, false, "GetFileInfo fail",
     30000, Certificate::Expired},

    // ---- signatures of the program's signed tool
    {"signed_tool_trusted", {}, {}, State::New, State::New, true, "Update finished. Close dialog", 30000,
     Certificate::Trusted, Tool::Trusted},
    {"signed_tool_unsigned", {}, {kCodesignBox}, State::New, State::Old, false, "Codesign is invalid", 30000,
     Certificate::Trusted, Tool::Unsigned},
    {"signed_tool_tampered", {}, {kCodesignBox}, State::New, State::Old, false, "Codesign is invalid", 30000,
     Certificate::Trusted, Tool::Tampered},
    {"signed_tool_untrusted_signer", {}, {kCodesignBox}, State::New, State::Old, false, "Codesign is invalid", 30000,
     Certificate::Trusted, Tool::UntrustedSigner},

    // ---- local conditions
    {"program_file_held_open", {}, {kHeldBox}, State::New, State::Old, false, "Roll back file",
     30000, Certificate::Trusted, Tool::None, Local::CoreHeldOpen},
    {"program_file_held_with_delete_sharing", {}, {}, State::New, State::New, true, "Update finished. Close dialog",
     30000, Certificate::Trusted, Tool::None, Local::CoreHeldShareDelete},
    {"cache_entry_is_planted_link", {}, {}, State::New, State::New, true, "Update finished. Close dialog",
     30000, Certificate::Trusted, Tool::None, Local::CacheLinkPlanted},

    // ---- the user cancels, at each step (the step held by a stalled response)
    // ---- a service of YCommon that does not stop when asked
    {"ycommon_service_will_not_stop", {}, {kServiceBox}, State::Old, State::Old, false, "Service did not stop in time",
     60000, Certificate::Trusted, Tool::None, Local::ServiceWontStop},

    {"cancel_during_updater_manifest", {{"updater", R"({"kind": "stall", "bytes": 10})"}},
     {kCanceledBox}, State::Old, State::Old, false, "Job is canceled.", 30000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    {"cancel_during_ycommon_manifest", {{"ycommon", R"({"kind": "stall", "bytes": 10})"}},
     {kCanceledBox}, State::Old, State::Old, false, "Job is canceled.", 30000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    {"cancel_during_ycommon_download", {{"ycommon\\ycommon.dll", R"({"kind": "stall", "bytes": 1000})"}},
     {kCanceledBox}, State::Old, State::Old, false, "Job is canceled.", 30000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    {"cancel_during_program_manifest", {{"program", R"({"kind": "stall", "bytes": 10})"}},
     {kCanceledBox}, State::New, State::Old, false, "Job is canceled.", 30000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    {"cancel_during_program_download", {{"program\\data.bin", R"({"kind": "stall", "bytes": 1000})"}},
     {kCanceledBox}, State::New, State::Old, false, "Job is canceled.", 30000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    // A request under way completes before the cancel is seen: the slow body takes about 12 s.
    {"cancel_during_slow_download", {{"program\\data.bin", R"({"kind": "slow", "piece": 8192, "delay_ms": 300})"}},
     {kCanceledBox}, State::New, State::Old, false, "Job is canceled.", 40000, Certificate::Trusted, Tool::None,
     Local::None, kCancelMs},
    // Each program entry first runs a command that pauses for kPauseMs; the cancel comes during
    // the first one, after that file is in place, and is seen before the next.
    {"cancel_during_install_between_files",
     {{"program", R"({"kind": "edit", "find": "</path>", "replace": "</path><pre_cmd>\"{pause}\"</pre_cmd>", "count": -1})"}},
     {kCanceledBox}, State::New, State::Old, false, "Roll back file", 40000, Certificate::Trusted, Tool::None,
     Local::None, kPauseMs - 1000},
};
// clang-format on

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The update server, shared by consecutive scenarios that need the same certificate and product.
struct ServerGroup
{
    Certificate certificate;
    Tool tool;
    bool service;
    std::vector<matrix::SampleFile> files;
    test_support::UpdateServerProduct product;
    std::unique_ptr<test_support::UpdateServer> server;
};

class FaultMatrix : public testing::TestWithParam<Scenario>
{
public:
    static void SetUpTestSuite() { s_signed = std::make_unique<test_support::SignedPrograms>(); }
    static void TearDownTestSuite()
    {
        s_group.reset();
        s_signed.reset();
    }

protected:
    static ServerGroup& Group(Certificate certificate, Tool tool, bool service)
    {
        if (s_group && s_group->certificate == certificate && s_group->tool == tool &&
            s_group->service == service)
            return *s_group;
        s_group.reset();
        auto group = std::make_unique<ServerGroup>();
        group->certificate = certificate;
        group->tool = tool;
        group->service = service;
        const std::string trusted = test_support::ReadFileBytes(s_signed->Trusted());
        const std::map<Tool, std::wstring> tools = {{Tool::Trusted, s_signed->Trusted()},
                                                    {Tool::Unsigned, s_signed->Unsigned()},
                                                    {Tool::Tampered, s_signed->Patched()},
                                                    {Tool::UntrustedSigner, s_signed->Untrusted()}};
        // The old tool is the trusted build with a byte appended, so that every variant is an update.
        group->files = tool == Tool::None ? matrix::SampleFiles()
                                          : matrix::SampleFiles(trusted + "old",
                                                                test_support::ReadFileBytes(tools.at(tool)));
        if (service)
        {
            // The new build is the same program with bytes appended: it still runs.
            const std::string program =
                test_support::ReadFileBytes(test_support::FixturePath(L"test_service.exe"));
            group->files.push_back({Component::YCommon, kServiceProgram, program, program + "new build",
                                    R"("type": "Service")"});
        }
        matrix::Publish(group->product, group->files);
        test_support::HttpsPeerOptions options;
        options.lifetimeSeconds = 600;
        switch (certificate)
        {
        case Certificate::Trusted:
            break;
        case Certificate::WrongName:
            options.certificate = L"other-name";
            break;
        case Certificate::Expired:
            options.certificate = L"expired";
            break;
        case Certificate::Untrusted:
            options.certificate = L"untrusted-localhost";
            break;
        case Certificate::UntrustedLeafAlone:
            options.certificate = L"untrusted-localhost";
            options.sendChain = false;
            break;
        }
        group->server = std::make_unique<test_support::UpdateServer>(group->product, options);
        s_group = std::move(group);
        return *s_group;
    }

    static std::vector<std::string> Digests(const ServerGroup& group)
    {
        std::vector<std::string> digests;
        for (const matrix::SampleFile& file : group.files)
            digests.push_back(test_support::Sha512Of(file.newContent));
        return digests;
    }

    static std::unique_ptr<test_support::SignedPrograms> s_signed;
    static std::unique_ptr<ServerGroup> s_group;
};

std::unique_ptr<test_support::SignedPrograms> FaultMatrix::s_signed;
std::unique_ptr<ServerGroup> FaultMatrix::s_group;

// Something the test holds on the machine while the launcher runs.
class LocalCondition
{
public:
    LocalCondition(Local local, const std::wstring& installFolder, const std::string& coreDigest)
    {
        const std::wstring core = installFolder + L"\\program\\core.dll";
        switch (local)
        {
        case Local::None:
            break;
        case Local::CoreHeldOpen:
        case Local::CoreHeldShareDelete: {
            const std::wstring ready = L"YauMatrixHeld-" + std::to_wstring(::GetCurrentProcessId());
            const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
            m_holder = std::make_unique<test_support::ChildProcess>(
                L"\"" + test_support::FixturePath(L"file_holder.exe") + L"\" hold \"" + core + L"\" 1 " +
                ready + (local == Local::CoreHeldOpen ? L" r" : L" rwd"));
            const bool held = ::WaitForSingleObject(event, test_support::ScaledBound(15000)) == WAIT_OBJECT_0;
            ::CloseHandle(event);
            if (!held)
                throw std::runtime_error("file_holder did not hold core.dll");
            break;
        }
        case Local::CacheLinkPlanted: {
            m_victim = std::make_unique<test_support::ScratchFolder>(L"matrix-victim");
            m_victimFile = *m_victim / L"victim.dll";
            test_support::WriteFileBytes(m_victimFile, "a file the launcher must not touch");
            m_link = std::wstring(static_cast<const wchar_t*>(GetUpdaterFolder(L"KOVEX3.0_ARM64"))) +
                     Wide(coreDigest);
            test_support::RemoveSymbolicLink(m_link);
            if (!test_support::MakeSymbolicLink(m_link, m_victimFile, false))
                throw std::runtime_error("cannot plant the cache link");
            break;
        }
        case Local::NewAlreadyInstalled:
            break;
        case Local::ServiceWontStop:
            m_service = std::make_unique<matrix::InstalledService>(
                kServiceName, installFolder + L"\\" + Wide(kServiceProgram), kServiceStopDelayMs);
            break;
        }
    }
    ~LocalCondition()
    {
        if (!m_link.empty() && !test_support::RemoveSymbolicLink(m_link))
            ADD_FAILURE() << "the planted link stays: " << test_support::Narrow(m_link);
    }

    // The service of a ServiceWontStop row, running again once its stop ended; true without one.
    bool ServiceRunsAgain() const
    {
        return !m_service ||
               test_support::WaitUntil([&] { return m_service->State() == SERVICE_RUNNING; }, 15000);
    }

    // A file elsewhere that a planted link led to: it must keep its bytes.
    bool VictimIntact() const
    {
        return m_victimFile.empty() ||
               test_support::ReadFileBytes(m_victimFile) == "a file the launcher must not touch";
    }

private:
    // Longer than the launcher's 30 s wait for a service to stop.
    static constexpr DWORD kServiceStopDelayMs = 34000;
    std::unique_ptr<matrix::InstalledService> m_service;
    std::unique_ptr<test_support::ChildProcess> m_holder;
    std::unique_ptr<test_support::ScratchFolder> m_victim;
    std::wstring m_victimFile;
    std::wstring m_link;
};

std::string Narrow(const std::wstring& text)
{
    return test_support::Narrow(text);
}

TEST_P(FaultMatrix, EndsWithOldOrNewVersionAndSaysWhy)
{
    const Scenario& scenario = GetParam();
    if (scenario.tool == Tool::UntrustedSigner &&
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine's trust provider accepts a signature whose root nothing trusts (the engine's "
                        "signature tests cover the refusal through their seam)";
    ServerGroup& group = Group(scenario.certificate, scenario.tool, scenario.local == Local::ServiceWontStop);
    test_support::UpdateServer& server = *group.server;

    // The launcher's own folder, the installed old version under "%USER%", and the registry that
    // says so.
    const matrix::LauncherFolder launcherFolder(server.Port(), kPauseMs);
    const std::wstring launcher = launcherFolder.Launcher();
    const std::wstring client = launcherFolder.Client();
    const test_support::ScratchFolder profile(L"matrix-user");
    matrix::MachineRegistryScope registry;
    ASSERT_TRUE(matrix::RecordOldVersion());
    matrix::InstallOld(group.files, {profile.Path()});
    const std::vector<std::string> digests = Digests(group);
    matrix::RemoveCachedFiles(digests);
    struct Cleanup
    {
        test_support::UpdateServer& server;
        const std::vector<std::string>& digests;
        ~Cleanup()
        {
            server.ClearFaults();
            matrix::RemoveCachedFiles(digests);
        }
    } cleanup{server, digests};

    if (scenario.local == Local::NewAlreadyInstalled)
    {
        for (const matrix::SampleFile& file : group.files)
            test_support::WriteFileBytes(profile / Wide(file.relative), file.newContent);
    }

    for (const Fault& fault : scenario.faults)
        server.SetFault(matrix::FaultName(group.files, fault.target), launcherFolder.WithPause(fault.json));
    const LocalCondition local(scenario.local, profile.Path(),
                               test_support::Sha512Of(group.files[2].newContent));

    test_support::DriverScript script;
    script.boxes = scenario.boxes;
    if (scenario.cancelAfterMs != 0)
        script.cancelAfterMs = scenario.cancelAfterMs;
    test_support::DriverRun run;
    run.program = launcher;
    run.environment = {L"USERPROFILE=" + profile.Path()};
    run.timeoutMs = scenario.boundMs;

    const test_support::DailyLogTail log;
    const test_support::DriverReport report = test_support::RunWithDriver(run, script, launcherFolder.Path());
    const std::string logText = log.Text();
    SCOPED_TRACE("launcher log of the run: " + matrix::KeepLog(L"fault-matrix", scenario.name, logText));

    EXPECT_EQ(report.driverExitCode, 0) << "the run did not end in time, or its boxes were not the expected "
                                           "ones:\n"
                                        << report.Text();
    EXPECT_LE(report.json.value("elapsed_ms", 0xFFFFFFFFu), scenario.boundMs);
    if (scenario.cancelAfterMs != 0)
    {
        EXPECT_TRUE(report.Cancelled()) << "the dialog was gone before the time to cancel";
    }

    std::string differences;
    EXPECT_EQ(matrix::StateName(
                  matrix::ComponentState(group.files, Component::YCommon, {profile.Path()}, differences)),
              std::string(matrix::StateName(scenario.ycommon)))
        << "YCommon\n"
        << differences;
    differences.clear();
    EXPECT_EQ(matrix::StateName(
                  matrix::ComponentState(group.files, Component::Program, {profile.Path()}, differences)),
              std::string(matrix::StateName(scenario.program)))
        << "program\n"
        << differences;
    EXPECT_EQ(matrix::MachineString(matrix::ProductKey(), L"version").value_or(L"(none)"),
              Wide(scenario.program == State::New ? matrix::kNewVersion : matrix::kOldVersion));
    for (const wchar_t* folder : {L"program", L"ycommon"})
    {
        WIN32_FIND_DATAW found{};
        const HANDLE left =
            ::FindFirstFileW((profile / (std::wstring(folder) + L"\\*.rollback")).c_str(), &found);
        EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "a kept copy was left behind: " << Narrow(found.cFileName);
        if (left != INVALID_HANDLE_VALUE)
            ::FindClose(left);
    }
    EXPECT_TRUE(local.VictimIntact()) << "a file behind a planted link was changed";
    EXPECT_TRUE(local.ServiceRunsAgain()) << "the service stopped by the run was left stopped";

    const std::wstring record = client + L".record";
    if (scenario.clientStarted)
    {
        EXPECT_TRUE(test_support::WaitUntil(
            [&] { return ::GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000))
            << "the client was not started";
    }
    else
    {
        EXPECT_EQ(::GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES) << "the client was started";
    }
    EXPECT_NE(logText.find(scenario.logLine), std::string::npos)
        << "no log line with \"" << scenario.logLine << "\"";
    registry.RestorePendingRenames();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultMatrix, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
