#include "BuiltinUpdater.h"
#include "InstallJournal.h"
#include "InstallRecovery.h"
#include "ServiceStop.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"
#include "path_checks.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

struct ServiceHandleCloser
{
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

ServiceHandle OpenTestService(const std::wstring& name)
{
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return ServiceHandle(manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
}

DWORD StateOf(const std::wstring& name)
{
    const ServiceHandle service = OpenTestService(name);
    SERVICE_STATUS status{};
    if (!service || !::QueryServiceStatus(service.get(), &status))
        return 0;
    return status.dwCurrentState;
}

// Asks the service to stop and waits until it has: a service process must never be killed,
// or the service manager keeps showing it running.
void StopTestService(const std::wstring& name)
{
    const ServiceHandle service = OpenTestService(name);
    if (!service)
        return;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    WaitForServiceStopped(service.get(), test_support::ScaledBound(20000));
}

// One service of the test's own, stopped and removed at the end, and its program in the
// test's folder ("%USER%\svc\<name>.exe").
class ServiceRegistrationTest : public testing::Test
{
protected:
    ServiceRegistrationTest()
        : m_name(L"yau_svc_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(++s_counter)),
          m_updater(nullptr, nullptr, m_cache.Name())
    {
        m_program = ReadFileBytes(test_support::FixturePath(L"test_service.exe"));
    }
    ~ServiceRegistrationTest() override
    {
        StopTestService(m_name);
        const ServiceHandle service = OpenTestService(m_name);
        if (service)
            ::DeleteService(service.get());
    }

    std::wstring Destination() const { return m_scratch / (L"svc\\" + m_name + L".exe"); }
    // The service's program; `build` makes each build's bytes (and size) its own.
    kovex::_FileInfoFile ProgramEntry(int build)
    {
        const std::string bytes = m_program + std::string(static_cast<std::size_t>(build) * 16, 'x');
        return install_test::Entry(L"%USER%\\svc\\" + m_name + L".exe", m_cache.Add(bytes),
                                   static_cast<std::int64_t>(bytes.size()), L"Service");
    }
    std::size_t ProgramSize(int build) const
    {
        return m_program.size() + static_cast<std::size_t>(build) * 16;
    }
    // Asks the running service to stop; it stays stop-pending for `delayMs` (text) first. Returns
    // the handle the request went through.
    ServiceHandle AskToStop(const char* delayMs)
    {
        WriteFileBytes(Destination() + L".stopdelay", delayMs);
        ServiceHandle service = OpenTestService(m_name);
        SERVICE_STATUS status{};
        EXPECT_TRUE(service && ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
        return service;
    }
    // The service's own record: "start <pid> <size>" and "stop" lines.
    std::string ServiceLog() const { return ReadFileBytes(Destination() + L".log"); }
    bool WaitForLog(const std::string& text) const
    {
        return test_support::WaitUntil([&] { return ServiceLog().find(text) != std::string::npos; }, 15000);
    }
    // Whether the service's latest start, soon, runs that build.
    bool WaitForLatestStartOf(int build) const
    {
        const std::string size = " " + std::to_string(ProgramSize(build)) + "\r";
        return test_support::WaitUntil(
            [&] {
                const std::string record = ServiceLog();
                const std::size_t start = record.rfind("start");
                return start != std::string::npos && record.find(size, start) != std::string::npos &&
                       record.find("stop", start) == std::string::npos;
            },
            15000);
    }

    static inline unsigned s_counter = 0;
    test_support::ScratchFolder m_scratch{L"service"};
    test_support::ScopedEnvironmentVariable m_profile{L"USERPROFILE", m_scratch.Path()};
    install_test::ContextScope m_context{true};
    install_test::DownloadCache m_cache;
    install_test::PendingRenamesGuard m_pending;
    const std::wstring m_name;
    kovex::FileInfo m_manifest;
    BuiltinUpdater m_updater;
    std::string m_program;
};

TEST_F(ServiceRegistrationTest, MissingServiceIsCreatedAndStarted)
{
    const test_support::DailyLogTail log;
    EXPECT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));

    EXPECT_TRUE(WaitForLog(" " + std::to_string(ProgramSize(1)))) << ServiceLog();
    EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING));
    const ServiceHandle service = OpenTestService(m_name);
    ASSERT_TRUE(service);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                      static_cast<DWORD>(buffer.size()), &needed));
    const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwServiceType & SERVICE_WIN32_OWN_PROCESS,
              static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + Destination() + L"\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), m_name);

    const std::string name(m_name.begin(), m_name.end());
    EXPECT_TRUE(log.Contains("Service does not exist - " + name)) << log.Text();
    EXPECT_TRUE(log.Contains("Service start success - " + name)) << log.Text();
}

TEST_F(ServiceRegistrationTest, RunningServiceIsReplacedOnlyOnceItHasStopped)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    // This build takes three seconds to stop.
    WriteFileBytes(Destination() + L".stopdelay", "3000");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(2)));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_GE(took, std::chrono::milliseconds(2500)) << "the step waited for the stopped state";
    EXPECT_TRUE(WaitForLog(" " + std::to_string(ProgramSize(2)))) << ServiceLog();
    const std::string record = ServiceLog();
    EXPECT_LT(record.find("stop"), record.find(" " + std::to_string(ProgramSize(2)))) << record;
    EXPECT_FALSE(test_support::Exists(Destination() + L".temp"))
        << "the stopped program went at the first move";
    EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceRegistrationTest, StoppedServiceIsStartedWithTheNewProgram)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    StopTestService(m_name);
    ASSERT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_STOPPED));
    const test_support::DailyLogTail log;

    EXPECT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(3)));
    EXPECT_TRUE(WaitForLog(" " + std::to_string(ProgramSize(3)))) << ServiceLog();
    EXPECT_TRUE(log.Contains("Service is already stopped - " + std::string(m_name.begin(), m_name.end())))
        << log.Text();
}

// A run killed while it waited for the service to stop leaves it stopping; the next run waits for
// that stop instead of failing on the stop request that the service can no longer take.
TEST_F(ServiceRegistrationTest, AServiceAlreadyStoppingIsWaitedForAndReplaced)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    AskToStop("3000");
    ASSERT_TRUE(test_support::WaitUntil([&] { return StateOf(m_name) == SERVICE_STOP_PENDING; }, 5000));
    const test_support::DailyLogTail log;

    EXPECT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(2)));

    EXPECT_TRUE(WaitForLatestStartOf(2)) << ServiceLog();
    EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(log.Contains("Service is already stopping - " + std::string(m_name.begin(), m_name.end())))
        << log.Text();
}

TEST_F(ServiceRegistrationTest, WaitForTheStoppedStateIsBounded)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    const ServiceHandle service = AskToStop("3000");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForServiceStopped(service.get(), 500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_TRUE(WaitForServiceStopped(service.get(), test_support::ScaledBound(15000)));
}

// A list that stops after the service's program was replaced: the old program goes back while
// the service is stopped, and the service runs it again.
TEST_F(ServiceRegistrationTest, RollBackPutsTheRunningProgramBackAndItsServiceRunsAgain)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    const install_test::CancelAtReport cancel(2);
    BuiltinUpdater updater(cancel.Event(), nullptr, m_cache.Name());
    std::vector<kovex::_FileInfoFile> files = {ProgramEntry(2), install_test::Entry(L"%USER%\\after.bin", L"00", 1)};
    const test_support::DailyLogTail log;

    EXPECT_THROW(updater.ProcessFileList(m_manifest, files), AutoUpdateCancelJobException);

    EXPECT_EQ(ReadFileBytes(Destination()).size(), ProgramSize(1));
    EXPECT_TRUE(WaitForLatestStartOf(1)) << ServiceLog();
    EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(test_support::Exists(Destination() + L".rollback"));
    EXPECT_TRUE(log.Contains("Roll back file: ")) << log.Text();
}

// A service that the list created goes with its program when the list stops.
TEST_F(ServiceRegistrationTest, RollBackDeletesTheServiceTheListCreated)
{
    const install_test::CancelAtReport cancel(2);
    BuiltinUpdater updater(cancel.Event(), nullptr, m_cache.Name());
    std::vector<kovex::_FileInfoFile> files = {ProgramEntry(1), install_test::Entry(L"%USER%\\after.bin", L"00", 1)};

    EXPECT_THROW(updater.ProcessFileList(m_manifest, files), AutoUpdateCancelJobException);

    EXPECT_EQ(StateOf(m_name), 0u);
    EXPECT_FALSE(test_support::Exists(Destination()));
}

// A service that a file list of its component left stopped (a killed run, a stopped roll-back),
// or whose stop outlasted the wait for it and is still under way, is found again by the next
// list, even when its program needs no update.
TEST_F(ServiceRegistrationTest, ServicesOfTheManifestRunAgainAfterTheirList)
{
    const kovex::_FileInfoFile entry = ProgramEntry(1);
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, entry));
    ASSERT_TRUE(WaitForLog("start"));
    m_manifest.filelist[entry.path] = entry;
    const std::string name(m_name.begin(), m_name.end());
    struct Case
    {
        const char* name;
        const char* stopDelayMs; // how long the service stays stop-pending
        DWORD stateBefore;       // what the list finds
    };
    const Case cases[] = {
        {"stopped", "0", SERVICE_STOPPED},
        {"still stopping", "3000", SERVICE_STOP_PENDING},
    };
    for (const Case& c : cases)
    {
        AskToStop(c.stopDelayMs);
        ASSERT_TRUE(test_support::WaitUntil([&] { return StateOf(m_name) == c.stateBefore; }, 10000))
            << c.name;
        std::vector<kovex::_FileInfoFile> nothingSelected;
        const test_support::DailyLogTail log;

        EXPECT_EQ(m_updater.ProcessFileList(m_manifest, nothingSelected), 1) << c.name;

        EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING)) << c.name;
        EXPECT_EQ(log.Contains("Service is already stopping - " + name),
                  c.stateBefore == SERVICE_STOP_PENDING)
            << c.name << "\n"
            << log.Text();
        EXPECT_TRUE(log.Contains("Start stopped service - " + name)) << c.name << "\n" << log.Text();
        EXPECT_TRUE(log.Contains("Service start success - " + name)) << c.name << "\n" << log.Text();
    }
}

// Killed after the service's new program went in and before the service was started: the next
// start puts the old program back and runs the service again.
TEST_F(ServiceRegistrationTest, RecoveryRunsTheServiceAKilledRunStopped)
{
    ASSERT_TRUE(m_updater.RegisterService(m_manifest, ProgramEntry(1)));
    ASSERT_TRUE(WaitForLog("start"));
    StopTestService(m_name);
    const kovex::_FileInfoFile next = ProgramEntry(2);
    ASSERT_TRUE(WriteFileBytes(Destination() + L".rollback", ReadFileBytes(Destination())));
    ASSERT_TRUE(WriteFileBytes(Destination(), ReadFileBytes(m_cache.PathOf(next.hash))));
    const std::wstring journalPath = m_scratch / L"AutoUpdater.journal";
    {
        CInstallJournal journal(journalPath.c_str());
        JournalEntry killed;
        killed.destination = Destination().c_str();
        killed.backup = (Destination() + L".rollback").c_str();
        killed.temporary = (Destination() + L".new").c_str();
        killed.hash = next.hash;
        killed.kind = L'S';
        killed.userWritable = true;
        journal.AddEntry(killed);
        journal.MarkBackupReady(killed.destination,
                                install_test::DigestOf(ReadFileBytes(Destination() + L".rollback")));
        journal.NoteServiceStopped(m_name.c_str());
    }

    RecoverInterruptedInstall(journalPath.c_str());

    EXPECT_EQ(ReadFileBytes(Destination()).size(), ProgramSize(1)) << "the old program is back";
    EXPECT_EQ(StateOf(m_name), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(WaitForLatestStartOf(1)) << ServiceLog();
    EXPECT_FALSE(test_support::Exists(Destination() + L".rollback"));
    EXPECT_FALSE(test_support::Exists(journalPath));
}

TEST_F(ServiceRegistrationTest, NeedsAdministratorRights)
{
    GetEngineContext().bAdmin = false;
    EXPECT_EQ(test_support::MessageOf([&] { m_updater.RegisterService(m_manifest, ProgramEntry(1)); }),
              "Register service need admin");
    EXPECT_EQ(StateOf(m_name), 0u) << "no service was created";
}

} // namespace
