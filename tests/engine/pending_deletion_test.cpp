/*
 * Checks WithdrawPendingDeletion against the system's real list of delayed file operations, which
 * the tests fill through MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT. A withdrawal must remove
 * only the deletion pair for its file, matching the name in any letter case. It must keep every
 * other pair in its order and leave no strings once the last pair goes. It must also keep a
 * request that another program queues after the withdrawal has read the list. Each test holds a
 * PendingRenamesGuard, whose static Strings and DeletionPending read the list back.
 */
#include "PendingDeletion.h"

#include "InstallSystemApi.h"

#include "install_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using install_test::PendingRenamesGuard;

TEST(WithdrawPendingDeletion, TakesBackOnlyThatDeletion)
{
    const PendingRenamesGuard restore;
    const test_support::ScratchFolder scratch(L"pending");
    const std::wstring ours = scratch / L"app.exe.temp";
    const std::wstring other = scratch / L"other.dll.temp";
    const std::wstring renamed = scratch / L"renamed.dll";
    // Requests of other programs, before and after ours: a deletion and a rename.
    ASSERT_TRUE(::MoveFileExW(other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // Ours goes between the other deletion and the rename, so withdrawing it must close a gap in
    // the middle of the list.
    ASSERT_TRUE(::MoveFileExW(ours.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // A delayed rename records a source with a non-empty destination, unlike the deletions, whose
    // destination string is empty.
    ASSERT_TRUE(::MoveFileExW(renamed.c_str(), (renamed + L".new").c_str(),
                              MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // Snapshot of the list after all three requests, from which the expected result is built.
    const std::vector<std::wstring> before = PendingRenamesGuard::Strings();

    // The name in another letter case is the same file.
    std::wstring upper = ours;
    // towupper turns every character upper-case, drive and folders included, while the entry keeps
    // the original case.
    for (wchar_t& ch : upper)
        ch = static_cast<wchar_t>(::towupper(ch));
    EXPECT_TRUE(WithdrawPendingDeletion(upper.c_str()));

    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(ours));
    EXPECT_TRUE(PendingRenamesGuard::DeletionPending(other));
    std::vector<std::wstring> expected = before;
    // The list is a flat run of source and destination strings, so stepping by two visits each
    // source; i + 1 < size keeps the pair whole.
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2)
    {
        if (::lstrcmpiW(expected[i].c_str(), (L"\\??\\" + ours).c_str()) == 0)
        {
            // Both strings of the pair go, the source and its empty destination; erasing one alone
            // would misalign every later pair.
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i),
                           expected.begin() + static_cast<std::ptrdiff_t>(i + 2));
            // Only one deletion of ours was queued, so the first match is the only one.
            break;
        }
    }
    EXPECT_EQ(PendingRenamesGuard::Strings(), expected) << "every other request stays, in its order";

    // Nothing pending for the name: nothing to do.
    EXPECT_TRUE(WithdrawPendingDeletion(ours.c_str()));
    // The repeat call reports success and leaves the list exactly as it was.
    EXPECT_EQ(PendingRenamesGuard::Strings(), expected);
}

TEST(WithdrawPendingDeletion, LastRequestTakesTheListWithIt)
{
    const PendingRenamesGuard restore;
    HKEY key = nullptr;
    // Deleting the value first makes ours the only request, so its withdrawal removes the last
    // pair; opening this key for writing needs administrator rights.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                              KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    ::RegDeleteValueW(key, L"PendingFileRenameOperations");
    ::RegCloseKey(key);
    const test_support::ScratchFolder scratch(L"pending");
    const std::wstring ours = scratch / L"app.exe.temp";
    ASSERT_TRUE(::MoveFileExW(ours.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    EXPECT_TRUE(WithdrawPendingDeletion(ours.c_str()));
    // With the last pair gone, Strings has nothing to return.
    EXPECT_TRUE(PendingRenamesGuard::Strings().empty());
}

// Another installer adds its request while the withdrawal is under way (after the withdrawal
// has read the list once): that request must survive the write.
TEST(WithdrawPendingDeletion, KeepsWhatAnotherInstallerAddsMeanwhile)
{
    const PendingRenamesGuard restore;
    const test_support::ScratchFolder scratch(L"pending");
    const std::wstring ours = scratch / L"app.exe.temp";
    // Static, because the hook below is a lambda without captures and can reach only state that is
    // not on the stack.
    static std::wstring s_other;
    s_other = scratch / L"other.dll.temp";
    ASSERT_TRUE(::MoveFileExW(ours.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    static bool s_added;
    s_added = false;
    InstallSystemApi api = RealInstallSystemApi();
    // The hook forwards to the real call, then on the first successful read that fills a buffer
    // (data non-null, unlike a size query) queues another program's deletion once, so that request
    // appears after the withdrawal has read the list.
    api.RegQueryValueExW = [](HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                              LPDWORD size) -> LSTATUS {
        const LSTATUS status = RealInstallSystemApi().RegQueryValueExW(key, name, reserved, type, data, size);
        if (data != nullptr && status == ERROR_SUCCESS && !s_added)
        {
            s_added = true;
            ::MoveFileExW(s_other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
        return status;
    };
    // The override lasts until seam leaves scope, so the withdrawal's registry reads go through
    // the hook.
    const CInstallSystemApiOverride seam(api);

    EXPECT_TRUE(WithdrawPendingDeletion(ours.c_str()));
    // Guards the test itself: without a read through the hook, no concurrent request was made and
    // the last check would prove nothing.
    EXPECT_TRUE(s_added) << "the withdrawal did not read the list";
    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(ours));
    EXPECT_TRUE(PendingRenamesGuard::DeletionPending(s_other)) << "the other installer's request was lost";
}

} // namespace
