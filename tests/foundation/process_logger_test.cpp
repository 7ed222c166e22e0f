#include "ProcessLogger.h"

#include "MachineIdentity.h"
#include "ProductFolders.h"
#include "last_write_time.h"

#include "KnownFolders.h"
#include "OSVersion.h"
#include "TextConversion.h"
#include "TimePattern.h"

#include "child_process.h"
#include "daily_log.h"
#include "environment.h"
#include "file_bytes.h"
#include "file_links.h"
#include "local_app_data_redirect.h"
#include "path_checks.h"
#include "scratch_folder.h"
#include "unique_handle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The lines logged since `log` was made (CR LF removed) that contain `tag`; a line missing its
// CR LF is kept with a marker so that it fails every comparison.
std::vector<std::string> LogLinesWith(const test_support::DailyLogTail& written, const std::string& tag)
{
    const std::string bytes = written.Text();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find("\r\n", start);
        const bool complete = end != std::string::npos;
        if (!complete)
            end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        if (line.find(tag) != std::string::npos)
            lines.push_back(complete ? line : line + "<no CR LF>");
        start = complete ? end + 2 : end;
    }
    return lines;
}

std::vector<nlohmann::json> ClientRecordsWith(const std::string& utf8Tag)
{
    const std::string spool = test_support::ReadFileBytes(
        (YCommon::GetLocalAppDataPath(L"KOVEX") + L"\\ravorar2\\records.jsonl").GetString());
    std::vector<nlohmann::json> records;
    std::istringstream lines(spool);
    for (std::string line; std::getline(lines, line);)
        if (line.find(utf8Tag) != std::string::npos)
            records.push_back(nlohmann::json::parse(line));
    return records;
}

std::string Tag(const char* what)
{
    return std::string(what) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64());
}

std::string Std(const CStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The stamp of a local line: "[YYYY-MM-DD hh:mm:ss] ".
const std::string STAMP = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

TEST(ProcessLogger, EachLevelWritesOneStampedLineAndOneClientRecord)
{
    const test_support::DailyLogTail written;
    using Narrow = void (LocalFileLog::*)(const std::string&) noexcept;
    using Wide = void (LocalFileLog::*)(const CString&) noexcept;
    struct Case
    {
        Narrow narrow;
        Wide wide;
        const char* level;
    };
    const Case cases[] = {
        {&LocalFileLog::Debug, &LocalFileLog::Debug, "D"},
        {&LocalFileLog::Info, &LocalFileLog::Info, "I"},
        {&LocalFileLog::Warn, &LocalFileLog::Warn, "W"},
        {&LocalFileLog::Error, &LocalFileLog::Error, "E"},
    };
    LocalFileLog& log = GetLogger();
    const std::string tag = Tag("levels");
    const std::string today = Std(YCommon::FormatTime(CStringA("%Year-%Month-%Day"), nullptr));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        const std::string narrow = tag + " narrow " + c.level;
        const CString wide = CString(L"\uD55C\uAE00 ") + CString(tag.c_str()) + L" wide " + CString(c.level);
        (log.*c.narrow)(narrow);
        (log.*c.wide)(wide);

        const auto lines = LogLinesWith(written, tag + " narrow " + c.level);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + narrow))) << lines[0];
        EXPECT_EQ(lines[0].substr(1, 10), today);
        // The wide text reaches the file in code page 949 whatever the thread's code page.
        const auto wideLines = LogLinesWith(written, tag + " wide " + c.level);
        ASSERT_EQ(wideLines.size(), 1u);
        EXPECT_TRUE(std::regex_match(wideLines[0],
                                     std::regex(STAMP + "\xC7\xD1\xB1\xDB " + tag + " wide " + c.level)))
            << wideLines[0];

        const auto records = ClientRecordsWith(tag + " narrow " + c.level);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["level"], c.level);
        EXPECT_EQ(records[0]["text"], narrow);
        const auto wideRecords = ClientRecordsWith(tag + " wide " + c.level);
        ASSERT_EQ(wideRecords.size(), 1u);
        EXPECT_EQ(wideRecords[0]["level"], c.level);
    }
}

TEST(ProcessLogger, ClientGetsTheMachineIdAndTheProductAttributes)
{
    const std::string tag = Tag("client");
    GetLogger().Info(tag);
    const auto records = ClientRecordsWith(tag);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["userId"], Std(YCommon::ToAnsiString(GetMachineId())));
    EXPECT_EQ(records[0]["version"], "u3.0.6");
    EXPECT_EQ(records[0]["attributes"]["SubProject"], "KOVEX_Updater");
    EXPECT_EQ(records[0]["attributes"]["DisplayVersion"],
              Std(YCommon::ToAnsiString(YCommon::GetWindowsDisplayVersion())));
}

TEST(ProcessLogger, ClientGetsTheThreadsCodePageWhileTheFileKeepsTheFullText)
{
    const test_support::DailyLogTail written;
    const std::string tag = Tag("codepage");
    GetLogger().Warn(CString(L"\uD55C\uAE00 caf\u00E9 ") + CString(tag.c_str()));
    const auto lines = LogLinesWith(written, tag);
    ASSERT_EQ(lines.size(), 1u);
    // U+00E9 has no place in code page 949: the system's nearest fit or its default character.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + "\xC7\xD1\xB1\xDB caf[e?] " + tag)))
        << lines[0];

    const auto records = ClientRecordsWith(tag);
    ASSERT_EQ(records.size(), 1u);
    // The client took the text in the thread's ANSI code page; the spool shows it as UTF-8.
    const CStringA ansi = YCommon::ToAnsiString(CString(L"\uD55C\uAE00 caf\u00E9 ") + CString(tag.c_str()));
    const CString back(ansi);
    char utf8[256] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, back.GetString(), -1, utf8, sizeof utf8, nullptr, nullptr);
    EXPECT_EQ(records[0]["text"], utf8);
}

TEST(ProcessLogger, UnwritableCharactersAndLineFeedsNeitherStopNorSplitTheLog)
{
    const test_support::DailyLogTail written;
    const std::string tag = Tag("odd");
    LocalFileLog& log = GetLogger();
    log.Error(CString(L"face \U0001F600 ") + CString(tag.c_str()) + L" one");
    log.Info(tag + " two\nsecond part");
    log.Info(tag + " three");
    const std::string bytes = written.Text();
    const std::regex expected(STAMP + "face \\?\\?? " + tag + " one\r\n" + STAMP + tag +
                              " two\r\nsecond part\r\n" + STAMP + tag + " three\r\n");
    EXPECT_TRUE(std::regex_search(bytes, expected));
}

TEST(ProcessLogger, ConcurrentThreadsWriteWholeLines)
{
    const test_support::DailyLogTail written;
    const std::string tag = Tag("threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&tag, t] {
            for (int n = 0; n < 100; ++n)
                GetLogger().Debug(tag + " " + std::to_string(t) + " " + std::to_string(n));
        });
    for (std::thread& thread : threads)
        thread.join();
    const auto lines = LogLinesWith(written, tag);
    EXPECT_EQ(lines.size(), 400u);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(STAMP + tag + " \\d \\d+"))) << line;
}

constexpr int LINES_PER_PROCESS = 200;

// Run as a child: the start-up of a launcher process (logger set-up, file, clean-up), then lines.
TEST(ProcessLoggerChild, DISABLED_AppendLines)
{
    const std::string tag = CStringA(test_support::EnvironmentVariable(L"YAU_LOG_TAG").c_str()).GetString();
    ASSERT_FALSE(tag.empty());
    for (int n = 0; n < LINES_PER_PROCESS; ++n)
        GetLogger().Info(tag + " " + std::to_string(n));
}

// Starts a launcher process (ProcessLoggerChild) that logs its lines with `tag`.
test_support::ChildProcess StartAppendingChild(const std::string& tag)
{
    return test_support::StartSelf(L"ProcessLoggerChild.DISABLED_AppendLines", L"YAU_LOG_TAG",
                                   CString(tag.c_str()).GetString());
}

// A launcher process that logs its lines with `tag` and ends: how it ended.
test_support::ChildResult AppendInAChild(const std::string& tag, DWORD boundMs = 120000)
{
    test_support::ChildProcess child = StartAppendingChild(tag);
    return child.Started() ? child.Finish(boundMs) : test_support::ChildResult{};
}

TEST(ProcessLogger, ProcessesAppendToTheSameDailyFileAndClearOldLogsAtStart)
{
    const test_support::DailyLogTail written;
    LocalFileLog& log = GetLogger(); // this process holds the file open throughout
    const std::wstring folder = GetLogFolder().GetString();
    const std::wstring old = folder + L"AutoUpdater_20000101.log";
    const std::wstring otherCase = folder + L"autoUpdater_20000102.log";
    ASSERT_TRUE(test_support::WriteFileBytes(old, "old")) << ::GetLastError();
    ASSERT_TRUE(test_support::WriteFileBytes(otherCase, "old")) << ::GetLastError();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_TRUE(test_support::SetLastWriteSeconds(old, now - 8 * 86400));
    ASSERT_TRUE(test_support::SetLastWriteSeconds(otherCase, now - 8 * 86400));

    const std::string tag = Tag("processes");
    const char* const writers[] = {"A", "B", "P"};
    test_support::ChildProcess a = StartAppendingChild(tag + " A");
    test_support::ChildProcess b = StartAppendingChild(tag + " B");
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    for (int n = 0; n < LINES_PER_PROCESS; ++n)
        log.Info(tag + " P " + std::to_string(n));
    EXPECT_EQ(a.Finish(120000), test_support::ChildResult::EndedWith(0));
    EXPECT_EQ(b.Finish(120000), test_support::ChildResult::EndedWith(0));

    std::map<std::string, int> next;
    for (const std::string& line : LogLinesWith(written, tag))
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex(STAMP + tag + " ([ABP]) (\\d+)"))) << line;
        EXPECT_EQ(std::stoi(match[2]), next[match[1]]++) << line;
    }
    for (const char* writer : writers)
        EXPECT_EQ(next[writer], LINES_PER_PROCESS) << writer;

    EXPECT_FALSE(test_support::Exists(old)) << "a log eight days old goes when a launcher starts";
    EXPECT_TRUE(test_support::Exists(otherCase));
    ::DeleteFileW(otherCase.c_str());
}

// The log folder is the user's, and the launcher may have more rights: with a link planted under
// the day's log name or in place of the log folder, a starting launcher writes no line through it
// and says so to the logging client.
TEST(ProcessLogger, DailyLogIsNotWrittenThroughAPlantedLink)
{
    struct Case
    {
        const char* what;
        std::wstring link; // below the local application data
        const wchar_t* target;
        bool isFolder;
        // The logging client's spool lies in the user data folder too: a link there stops it as well.
        bool clientReached = true;
    };
    const std::wstring today =
        (CString(L"AutoUpdater_") + YCommon::FormatTime(L"%Year%Month%Day", nullptr) + L".log").GetString();
    const Case cases[] = {
        {"a link under the day's log name", L"KOVEX\\Logs\\" + today, L"outside\\victim.log", false},
        {"the log folder is a link", L"KOVEX\\Logs", L"outside", true},
        {"the user data folder is a link", L"KOVEX", L"outside", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const test_support::ScratchFolder profile(L"daily-log-links");
        const std::wstring local = profile / L"Local";
        for (const std::wstring& folder : {local, local + L"\\KOVEX", profile / L"outside"})
            ::CreateDirectoryW(folder.c_str(), nullptr);
        test_support::RemoveTree(local + L"\\" + c.link);
        if (!c.isFolder)
            ::CreateDirectoryW((local + L"\\KOVEX\\Logs").c_str(), nullptr);
        ASSERT_TRUE(test_support::WriteFileBytes(profile / L"outside\\victim.log", "keep"));
        const test_support::PlantedLink planted(local + L"\\" + c.link, profile / c.target, c.isFolder);
        ASSERT_TRUE(planted.Made());
        const test_support::LocalAppDataRedirect redirect(local);
        ASSERT_TRUE(redirect.Redirected());

        const std::string tag = Tag("linked-log");
        EXPECT_EQ(AppendInAChild(tag), test_support::ChildResult::EndedWith(0));

        const std::string spool = test_support::ReadFileBytes(local + L"\\KOVEX\\ravorar2\\records.jsonl");
        if (c.clientReached)
        {
            EXPECT_NE(spool.find("Log file is reached through a link, not written: "), std::string::npos) << spool;
            EXPECT_NE(spool.find(tag + " 0"), std::string::npos) << "the client still gets the lines";
        }
        EXPECT_EQ(test_support::FolderEntries(profile / L"outside"), std::vector<std::wstring>{L"victim.log"});
        EXPECT_EQ(test_support::ReadFileBytes(profile / L"outside\\victim.log"), "keep");
    }
}

// The process user's local application data holds the logging client's spool and the machine
// identity file, and its user may point it anywhere: a starting launcher with more rights than
// its user (every process under Wine is an administrator) keeps neither in a folder outside the
// user's profile.
TEST(ProcessLogger, NoSpoolAndNoIdentityFileWhereTheProcessUsersLocalAppDataLiesOutsideTheProfile)
{
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    const test_support::LocalAppDataRedirect redirect(outside.Path());
    ASSERT_TRUE(redirect.Redirected());

    EXPECT_EQ(AppendInAChild(Tag("refused-local")), test_support::ChildResult::EndedWith(0));
    EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{});
}

// Launchers serialise their appends with a lock on the file; one that never lets it go (a hung
// or hostile process) costs a short wait, not the log or the job.
TEST(ProcessLogger, ALockHeldElsewhereDelaysNoLineForGood)
{
    const test_support::DailyLogTail written;
    GetLogger().Info("the day's file exists");
    const test_support::UniqueHandle holder(::CreateFileW(
        test_support::TodaysLogPath().c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
    OVERLAPPED farPastTheEnd{};
    farPastTheEnd.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(::LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &farPastTheEnd))
        << ::GetLastError();

    const std::string tag = Tag("held");
    EXPECT_EQ(AppendInAChild(tag + " C", 60000), test_support::ChildResult::EndedWith(0));
    EXPECT_EQ(LogLinesWith(written, tag).size(), static_cast<size_t>(LINES_PER_PROCESS));
    ::UnlockFileEx(holder.get(), 0, 1, 0, &farPastTheEnd);
}

} // namespace
