// The launcher program itself, run under the test prefix's display, with its message boxes read
// and answered as a user would.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "wait_until.h"

namespace
{
struct Box
{
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
};

// A message box of the process: a top-level "#32770" window with a static text (id 0xFFFF).
Box FindMessageBox(DWORD processId)
{
    struct Search
    {
        DWORD processId;
        Box box;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t className[32] = {};
            ::GetClassNameW(window, className, 32);
            if (owner != s.processId || std::wstring(className) != L"#32770" || !::IsWindowVisible(window))
                return TRUE;
            wchar_t text[512] = {};
            if (::GetDlgItemTextW(window, 0xFFFF, text, 512) == 0)
                return TRUE;
            wchar_t caption[256] = {};
            ::GetWindowTextW(window, caption, 256);
            s.box = {window, caption, text};
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

TEST(LauncherProgram, SecondLauncherOnlyShowsTheAlreadyRunningBox)
{
    // The first launcher, as far as the second can tell.
    const HANDLE first = ::CreateEventW(nullptr, FALSE, TRUE, L"KOVEX Launcher");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(::GetLastError(), 0u);

    for (const wchar_t* options : {L"", L" -uninstall"})
    {
        SCOPED_TRACE(std::wstring(options).empty() ? "update" : "uninstall");
        test_support::ChildProcess launcher(L"\"" + test_support::FixturePath(L"AutoUpdater.exe") + L"\"" +
                                            options);
        ASSERT_TRUE(launcher.Started());
        Box box;
        EXPECT_TRUE(test_support::WaitUntil(
            [&] { return (box = FindMessageBox(launcher.ProcessId())).window != nullptr; }, 30000));
        EXPECT_EQ(box.text, L"KOVEX Launcher is already running.");
        if (box.window != nullptr)
            ::PostMessageW(box.window, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(launcher.WaitForExit(15000));
    }
    EXPECT_EQ(::WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the first launcher's event was taken";
    ::CloseHandle(first);
}
} // namespace
