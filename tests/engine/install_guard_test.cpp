// One launcher of the machine at a time changes what the install journal names: the other
// launcher is another process of this test program that holds the guard until it is told to let
// go, or is killed.
#include "BuiltinUpdater.h"
#include "InstallFileNames.h"
#include "InstallGuard.h"
#include "InstallSystemApi.h"
#include "SafeFolderApi.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "child_process.h"
#include "daily_log.h"
#include "environment.h"
#include "exception_text.h"
#include "path_checks.h"
#include "scratch_folder.h"
#include "time_scale.h"
#include "unique_handle.h"
#include "update_test_product.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using test_support::UniqueHandle;

constexpr wchar_t kHolderVariable[] = L"YAU_GUARD_HOLDER";

// The other launcher: takes the guard beside the journal that YAU_GUARD_HOLDER names ("<journal>|
// <event prefix>"), says so by "<prefix>-held" and lets go when "<prefix>-release" is set.
TEST(InstallGuardHolder, DISABLED_HoldsTheGuardUntilToldOrKilled)
{
    const std::wstring setting = test_support::EnvironmentVariable(kHolderVariable);
    const std::size_t bar = setting.find(L'|');
    ASSERT_NE(bar, std::wstring::npos);
    const std::wstring prefix = setting.substr(bar + 1);
    const UniqueHandle held(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (prefix + L"-held").c_str()));
    const UniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, (prefix + L"-release").c_str()));
    ASSERT_TRUE(held && release);
    const CInstallGuard guard(setting.substr(0, bar).c_str(), 0);
    ASSERT_FALSE(guard.AnotherLauncherInstalls());
    ::SetEvent(held.get());
    ::WaitForSingleObject(release.get(), test_support::ScaledBound(60000));
}

// Another launcher process holding the guard beside `journal` for as long as the object lives,
// unless it lets go or is killed first.
class OtherLauncher
{
public:
    explicit OtherLauncher(const std::wstring& journal)
        : m_prefix(L"yau-guard-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++s_count)),
          m_held(::CreateEventW(nullptr, TRUE, FALSE, (m_prefix + L"-held").c_str())),
          m_release(::CreateEventW(nullptr, TRUE, FALSE, (m_prefix + L"-release").c_str())),
          m_process(test_support::StartSelf(L"InstallGuardHolder.DISABLED_HoldsTheGuardUntilToldOrKilled",
                                            kHolderVariable, journal + L"|" + m_prefix))
    {
        const HANDLE waits[] = {m_held.get(), m_process.Handle()};
        m_holding = m_process.Started() && ::WaitForMultipleObjects(2, waits, FALSE, test_support::ScaledBound(30000)) == WAIT_OBJECT_0;
    }
    ~OtherLauncher() { LetGo(); }
    OtherLauncher(const OtherLauncher&) = delete;
    OtherLauncher& operator=(const OtherLauncher&) = delete;

    bool Holding() const { return m_holding; }
    // Ends its install; true once the process has ended.
    bool LetGo()
    {
        ::SetEvent(m_release.get());
        return m_process.Finish(15000).finished;
    }
    // Killed while it holds the guard.
    bool Kill()
    {
        ::TerminateProcess(m_process.Handle(), 1);
        return m_process.Finish(15000).finished;
    }

private:
    static inline unsigned s_count = 0;
    std::wstring m_prefix;
    UniqueHandle m_held;
    UniqueHandle m_release;
    test_support::ChildProcess m_process;
    bool m_holding = false;
};

// Waits on a thread of its own for the guard, as a second launcher would at its start.
class Waiter
{
public:
    Waiter(const std::wstring& journal, DWORD waitMs, HANDLE cancel = nullptr)
        : m_thread([this, journal, waitMs, cancel] {
              m_anotherInstalls = CInstallGuard(journal.c_str(), waitMs, cancel).AnotherLauncherInstalls();
              m_done = true;
          })
    {
    }
    ~Waiter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Whether it ended within `limitMs`, and then whether it gave up.
    bool EndsWithin(DWORD limitMs) { return test_support::WaitUntil([&] { return m_done.load(); }, limitMs); }
    bool GaveUp() const { return m_anotherInstalls; }

private:
    std::atomic<bool> m_done{false};
    bool m_anotherInstalls = false;
    std::thread m_thread;
};

TEST(InstallGuard, ASecondLauncherWaitsForTheFirstWithinABoundAndGivesUpWithALogLine)
{
    const test_support::ScratchFolder folder(L"install-guard");
    const std::wstring journal = folder / kInstallJournalName;
    const std::wstring guardFile = InstallGuardPath(journal.c_str()).GetString();
    struct Case
    {
        const char* name;
        std::function<bool(OtherLauncher&)> end;
    };
    const Case cases[] = {
        {"the other launcher's install ends", [](OtherLauncher& other) { return other.LetGo(); }},
        // A kill closes its handles: the guard is free, and its file stays as it was. (The second
        // case begins with the file the first one left.)
        {"the other launcher is killed", [](OtherLauncher& other) { return other.Kill(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OtherLauncher other(journal);
        ASSERT_TRUE(other.Holding());
        {
            const test_support::DailyLogTail log;
            Waiter bounded(journal, 300);
            ASSERT_TRUE(bounded.EndsWithin(15000));
            EXPECT_TRUE(bounded.GaveUp());
            EXPECT_TRUE(log.Contains("Another launcher is installing, wait for it: ")) << log.Text();
            EXPECT_TRUE(log.Contains("Another launcher is still installing after 300 ms: ")) << log.Text();

            const UniqueHandle cancel(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
            Waiter canceled(journal, 600000, cancel.get());
            ASSERT_TRUE(canceled.EndsWithin(15000)) << "a canceled job waits no longer";
            EXPECT_TRUE(canceled.GaveUp());
        }

        const test_support::DailyLogTail log;
        Waiter patient(journal, 60000);
        ASSERT_TRUE(test_support::WaitUntil([&] { return log.Contains("Another launcher is installing"); }, 15000));
        EXPECT_FALSE(patient.EndsWithin(0));
        ASSERT_TRUE(c.end(other));
        ASSERT_TRUE(patient.EndsWithin(15000));
        EXPECT_FALSE(patient.GaveUp()) << "the guard went to the launcher that waited";
        EXPECT_TRUE(log.Contains("Another launcher's install has ended: ")) << log.Text();
        EXPECT_TRUE(test_support::Exists(guardFile)) << "the guard file stays: nothing can keep it being deleted";
    }
}

// The held folders' CreateFileW, refusing the guard file with g_guardRefusal.
DWORD g_guardRefusal = ERROR_SUCCESS;

HANDLE WINAPI RefuseTheGuard(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                             DWORD disposition, DWORD flags, HANDLE model)
{
    const std::wstring name = path;
    const std::wstring guardName = kInstallGuardName;
    if (name.size() >= guardName.size() &&
        name.compare(name.size() - guardName.size(), guardName.size(), guardName) == 0)
    {
        ::SetLastError(g_guardRefusal);
        return INVALID_HANDLE_VALUE;
    }
    return YCommon::RealSafeFolderApi().CreateFileW(path, access, share, attributes, disposition, flags, model);
}

// Only a refused share or lock is another launcher's. Any other refusal (a guard file kept "delete
// pending" by a user's attribute-only handle gives ERROR_ACCESS_DENIED on Windows, say) waits for
// nothing: it is logged with its code and the launcher goes on without the guard.
TEST(InstallGuard, OnlyARefusedShareOrLockMeansAnotherLauncher)
{
    const test_support::ScratchFolder folder(L"install-guard-refused");
    const std::wstring journal = folder / kInstallJournalName;
    const std::string guardFile = test_support::Narrow(InstallGuardPath(journal.c_str()).GetString());
    struct Case
    {
        DWORD error;
        bool anotherLauncher;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, false},
        {ERROR_PATH_NOT_FOUND, false},
        {ERROR_SHARING_VIOLATION, true},
        {ERROR_LOCK_VIOLATION, true},
    };
    YCommon::SafeFolderApi api = YCommon::RealSafeFolderApi();
    api.CreateFileW = RefuseTheGuard;
    const YCommon::CSafeFolderApiOverride refusing(api);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        g_guardRefusal = c.error;
        const test_support::DailyLogTail log;

        const CInstallGuard guard(journal.c_str(), 300);

        EXPECT_EQ(guard.AnotherLauncherInstalls(), c.anotherLauncher);
        EXPECT_EQ(log.Contains("Another launcher is installing, wait for it: " + guardFile), c.anotherLauncher)
            << log.Text();
        const std::string madeNot =
            "Install guard cannot be made (" + std::to_string(c.error) + "), go on without it: " + guardFile;
        EXPECT_EQ(log.Contains(madeNot), !c.anotherLauncher) << log.Text();
    }
}

// Files under "%USER%\" of the test's own, and the guard of the launcher's own journal (beside
// the test program) held by another launcher.
class FileListUnderGuardTest : public testing::Test
{
protected:
    FileListUnderGuardTest()
        : m_cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_updater(m_cancel.get(), nullptr, m_cache.Name())
    {
    }

    test_support::ScratchFolder m_scratch{L"guarded-list"};
    test_support::ScopedEnvironmentVariable m_profile{L"USERPROFILE", m_scratch.Path()};
    install_test::ContextScope m_context{true};
    install_test::DownloadCache m_cache;
    install_test::LauncherJournal m_journal;
    UniqueHandle m_cancel;
    kovex::FileInfo m_manifest;
    BuiltinUpdater m_updater;
};

TEST_F(FileListUnderGuardTest, NoListBeginsWhileAnotherLaunchersInstallRuns)
{
    const std::wstring destination = m_scratch / L"app.bin";
    struct Case
    {
        const char* name;
        bool cancel; // the user closes the dialog while the list waits; else the other install ends
    };
    for (const Case c : {Case{"the other install ends", false}, Case{"the job is canceled", true}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_support::WriteFileBytes(destination, "old"));
        const std::string bytes = std::string("new ") + c.name;
        std::vector<kovex::_FileInfoFile> files = {
            install_test::Entry(L"%USER%\\app.bin", m_cache.Add(bytes), static_cast<std::int64_t>(bytes.size()))};
        OtherLauncher other(m_journal.Path());
        ASSERT_TRUE(other.Holding());
        const test_support::DailyLogTail log;
        std::string thrown = "(still running)";
        std::atomic<bool> ended{false};
        std::thread list([&] {
            thrown = test_support::MessageOf([&] { m_updater.ProcessFileList(m_manifest, files); });
            ended = true;
        });
        const bool waited =
            test_support::WaitUntil([&] { return log.Contains("Another launcher is installing"); }, 15000);
        EXPECT_TRUE(waited) << log.Text();
        EXPECT_FALSE(ended.load());
        EXPECT_FALSE(test_support::Exists(m_journal.Path())) << "the list began beside the other install";
        EXPECT_EQ(test_support::ReadFileBytes(destination), "old");

        if (c.cancel)
            ::SetEvent(m_cancel.get());
        else
            other.LetGo();
        EXPECT_TRUE(test_support::WaitUntil([&] { return ended.load(); }, 15000));
        list.join();
        if (c.cancel)
        {
            EXPECT_EQ(thrown, "Job is canceled.");
            EXPECT_EQ(test_support::ReadFileBytes(destination), "old");
            ::ResetEvent(m_cancel.get());
        }
        else
        {
            EXPECT_EQ(thrown, "<no exception>") << "the list runs once the other install has ended";
            EXPECT_EQ(test_support::ReadFileBytes(destination), bytes);
        }
    }
}

} // namespace
