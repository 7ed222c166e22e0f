// Linux programs started from a test program: their exit code and output come back, a kill
// reaches what they started, and starting them leaves the test program's own handles alone.
#include "child_process.h"
#include "linux_process.h"
#include "scratch_folder.h"
#include "unique_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace test_support;

namespace
{

TEST(LinuxProcess, GivesTheExitCodeAndTheOutput)
{
    ScratchFolder folder(L"linux");
    std::string output;
    EXPECT_EQ(RunLinuxProgram({L"/bin/sh", L"-c", L"echo \"said $1\"; exit 3", L"sh", L"a \"quoted\" word"},
                              folder.Path(), 30000, &output),
              3);
    EXPECT_EQ(output, "said a \"quoted\" word\n");
}

TEST(LinuxProcess, KillEndsTheProgramAndWhatItStarted)
{
    ScratchFolder folder(L"linux");
    const std::wstring mark = UnixPathOf(folder / L"late-mark");
    // The background child would leave its mark two seconds in, unless the kill reached it too.
    LinuxProcess process({L"/bin/sh", L"-c", L"(sleep 2; touch \"$1\") & sleep 300", L"sh", mark},
                         folder.Path());
    EXPECT_FALSE(process.Ended());
    ASSERT_TRUE(process.Kill());
    EXPECT_EQ(process.ExitCode(), 128 + 9);
    ::Sleep(3000);
    EXPECT_FALSE(FileExists(mark));
}

// A handle the test holds, and how to tell it is still the object it was opened on: a value
// that Wine closed reads as invalid, or as another object once the value is handed out again.
struct HeldHandle
{
    UniqueHandle handle;
    std::wstring file; // the file it was opened on; empty for an event
    bool signalled = false;

    std::string Problem() const
    {
        if (file.empty())
        {
            const DWORD state = ::WaitForSingleObject(handle.get(), 0);
            if (state == WAIT_FAILED)
                return "event closed (error " + std::to_string(::GetLastError()) + ")";
            return (state == WAIT_OBJECT_0) == signalled ? "" : "event value now holds another object";
        }
        std::wstring path(MAX_PATH * 2, L'\0');
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0 || length >= path.size())
            return "file handle closed (error " + std::to_string(::GetLastError()) + ")";
        path.resize(length);
        const std::wstring name = file.substr(file.rfind(L'\\'));
        return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0
                   ? ""
                   : "file handle now holds another file";
    }
};

// Wine hands back, for a Unix program, the thread handle of the start before it: by then that
// value may name a handle the test made since. A child start must leave it alone.
TEST(LinuxProcess, AUnixProgramStartedAsAChildClosesNoHandleOfTheTestProgram)
{
    {
        ChildProcess windows(L"cmd.exe /c exit 0");
        ASSERT_TRUE(windows.Started());
        ASSERT_TRUE(windows.WaitForExit(30000));
    }
    // The lowest free values: the thread handle's among them.
    std::vector<UniqueHandle> events;
    for (int i = 0; i < 8; ++i)
        events.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

    const ChildProcess unix(L"/bin/true");
    EXPECT_FALSE(unix.Started()); // nothing on the Windows side to wait for
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_NE(::WaitForSingleObject(events[i].get(), 0), WAIT_FAILED) << "event " << i;
}

// Each start through linux_process.h is a Windows child's, and the Unix start happens in that
// child. Handles made just before each start (the likeliest to reuse a freed value) and
// long-held ones must all survive a run of starts and kills.
TEST(LinuxProcess, StartsAndKillsLeaveEveryHandleOfTheTestProgramOpen)
{
    constexpr int ROUNDS = 24;
    ScratchFolder folder(L"linux-handles");
    std::vector<HeldHandle> held;
    const auto hold = [&](int round) {
        for (int i = 0; i < 4; ++i)
        {
            HeldHandle event;
            event.signalled = i % 2 == 0;
            event.handle.reset(::CreateEventW(nullptr, TRUE, event.signalled ? TRUE : FALSE, nullptr));
            held.push_back(std::move(event));
        }
        HeldHandle file;
        file.file = folder / (L"held-" + std::to_wstring(round) + L".txt");
        file.handle.reset(::CreateFileW(file.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        held.push_back(std::move(file));
    };
    hold(-1);
    for (const HeldHandle& h : held)
        ASSERT_EQ(h.Problem(), "");

    for (int round = 0; round < ROUNDS; ++round)
    {
        hold(round);
        const std::wstring status = folder / (L"run-" + std::to_wstring(round));
        ASSERT_TRUE(::CreateDirectoryW(status.c_str(), nullptr));
        if (round % 2 == 0)
            ASSERT_EQ(RunLinuxProgram({L"/bin/true"}, status, 30000), 0) << "round " << round;
        else
        {
            LinuxProcess sleeper({L"/bin/sleep", L"60"}, status);
            ASSERT_TRUE(sleeper.Kill()) << "round " << round;
        }
        for (size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(held[i].Problem(), "")
                << "handle " << i << " of " << held.size() << " after round " << round;
    }
}

} // namespace
