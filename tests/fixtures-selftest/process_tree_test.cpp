// The processes that the box driver and the kill matrix end with a launcher: what it started, and
// never a process whose ended parent's id the launcher was given again.
#include "child_process.h"
#include "process_tree.h"
#include "time_scale.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include <set>
#include <string>
#include <vector>

using namespace test_support;

namespace
{

TEST(ProcessTree, HoldsWhatTheRootsStartedAndNoProcessThatBeganBeforeItsParent)
{
    // Ids as a snapshot gives them; 8 is the launcher, which took the id of a process that had
    // started 20 and 24 long before and then ended.
    const std::vector<ProcessEntry> processes = {
        {8, 4, 1000},   // the launcher
        {12, 8, 1001},  // a command it started
        {16, 12, 1002}, // what the command started
        {20, 8, 100},   // began before the launcher: its parent was the id's earlier holder
        {24, 20, 101},  // ... and what that one started
        {28, 8, 0},     // its start time cannot be read
        {32, 32, 50},   // its own parent
        {36, 99, 1003}, // its parent is not running
    };
    EXPECT_EQ(ProcessTree({8}, processes), (std::set<DWORD>{8, 12, 16}));
    EXPECT_EQ(ProcessTree({12, 32}, processes), (std::set<DWORD>{12, 16, 32}));
    EXPECT_EQ(ProcessTree({}, processes), std::set<DWORD>{});
}

// Started by the test below: waits, bounded, until that test has looked.
TEST(ProcessTreeChild, DISABLED_WaitsForTheLook)
{
    const HANDLE looked = ::OpenEventW(SYNCHRONIZE, FALSE, _wgetenv(L"YAU_TREE_EVENT"));
    ASSERT_NE(looked, nullptr);
    ::WaitForSingleObject(looked, test_support::ScaledBound(30000));
    ::CloseHandle(looked);
}

TEST(ProcessTree, TheRunningProcessesGiveThisProgramsChildAndNotItsParent)
{
    const std::wstring name = L"yau-tree-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE looked = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(looked, nullptr);
    ChildProcess child = StartSelf(L"ProcessTreeChild.DISABLED_WaitsForTheLook", L"YAU_TREE_EVENT", name);
    ASSERT_TRUE(child.Started());

    const std::vector<ProcessEntry> processes = RunningProcessEntries();
    DWORD parent = 0;
    for (const ProcessEntry& process : processes)
        if (process.id == ::GetCurrentProcessId())
            parent = process.parent;
    const std::set<DWORD> tree = ProcessTree({::GetCurrentProcessId()}, processes);
    ::SetEvent(looked);
    EXPECT_EQ(tree.count(child.ProcessId()), 1u);
    EXPECT_EQ(tree.count(parent), 0u);
    EXPECT_EQ(child.Finish(30000), ChildResult::EndedWith(0));
    ::CloseHandle(looked);
}

} // namespace
