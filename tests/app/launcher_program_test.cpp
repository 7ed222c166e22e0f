// The launcher program itself, run under the test prefix's display, with its message boxes read
// and answered as a user would.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "file_bytes.h"
#include "https_peer.h"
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
// A registry value of the test prefix's machine hive, removed again when the test ends; the
// maker's tree goes too when the test made it.
class MachineValue
{
public:
    MachineValue(const wchar_t* subKey, const wchar_t* name) : m_subKey(subKey), m_name(name)
    {
        HKEY root = nullptr;
        m_hadRoot = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOLKA Rarar", 0, KEY_READ, &root) ==
                    ERROR_SUCCESS;
        if (m_hadRoot)
            ::RegCloseKey(root);
        EXPECT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, subKey, name, REG_SZ, L"1", 4), ERROR_SUCCESS);
    }
    ~MachineValue()
    {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, m_subKey, m_name);
        if (!m_hadRoot)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOLKA Rarar");
    }
    bool Exists() const
    {
        return ::RegGetValueW(HKEY_LOCAL_MACHINE, m_subKey, m_name, RRF_RT_REG_SZ, nullptr, nullptr,
                              nullptr) == ERROR_SUCCESS;
    }

private:
    const wchar_t* m_subKey;
    const wchar_t* m_name;
    bool m_hadRoot = false;
};

// "config.ini" beside the launcher for one test; one that was there before comes back.
class LauncherConfig
{
public:
    explicit LauncherConfig(const std::string& lines) : m_path(test_support::FixturePath(L"config.ini"))
    {
        m_had = ::GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (m_had)
            m_saved = test_support::ReadFileBytes(m_path);
        EXPECT_TRUE(test_support::WriteFileBytes(m_path, lines));
    }
    ~LauncherConfig()
    {
        ::DeleteFileW(m_path.c_str());
        if (m_had)
            test_support::WriteFileBytes(m_path, m_saved);
    }

private:
    std::wstring m_path;
    bool m_had = false;
    std::string m_saved;
};

// The whole uninstall run: gate (probe at the local peer), dialog, worker, product step, the
// use check, and the dialog closed by the worker, with no message box on the way.
TEST(LauncherProgram, UninstallRunEndsByItselfAndKeepsYCommonForAnotherProduct)
{
    test_support::HttpsPeer peer;
    const LauncherConfig config("[Network]\r\nProbeUrl=" + peer.Url("/bytes/10") + "\r\n");
    const MachineValue other(L"SOFTWARE\\TOLKA Rarar\\YCommon", L"Use_YauOtherProduct");
    const MachineValue own(L"SOFTWARE\\TOLKA Rarar\\YCommon", L"Use_KOVEX3.0_ARM64");

    test_support::ChildProcess launcher(L"\"" + test_support::FixturePath(L"AutoUpdater.exe") +
                                        L"\" -uninstall");
    ASSERT_TRUE(launcher.Started());
    Box box;
    const bool ended = test_support::WaitUntil(
        [&] {
            if ((box = FindMessageBox(launcher.ProcessId())).window != nullptr)
                return true;
            return launcher.WaitForExit(0);
        },
        60000);
    EXPECT_TRUE(ended);
    EXPECT_EQ(box.window, nullptr) << "a box came up";
    EXPECT_EQ(box.text, L"");
    if (box.window != nullptr)
        ::PostMessageW(box.window, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(launcher.WaitForExit(15000));

    EXPECT_FALSE(own.Exists()) << "the product's own use registration goes";
    EXPECT_TRUE(other.Exists()) << "another product still uses YCommon";
    EXPECT_GE(peer.Log().Requests().size(), 1u) << "the gate's probe reached the peer";
}
} // namespace
