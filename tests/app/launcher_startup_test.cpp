// The start-up checks: one launcher at a time, a running client closed only when the user says
// so, and a worker that waits for the dialog's window without outliving a dialog that never came.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AutoUpdaterDlg.h"
#include "LauncherStartup.h"
#include "UninstallWorker.h"
#include "UpdateThreadParam.h"
#include "UpdateWorker.h"

#include "time_scale.h"

namespace
{
// What the fake start-up system saw, call by call, so that each case can compare whole vectors
// with what it expects.
struct StartupRecord
{
    std::vector<std::wstring> createdNames;
    int closedHandles = 0;
    // Each message box as "caption|text|type", with "(default)" standing for a null caption.
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> runs;
    std::vector<std::wstring> logs;
};

// Never a real object: the fakes only hand it back, count its closing and compare it.
HANDLE const kFakeEvent = reinterpret_cast<HANDLE>(0x1234);

// Every named event answers with `lastError`; the user answers `answer`.
StartupSystem FakeStartup(StartupRecord& record, DWORD lastError, HANDLE returned, int answer = IDOK)
{
    // Every fake captures `record` by reference, so the returned system must not be used after
    // that record is gone.
    StartupSystem system;
    system.createNamedEvent = [&record, lastError, returned](const wchar_t* name, DWORD& error) {
        record.createdNames.push_back(name);
        error = lastError;
        return returned;
    };
    system.closeHandle = [&record](HANDLE) { ++record.closedHandles; };
    system.messageBox = [&record, answer](const wchar_t* text, const wchar_t* caption, UINT type) {
        record.boxes.push_back(std::wstring(caption != nullptr ? caption : L"(default)") + L"|" + text +
                               L"|" + std::to_wstring(type));
        return answer;
    };
    // Records "program parameters wait" and reports exit code 0 for every program run.
    system.runAndWait = [&record](const CString& program, const CString& parameters, DWORD wait) {
        record.runs.push_back(std::wstring(program.GetString()) + L" " + parameters.GetString() + L" " +
                              std::to_wstring(wait));
        return DWORD{0};
    };
    system.log = [&record](StartupLogLevel, const CString& text) { record.logs.push_back(text.GetString()); };
    return system;
}

// The four cases differ only in what creating the named event answers: its last error and the
// handle it returns.
TEST(SingleInstance, AnotherLauncherEndsThisRunWhateverItsRights)
{
    const struct
    {
        const char* name;
        DWORD lastError;
        HANDLE returned;
        bool goesOn;
        int closed;
        const wchar_t* log; // null: none
    } cases[] = {
        {"first launcher", 0, kFakeEvent, true, 0, nullptr},
        {"already exists", ERROR_ALREADY_EXISTS, kFakeEvent, false, 1, L"Auto updater is already running"},
        // The other launcher's event may not be opened: it runs with other rights.
        {"access denied", ERROR_ACCESS_DENIED, nullptr, false, 0, L"Auto updater is already running"},
        {"other error", ERROR_INVALID_HANDLE, nullptr, true, 0, L"Auto updater create event fail: 6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartupRecord record;
        // Starts non-null so that the check below also shows the call clears `held` when it stops
        // the run.
        HANDLE held = reinterpret_cast<HANDLE>(0x1);
        EXPECT_EQ(TakeSingleInstance(FakeStartup(record, c.lastError, c.returned), held), c.goesOn);
        // Exactly one event, by that name, is asked for, whatever the answer.
        ASSERT_EQ(record.createdNames, std::vector<std::wstring>{L"KOVEX Launcher"});
        // Only a handle that came back with ERROR_ALREADY_EXISTS is closed; with access denied
        // there is no handle to close, and the first launcher keeps its own.
        EXPECT_EQ(record.closedHandles, c.closed);
        EXPECT_EQ(held, c.goesOn ? c.returned : nullptr);
        EXPECT_EQ(record.logs, c.log ? std::vector<std::wstring>{c.log} : std::vector<std::wstring>{});
        if (c.goesOn)
        {
            EXPECT_TRUE(record.boxes.empty());
        }
        else
        {
            // A stopped run shows one box with the default caption and type 0; an unexpected error
            // only logs and lets the run go on.
            EXPECT_EQ(record.boxes,
                      std::vector<std::wstring>{L"(default)|KOVEX Launcher is already running.|0"});
        }
    }
}

TEST(SingleInstance, RealEventOfARunningLauncherIsLeftAlone)
{
    // Auto-reset and created signalled, so the wait below tells whether the second launcher's call
    // consumed the signal.
    const HANDLE first = ::CreateEventW(nullptr, FALSE, TRUE, L"KOVEX Launcher");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(::GetLastError(), 0u) << "another launcher runs in the test prefix";

    // The real system, except that the box is counted instead of shown, so nothing waits for a
    // user.
    StartupSystem system = RealStartupSystem();
    int boxes = 0;
    system.messageBox = [&boxes](const wchar_t*, const wchar_t*, UINT) { return ++boxes, IDOK; };
    HANDLE second = nullptr;
    EXPECT_FALSE(TakeSingleInstance(system, second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(boxes, 1);
    // Still signalled: the second launcher took nothing from it.
    EXPECT_EQ(::WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    ::CloseHandle(first);

    // With the first handle closed the name is free again, so this call creates the event and
    // keeps it.
    HANDLE third = nullptr;
    EXPECT_TRUE(TakeSingleInstance(system, third));
    EXPECT_NE(third, nullptr);
    ::CloseHandle(third);
}

TEST(ClientClose, PromptOnlyForARunningClientAndTaskkillOnlyAfterYes)
{
    const struct
    {
        const char* name;
        // ERROR_ALREADY_EXISTS on the client's probe event is how a running client shows itself; 0
        // means none runs.
        DWORD clientEventError;
        int answer;
        bool goesOn;
        bool prompted;
        bool killed;
    } cases[] = {
        {"no client", 0, IDYES, true, false, false},
        {"client, yes", ERROR_ALREADY_EXISTS, IDYES, true, true, true},
        {"client, no", ERROR_ALREADY_EXISTS, IDNO, false, true, false},
        {"client, box closed", ERROR_ALREADY_EXISTS, IDCANCEL, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartupRecord record;
        // The result is whether the run goes on: only "no client" and a yes answer let it.
        EXPECT_EQ(
            CloseRunningClient(FakeStartup(record, c.clientEventError, kFakeEvent, c.answer), L"close it?"),
            c.goesOn);
        EXPECT_EQ(record.createdNames, std::vector<std::wstring>{L"KOVEX3.X_MAIN"});
        EXPECT_EQ(record.closedHandles, 1) << "the probe's handle is closed at once";
        // Type 4 is MB_YESNO; no box at all when no client runs.
        EXPECT_EQ(record.boxes, c.prompted ? std::vector<std::wstring>{L"TOLKA KOVEX|close it?|4"}
                                           : std::vector<std::wstring>{});
        ASSERT_EQ(record.runs.size(), c.killed ? 1u : 0u);
        if (c.killed)
        {
            // The trailing number is the wait, INFINITE as an unsigned 32-bit value: the kill is
            // waited for to the end.
            EXPECT_NE(record.runs[0].find(L"taskkill.exe /f /im KOVEXExplorer_ARM64_MT.exe 4294967295"),
                      std::wstring::npos)
                << record.runs[0];
        }
    }
}

TEST(WorkerStart, WaitForTheWindowEndsOnTheCancelEventWhenNoWindowComes)
{
    // Never shown, so its window never becomes ready and only the cancel event can end the wait.
    CAutoUpdaterDlg dialog(DialogJob::Update, nullptr);
    const HANDLE cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    UpdateThreadParam param{cancel, &dialog};

    bool result = true;
    std::thread worker([&] { result = WaitForDialogWindow(param); });
    ::Sleep(50);
    ::SetEvent(cancel);
    worker.join();
    EXPECT_FALSE(result);
    // No window was ever made, so there is none to hand to the job.
    EXPECT_EQ(DialogWindowOf(param), nullptr);

    // The window exists and the job goes on.
    ::ResetEvent(cancel);
    ::SetEvent(dialog.WindowReadyEvent());
    // With only the ready event set, the wait succeeds.
    EXPECT_TRUE(WaitForDialogWindow(param));
    // Both set: the dialog has already ended, the job must not start.
    ::SetEvent(cancel);
    EXPECT_FALSE(WaitForDialogWindow(param));
    ::CloseHandle(cancel);
}

// A dialog whose ready event could not be made: neither worker may leave it open, or the run
// would wait for a user to close it.
TEST(WorkerStart, WithoutAReadyEventEachWorkerStillClosesTheDialog)
{
    const struct
    {
        const char* name;
        LPTHREAD_START_ROUTINE routine;
    } workers[] = {{"update", UpdateProcessThread}, {"uninstall", UninstallProcessThread}};
    for (const auto& w : workers)
    {
        SCOPED_TRACE(w.name);
        // Built so that it has no ready event, as the next assertion checks; the workers must cope
        // with that.
        CAutoUpdaterDlg dialog(DialogJob::Update, nullptr, nullptr);
        ASSERT_EQ(dialog.WindowReadyEvent(), nullptr);
        const HANDLE cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(cancel, nullptr);
        UpdateThreadParam param{cancel, &dialog};
        // Started before DoModal, so the worker runs while the modal loop waits for someone to
        // close the dialog.
        const HANDLE worker = ::CreateThread(nullptr, 0, w.routine, &param, 0, nullptr);
        ASSERT_NE(worker, nullptr);

        // Should the worker not close it, the test does, after a bound.
        const HANDLE testDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool closedByTheTest = false;
        std::thread watchdog([&] {
            // ScaledBound stretches the bound for slow hosts; only if it passes before the dialog
            // ends does the test post the close itself.
            if (::WaitForSingleObject(testDone, test_support::ScaledBound(5000)) == WAIT_TIMEOUT)
            {
                closedByTheTest = true;
                ::PostMessageW(DialogWindowOf(param), WM_CLOSE, 0, 0);
            }
        });
        // IDCANCEL whoever closed it, which is why `closedByTheTest` is what tells the two cases
        // apart.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        ::SetEvent(testDone);
        watchdog.join();
        ::SetEvent(cancel);
        // Setting the cancel event first lets a worker that is still waiting end, so a hang shows
        // up as a timeout rather than a stuck test.
        EXPECT_EQ(::WaitForSingleObject(worker, test_support::ScaledBound(10000)), WAIT_OBJECT_0);
        EXPECT_FALSE(closedByTheTest) << "the worker left the dialog open";
        ::CloseHandle(worker);
        ::CloseHandle(testDone);
        ::CloseHandle(cancel);
    }
}
} // namespace
