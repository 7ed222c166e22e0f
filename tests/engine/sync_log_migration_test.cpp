/*
 * These tests run MigrateSyncLogs on a scratch source and destination. Put() seeds files below the
 * source, and Copies() reads the destination's top-level files back. The tests expect each file
 * named PXSyncLog.db, in any letter case, to be copied as "<folder two levels above>_PXSyncLog.db"
 * while the source stays in place. Copies overwrite earlier ones, and a missing source creates
 * nothing. Unreadable or blocked files are passed over without throwing, and links in either tree
 * are refused and logged. The last test checks that MigrateEarlierProductLogs finds the same
 * layout under the logged-on user's local app data.
 */
#include "SyncLogMigration.h"

#include "KnownFolders.h"
#include "child_process.h"
#include "daily_log.h"
#include "file_bytes.h"
#include "file_links.h"
#include "install_test_support.h"
#include "scratch_folder.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

class SyncLogMigration : public ::testing::Test
{
protected:
    // These paths mirror the Tolka\TolkaOstrel and KOVEX\migration folders that the last test uses
    // under local app data.
    fs::path Source() const { return fs::path(m_scratch.Path()) / L"Tolka" / L"TolkaOstrel"; }
    fs::path Destination() const { return fs::path(m_scratch.Path()) / L"KOVEX" / L"migration"; }

    void Put(const std::wstring& relative, const std::string& content) const
    {
        const fs::path file = Source() / relative;
        fs::create_directories(file.parent_path());
        // A fatal assertion inside a helper returns only from Put, so the calling test keeps going
        // after a failed write.
        ASSERT_TRUE(test_support::WriteFileBytes(file, content)) << file;
    }

    // Name -> content of every file in the destination folder.
    std::map<std::wstring, std::string> Copies() const
    {
        std::map<std::wstring, std::string> copies;
        // The error_code overload makes a missing destination yield an empty map instead of
        // throwing.
        std::error_code ignored;
        // Only top-level regular files count, so a folder sitting at a copy's name is not listed.
        for (const fs::directory_entry& entry : fs::directory_iterator(Destination(), ignored))
            if (entry.is_regular_file())
                copies[entry.path().filename().wstring()] = test_support::ReadFileBytes(entry.path());
        return copies;
    }

    test_support::ScratchFolder m_scratch{L"sync-logs"};
};

TEST_F(SyncLogMigration, EachLogIsCopiedUnderTheNameOfTheFolderTwoLevelsAboveAndTheSourcesStay)
{
    Put(L"alice\\device1\\PXSyncLog.db", "alice");
    Put(L"bob\\device9\\pxsynclog.DB", "bob");
    Put(L"carol\\device2\\other.db", "not a log");
    // other.db and PXSyncLog.db.bak must be ignored: the name has to match in full, though letter
    // case may differ.
    Put(L"dave\\PXSyncLog.db.bak", "not a log either");

    MigrateSyncLogs(Source(), Destination());

    // alice\device1\PXSyncLog.db becomes alice_PXSyncLog.db, and bob's copy takes this spelling
    // even though its source is pxsynclog.DB.
    const std::map<std::wstring, std::string> expected = {{L"alice_PXSyncLog.db", "alice"},
                                                          {L"bob_PXSyncLog.db", "bob"}};
    EXPECT_EQ(Copies(), expected);
    EXPECT_TRUE(fs::exists(Source() / L"alice\\device1\\PXSyncLog.db"));
    EXPECT_TRUE(fs::exists(Source() / L"bob\\device9\\pxsynclog.DB"));
}

TEST_F(SyncLogMigration, TwoLogsOfOneAccountLeaveOneCopyAndAnEarlierCopyIsOverwritten)
{
    // Both logs sit under A, so both map to A_PXSyncLog.db, and the file already there must be
    // replaced.
    Put(L"A\\B\\PXSyncLog.db", "from B");
    Put(L"A\\C\\pxsynclog.DB", "from C");
    fs::create_directories(Destination());
    ASSERT_TRUE(test_support::WriteFileBytes(Destination() / L"A_PXSyncLog.db", "left by an earlier run"));

    MigrateSyncLogs(Source(), Destination());

    const std::map<std::wstring, std::string> copies = Copies();
    ASSERT_EQ(copies.size(), 1u);
    // Whichever the walk met last; never the earlier run's copy.
    const std::string kept = copies.begin()->second;
    EXPECT_TRUE(kept == "from B" || kept == "from C") << kept;
}

TEST_F(SyncLogMigration, AMissingSourceCreatesNothing)
{
    // Nothing was put, so the source folder does not exist.
    MigrateSyncLogs(Source(), Destination());
    EXPECT_FALSE(fs::exists(Destination()));
}

TEST_F(SyncLogMigration, FailuresArePassedOverAndTheOtherLogsAreStillCopied)
{
    // Each account sets up one case: "held" is locked, "taken" collides with a folder, "shared" is
    // held open by another process, and "fine" has no obstacle.
    Put(L"held\\device\\PXSyncLog.db", "held");
    Put(L"taken\\device\\PXSyncLog.db", "taken");
    Put(L"shared\\device\\PXSyncLog.db", "shared");
    Put(L"fine\\device\\PXSyncLog.db", "fine");
    // A name collision: a folder already has the copy's name.
    fs::create_directories(Destination() / L"taken_PXSyncLog.db");
    // A file in use that nobody may read.
    const HANDLE locked = ::CreateFileW((Source() / L"held\\device\\PXSyncLog.db").c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    // Another program that holds its log open the way a running client does.
    const std::wstring ready = L"yau-sync-log-held-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE readyEvent = ::CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    test_support::ChildProcess holder(L"\"" + test_support::FixturePath(L"file_holder.exe") + L"\" hold \"" +
                                      (Source() / L"shared\\device\\PXSyncLog.db").wstring() + L"\" 1 " +
                                      ready);
    // If the holder never signals within the scaled 20 seconds, held is false. The migration still
    // runs, and the miss is reported below instead of aborting here.
    const bool held = holder.Started() &&
                      ::WaitForSingleObject(readyEvent, test_support::ScaledBound(20000)) == WAIT_OBJECT_0;

    EXPECT_NO_THROW(MigrateSyncLogs(Source(), Destination()));
    ::CloseHandle(locked);
    ::CloseHandle(readyEvent);

    const std::map<std::wstring, std::string> copies = Copies();
    EXPECT_EQ(copies.count(L"held_PXSyncLog.db"), 0u);
    EXPECT_EQ(copies.count(L"taken_PXSyncLog.db"), 0u);
    // at() throws if the fine copy is missing, which fails the test.
    EXPECT_EQ(copies.at(L"fine_PXSyncLog.db"), "fine");
    if (held)
        EXPECT_EQ(copies.at(L"shared_PXSyncLog.db"), "shared");
    else
        ADD_FAILURE() << "the file holder did not start";
}

// Both folders are the user's, and the installing launcher has more rights: links planted in
// them are neither read through nor written through, and each is logged.
TEST_F(SyncLogMigration, PlantedLinksAreNeitherReadNorWrittenThrough)
{
    struct Case
    {
        const char* what;
        std::wstring link;   // below the scratch folder
        std::wstring target; // below the scratch folder
        bool isFolder;
        const char* logLine;
        std::vector<std::wstring> copies; // what the destination then holds, when it is no link
    };
    const std::wstring source = L"Tolka\\TolkaOstrel\\";
    const std::wstring destination = L"KOVEX\\migration\\";
    // Each case plants one link that leads into "outside"; the migration must leave that folder as
    // it was.
    const Case cases[] = {
        {"a folder of the source is a link", source + L"linked", L"outside", true,
         "Sync log migration: recursive_directory_iterator::operator++ refused a link: ", {L"fine_PXSyncLog.db"}},
        {"a log is a link", source + L"acct\\dev\\PXSyncLog.db", L"outside\\secret\\dev\\PXSyncLog.db", false,
         "Sync log migration: copy_file refused a link: ", {L"fine_PXSyncLog.db"}},
        {"the destination is a link", L"KOVEX\\migration", L"outside", true,
         "Sync log migration: create_directories refused a link: ", {}},
        {"a copy's name is a link", destination + L"fine_PXSyncLog.db", L"outside\\victim.db", false,
         "Sync log migration: copy_file refused a link: ", {L"fine_PXSyncLog.db"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh scratch folder per case keeps one case's link from affecting the next.
        const test_support::ScratchFolder scratch(L"sync-links");
        // Only KOVEX is created, not migration, so the destination case can plant its link at
        // KOVEX\migration itself.
        for (const wchar_t* folder : {L"Tolka\\TolkaOstrel\\fine\\dev", L"Tolka\\TolkaOstrel\\acct\\dev",
                                      L"outside\\secret\\dev", L"KOVEX"})
            fs::create_directories(scratch / folder);
        // File-link cases need the destination folder to exist so a link can be planted in it or
        // so copies land beside it.
        if (!c.isFolder)
            fs::create_directories(scratch / destination);
        ASSERT_TRUE(test_support::WriteFileBytes(scratch / (source + L"fine\\dev\\PXSyncLog.db"), "fine"));
        ASSERT_TRUE(test_support::WriteFileBytes(scratch / L"outside\\secret\\dev\\PXSyncLog.db", "secret"));
        ASSERT_TRUE(test_support::WriteFileBytes(scratch / L"outside\\victim.db", "keep"));
        const test_support::PlantedLink planted(scratch / c.link, scratch / c.target, c.isFolder);
        ASSERT_TRUE(planted.Made());
        const test_support::DailyLogTail log;

        MigrateSyncLogs(scratch / source, scratch / destination);

        EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
        // "outside" must gain no entries, and its secret and victim files must keep their
        // contents; otherwise a link was read or written through.
        EXPECT_EQ(test_support::FolderEntries(scratch / L"outside"),
                  (std::vector<std::wstring>{L"secret", L"victim.db"}));
        EXPECT_EQ(test_support::FolderEntries(scratch / L"outside\\secret\\dev"),
                  std::vector<std::wstring>{L"PXSyncLog.db"});
        EXPECT_EQ(test_support::ReadFileBytes(scratch / L"outside\\secret\\dev\\PXSyncLog.db"), "secret");
        EXPECT_EQ(test_support::ReadFileBytes(scratch / L"outside\\victim.db"), "keep");
        // A destination that is the link would list what the link leads to.
        if (c.link != L"KOVEX\\migration")
        {
            // The source-link cases still copy the fine account, while the destination-link case
            // copies nothing.
            EXPECT_EQ(test_support::FolderEntries(scratch / destination), c.copies);
        }
    }
}

TEST_F(SyncLogMigration, TheLoggedOnUsersFoldersAreUsed)
{
    const fs::path source = YCommon::GetCurrentUserLocalAppDataPath(L"Tolka\\TolkaOstrel").GetString();
    const fs::path destination = YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\migration").GetString();
    // An existing source could be a real earlier install, so the test skips instead of touching
    // it.
    if (fs::exists(source))
        GTEST_SKIP() << "this prefix has a real earlier product";
    const fs::path log = source / L"account" / L"device" / L"PXSyncLog.db";
    fs::create_directories(log.parent_path());
    ASSERT_TRUE(test_support::WriteFileBytes(log, "log"));

    // Takes no folders; the copy appearing below shows it resolved the same local app data paths.
    MigrateEarlierProductLogs();

    EXPECT_EQ(test_support::ReadFileBytes(destination / L"account_PXSyncLog.db"), "log");
    // This removes the whole Tolka folder, then the copy. RemoveDirectoryW fails on a non-empty
    // folder, so other migration content stays.
    test_support::RemoveTree(source.parent_path().wstring());
    ::DeleteFileW((destination / L"account_PXSyncLog.db").c_str());
    ::RemoveDirectoryW(destination.c_str());
}

} // namespace
