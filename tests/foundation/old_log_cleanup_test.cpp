/*
 * Tests for ClearOldLogs, which deletes aged log files from a folder. Each test creates entries in
 * a scratch folder, sets their last-write times, runs ClearOldLogs with a line callback and an
 * OldLogCleanupSystem, then checks which entries remain. The system comes from
 * RealOldLogCleanupSystem, and some tests replace its members: `now` is pinned to NOW, and
 * `lastWriteTime` can be made to fail for one name. Failures and refused links are looked for in
 * the daily log through a DailyLogTail made before the call.
 */
#include "OldLogCleanup.h"

#include "ProcessLogger.h"
#include "last_write_time.h"

#include "KnownFolders.h"

#include "daily_log.h"
#include "file_bytes.h"
#include "file_links.h"
#include "path_checks.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace
{

using test_support::Exists;
using test_support::ScratchFolder;
using test_support::SetLastWriteSeconds;

constexpr std::int64_t NOW = 1706659507; // 2024-01-31 00:05:07 UTC
constexpr std::int64_t DAY = 86400;

// The clean-up's report, as the logger makes it: a local line.
void LocalLine(const CString& line)
{
    // Each report line goes to the process logger, so the tests find it in the daily log file.
    GetLogger().WriteLine(line);
}

TEST(ClearOldLogs, DeletesOnlyOldLogFilesOfTheProduct)
{
    struct Entry
    {
        const wchar_t* name;
        bool folder;
        std::int64_t age; // seconds before NOW
        bool kept;
    };
    // 604800 is 7 * DAY and is kept, while 604801 is one second more and is deleted, so an entry
    // goes only when its age is strictly over seven days. The prefix must open the name with exact
    // case, and folders are kept whatever their name.
    const Entry entries[] = {
        {L"AutoUpdater_20240123.log", false, 8 * DAY, false},
        {L"AutoUpdater_20240124.log", false, 604800, true}, // exactly seven days: not more than
        {L"AutoUpdater_20240124b.log", false, 604801, false},
        {L"AutoUpdater_20240131.log", false, 0, true},
        {L"AutoUpdater_", false, 30 * DAY, false},            // the bare prefix is still a match
        {L"autoUpdater_20240101.log", false, 30 * DAY, true}, // prefix differs in case only
        {L"AUTOUPDATER_20240102.log", false, 30 * DAY, true},
        {L"AutoUpdater-20240101.log", false, 30 * DAY, true},
        {L"XAutoUpdater_20240101.log", false, 30 * DAY, true},
        {L"AutoUpdater_folder", true, 30 * DAY, true},
        {L"AutoUpdater_unreadable.log", false, 0, false}, // its time cannot be read: counts as old
        {L"Other.log", false, 30 * DAY, true},
    };
    const ScratchFolder scratch(L"cleanup");
    const std::wstring& folder = scratch.Path();
    for (const Entry& entry : entries)
    {
        const std::wstring path = folder + L"\\" + entry.name;
        if (entry.folder)
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        else
            ASSERT_TRUE(test_support::WriteFileBytes(path, "x")) << ::GetLastError();
        // The time is set after the write, because the write itself would replace it with the
        // current time.
        ASSERT_TRUE(SetLastWriteSeconds(path, NOW - entry.age)) << path;
    }

    OldLogCleanupSystem system = RealOldLogCleanupSystem();
    const auto realTime = system.lastWriteTime;
    // Names containing "unreadable" get no time, and every other name gets the real query's
    // answer.
    system.lastWriteTime = [realTime](const CString& path) -> std::optional<std::uint64_t> {
        if (path.Find(L"unreadable") >= 0)
            return std::nullopt;
        return realTime(path);
    };
    // Pinning the clock makes each age exact, since the write times were set from the same NOW.
    system.now = [] { return NOW; };
    // Here the folder is passed with a trailing separator; the next test passes it without one.
    ClearOldLogs((folder + L"\\").c_str(), LocalLine, system);

    for (const Entry& entry : entries)
        EXPECT_EQ(Exists(folder + L"\\" + entry.name), entry.kept) << entry.name;
}

TEST(ClearOldLogs, RealTimeQueryReadsTheLastWrite)
{
    const ScratchFolder scratch(L"realtime");
    const std::wstring& folder = scratch.Path();
    const std::wstring old = folder + L"\\AutoUpdater_old.log";
    const std::wstring recent = folder + L"\\AutoUpdater_recent.log";
    ASSERT_TRUE(test_support::WriteFileBytes(old, "x")) << ::GetLastError();
    ASSERT_TRUE(test_support::WriteFileBytes(recent, "x")) << ::GetLastError();
    // The real clock is used, and the 8-day and 6-day ages leave a full day either side of the
    // seven-day cutoff.
    const std::int64_t now = std::time(nullptr);
    ASSERT_TRUE(SetLastWriteSeconds(old, now - 8 * DAY));
    ASSERT_TRUE(SetLastWriteSeconds(recent, now - 6 * DAY));
    ClearOldLogs(folder.c_str(), LocalLine, RealOldLogCleanupSystem());
    EXPECT_FALSE(Exists(old));
    EXPECT_TRUE(Exists(recent));
}

TEST(ClearOldLogs, UnlistableFolderLeavesOnlyALocalLine)
{
    const ScratchFolder scratch(L"gone");
    // The tick count makes the name fresh, so the folder does not exist and cannot be listed.
    const std::wstring missing = scratch / (L"missing-" + std::to_wstring(::GetTickCount64()));
    // The tail is made before the call, so its text holds only lines written after this point.
    const test_support::DailyLogTail log;
    ClearOldLogs(missing.c_str(), LocalLine, RealOldLogCleanupSystem());

    const std::string file = log.Text();
    const std::string tail = CStringA(missing.c_str()).GetString();
    // rfind takes the last matching line, which is the one written by this call.
    const size_t at = file.rfind("] Clear old logs fail: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = file.substr(at, file.find("\r\n", at) - at);
    EXPECT_NE(line.find(tail), std::string::npos) << line;

    // The logging client's spool must not hold the failure, because the report went only to the
    // local line.
    const std::string spool = test_support::ReadFileBytes(
        (YCommon::GetLocalAppDataPath(L"KOVEX") + L"\\ravorar2\\records.jsonl").GetString());
    EXPECT_EQ(spool.find("Clear old logs fail"), std::string::npos) << "the clean-up's failure is local only";
}

} // namespace

TEST(ClearOldLogs, LinksPlantedUnderLogNamesAreNotFollowed)
{
    const ScratchFolder scratch(L"links");
    const std::wstring logs = scratch / L"Logs";
    const std::wstring outside = scratch / L"outside";
    ASSERT_TRUE(::CreateDirectoryW(logs.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
    const std::wstring victim = outside + L"\\AutoUpdater_victim.log";
    ASSERT_TRUE(test_support::WriteFileBytes(victim, "keep"));
    ASSERT_TRUE(SetLastWriteSeconds(victim, NOW - 30 * DAY));
    const std::wstring plain = logs + L"\\AutoUpdater_20240101.log";
    ASSERT_TRUE(test_support::WriteFileBytes(plain, "x"));
    ASSERT_TRUE(SetLastWriteSeconds(plain, NOW - 30 * DAY));
    const std::wstring fileLink = logs + L"\\AutoUpdater_20240102.log";
    const std::wstring folderLink = scratch / L"LinkedLogs";
    // One link carries a log name and points at a file outside the folder; the other stands in for
    // a whole log folder.
    ASSERT_TRUE(test_support::MakeSymbolicLink(fileLink, victim, false));
    ASSERT_TRUE(test_support::MakeSymbolicLink(folderLink, outside, true));

    OldLogCleanupSystem system = RealOldLogCleanupSystem();
    system.now = [] { return NOW; };
    const test_support::DailyLogTail log;
    ClearOldLogs((logs + L"\\").c_str(), LocalLine, system);
    // Through the folder link, the victim has a matching name and is 30 days old, so its unchanged
    // content shows that the link was not followed.
    ClearOldLogs(folderLink.c_str(), LocalLine, system);

    EXPECT_FALSE(Exists(plain));
    EXPECT_EQ("keep", test_support::ReadFileBytes(victim));
    const std::string file = log.Text();
    EXPECT_NE(
        file.find("Clear old logs refused a link: " + std::string(CStringA(fileLink.c_str()).GetString())),
        std::string::npos);

    test_support::RemoveSymbolicLink(fileLink);
    test_support::RemoveSymbolicLink(folderLink);
}
