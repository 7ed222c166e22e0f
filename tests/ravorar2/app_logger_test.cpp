/*
 * Tests AppLogger, configured through its Builder, which writes each accepted record as one JSON
 * line to ravorar2\records.jsonl under the log root. Logging calls return 0 when the record is
 * queued, and -1 when the level filters it out or after finish(). Each test calls flush before
 * reading the spool. A record carries its level letter, text, UTC time with milliseconds, user id,
 * version and the attributes in the order added. Records that cannot be written stay queued and
 * land in the spool of a later build.
 */
#include <ravorar2/AppLogger.h>

#include "file_bytes.h"
#include "file_links.h"
#include "scratch_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using test_support::ScratchFolder;

// Allows four bytes per UTF-16 unit plus one, enough for any multibyte code page. The result is
// cut to the bytes written, and is empty when the conversion fails.
std::string Narrow(const std::wstring& wide)
{
    std::string narrow(wide.size() * 4 + 1, '\0');
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                        narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(n > 0 ? n : 0);
    return narrow;
}

// Each spool line is parsed as one JSON object, and a malformed line throws and fails the test.
// ordered_json keeps key order, so the attributes dump can be compared as text.
std::vector<nlohmann::ordered_json> ReadSpool(const std::wstring& root)
{
    std::vector<nlohmann::ordered_json> records;
    std::istringstream lines(test_support::ReadFileBytes(root + L"\\ravorar2\\records.jsonl"));
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::ordered_json::parse(line));
    return records;
}

// Each call rebuilds the global logger at the given root; later builds in the same test replace
// the earlier root.
void BuildAt(const std::wstring& root, const std::string& userId = "user-1")
{
    AppLogger::Builder("collector.invalid", "0123456789abcdef0123456789abcdef", "u3.0.6")
        .setLogRootPath(Narrow(root))
        .setUserId(userId)
        .addAttribute("SubProject", "KOVEX_Updater")
        .addAttribute("DisplayVersion", "22H2")
        .build();
}

// Quotes and the tab come back unchanged after JSON escaping. The project key passed to the
// builder must not appear in any record written to the file.
TEST(Ravorar2, RecordsReachTheSpoolWithLevelTextUserAndAttributes)
{
    const ScratchFolder scratch(L"fields");
    const std::wstring& root = scratch.Path();
    BuildAt(root, "3f2a");
    Logger& logger = AppLogger::get();
    logger.setLogLevel(TESK_LOG_VERBOSE);
    EXPECT_EQ(logger.d("debug text"), 0);
    EXPECT_EQ(logger.i("info text"), 0);
    EXPECT_EQ(logger.w("warn text"), 0);
    EXPECT_EQ(logger.e("error \"quoted\"\ttab"), 0);
    AppLogger::flush(5);

    const auto records = ReadSpool(root);
    ASSERT_EQ(records.size(), 4u);
    const char* levels[] = {"D", "I", "W", "E"};
    const char* texts[] = {"debug text", "info text", "warn text", "error \"quoted\"\ttab"};
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t n = 0; n < records.size(); ++n)
    {
        EXPECT_EQ(records[n]["level"], levels[n]);
        EXPECT_EQ(records[n]["text"], texts[n]);
        EXPECT_EQ(records[n]["userId"], "3f2a");
        EXPECT_EQ(records[n]["version"], "u3.0.6");
        EXPECT_EQ(records[n]["attributes"].dump(),
                  R"({"SubProject":"KOVEX_Updater","DisplayVersion":"22H2"})");
        EXPECT_TRUE(std::regex_match(records[n]["time"].get<std::string>(), utc)) << records[n]["time"];
    }
    // The project key identifies the project at the collector; it has no business in a local file.
    EXPECT_EQ(records[0].dump().find("0123456789abcdef"), std::string::npos);
}

// A level lets through its own records and those of more severe levels, and NONE refuses all of
// them. Across the six rows, 0 + 1 + 2 + 3 + 4 + 4 = 14 records reach the spool.
TEST(Ravorar2, LevelLetsThroughRecordsUpToIt)
{
    struct Case
    {
        _TESK_LOG_LEVEL level;
        int d, i, w, e;
    };
    const Case cases[] = {
        {TESK_LOG_NONE, -1, -1, -1, -1}, {TESK_LOG_ERROR, -1, -1, -1, 0}, {TESK_LOG_WARN, -1, -1, 0, 0},
        {TESK_LOG_INFO, -1, 0, 0, 0},    {TESK_LOG_DEBUG, 0, 0, 0, 0},    {TESK_LOG_VERBOSE, 0, 0, 0, 0},
    };
    const ScratchFolder scratch(L"levels");
    const std::wstring& root = scratch.Path();
    BuildAt(root);
    Logger& logger = AppLogger::get();
    for (const Case& c : cases)
    {
        logger.setLogLevel(c.level);
        EXPECT_EQ(logger.d("d"), c.d) << c.level;
        EXPECT_EQ(logger.i("i"), c.i) << c.level;
        EXPECT_EQ(logger.w("w"), c.w) << c.level;
        EXPECT_EQ(logger.e("e"), c.e) << c.level;
    }
    EXPECT_EQ(logger.setLogLevel(TESK_LOG_VERBOSE), TESK_LOG_VERBOSE);
    AppLogger::flush(5);
    EXPECT_EQ(ReadSpool(root).size(), 1u + 2 + 3 + 4 + 4);
}

// lossy is set when the thread's code page cannot hold every character of the text. Only when none
// is lost can the exact UTF-8 bytes be expected; otherwise only the "caf" prefix is checked.
TEST(Ravorar2, TextInTheAnsiCodePageIsStoredAsUtf8)
{
    const std::wstring wide = L"caf\u00E9 \uD55C";
    BOOL lossy = FALSE;
    const std::string ansi = Narrow(wide);
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    const ScratchFolder scratch(L"ansi");
    const std::wstring& root = scratch.Path();
    BuildAt(root);
    AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
    AppLogger::get().i(ansi);
    AppLogger::flush(5);
    const auto records = ReadSpool(root);
    ASSERT_EQ(records.size(), 1u);
    if (!lossy)
        EXPECT_EQ(records[0]["text"], "caf\xC3\xA9 \xED\x95\x9C");
    else // the code page lacks some of the characters: they arrive as its default character
        EXPECT_EQ(records[0]["text"].get<std::string>().substr(0, 3), "caf");
}

// Eight threads each write 150 numbered records and flush after every one. Threads may interleave
// in the spool, but no record may be lost and each thread's numbers must appear in order; next[t]
// holds the number expected next from thread t.
TEST(Ravorar2, ConcurrentWritersLoseNothingAndKeepEachThreadsOrder)
{
    const ScratchFolder scratch(L"threads");
    const std::wstring& root = scratch.Path();
    BuildAt(root);
    AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
    constexpr int THREADS = 8;
    constexpr int RECORDS = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < RECORDS; ++n)
            {
                AppLogger::get().i(std::to_string(t) + ":" + std::to_string(n));
                AppLogger::flush(5);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    AppLogger::flush(5);

    const auto records = ReadSpool(root);
    ASSERT_EQ(records.size(), static_cast<size_t>(THREADS * RECORDS));
    std::vector<int> next(THREADS, 0);
    for (const auto& record : records)
    {
        const std::string text = record["text"];
        const int t = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[t]++) << text;
    }
}

// blocker is a plain file, so no folder below it can be created. Both records stay queued, and
// after the rebuild at a writable root they come first, ahead of "after".
TEST(Ravorar2, RecordsWaitInTheQueueWhileTheSpoolCannotBeWritten)
{
    // A log root below a plain file can never be created.
    const ScratchFolder base(L"blocked");
    const std::wstring blocker = base / L"file";
    ASSERT_TRUE(test_support::WriteFileBytes(blocker, ""));

    BuildAt(blocker + L"\\root");
    AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
    EXPECT_EQ(AppLogger::get().e("kept 1"), 0);
    AppLogger::flush(1);
    EXPECT_EQ(AppLogger::get().e("kept 2"), 0);
    AppLogger::flush(1);

    const ScratchFolder scratch(L"unblocked");
    const std::wstring& root = scratch.Path();
    BuildAt(root);
    AppLogger::get().e("after");
    AppLogger::flush(5);
    const auto records = ReadSpool(root);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["text"], "kept 1");
    EXPECT_EQ(records[1]["text"], "kept 2");
    EXPECT_EQ(records[2]["text"], "after");
}

// The log root is in the user's folder, and the logging process may have more rights: a link
// planted in place of the spool, its folder or the root itself is not written through. The
// records wait in the queue, as for any spool that cannot be written.
TEST(Ravorar2, PlantedLinksAtTheSpoolAreNotWrittenThrough)
{
    // Each case places a link at the spool file, its folder or the log root, pointing into
    // outside. The test then checks that outside still holds only victim.jsonl with its content
    // "keep".
    struct Case
    {
        const char* what;
        const wchar_t* link; // below the scratch folder; the log root is scratch\root
        const wchar_t* target;
        bool isFolder;
    };
    const Case cases[] = {
        {"a link under the spool's name", L"root\\ravorar2\\records.jsonl", L"outside\\victim.jsonl", false},
        {"the spool's folder is a link", L"root\\ravorar2", L"outside", true},
        {"the log root is a link", L"root", L"outside", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchFolder scratch(L"spool-links");
        ASSERT_TRUE(::CreateDirectoryW((scratch / L"outside").c_str(), nullptr));
        ASSERT_TRUE(test_support::WriteFileBytes(scratch / L"outside\\victim.jsonl", "keep"));
        // The folders above the link exist.
        if (std::wstring(c.link) != L"root")
            ::CreateDirectoryW((scratch / L"root").c_str(), nullptr);
        if (!c.isFolder)
            ::CreateDirectoryW((scratch / L"root\\ravorar2").c_str(), nullptr);
        const test_support::PlantedLink planted(scratch / c.link, scratch / c.target, c.isFolder);
        ASSERT_TRUE(planted.Made());

        BuildAt(scratch / L"root");
        AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
        EXPECT_EQ(AppLogger::get().e("kept"), 0);
        AppLogger::flush(1);
        EXPECT_EQ(test_support::FolderEntries(scratch / L"outside"), std::vector<std::wstring>{L"victim.jsonl"});
        EXPECT_EQ(test_support::ReadFileBytes(scratch / L"outside\\victim.jsonl"), "keep");

        // Rebuilding at a plain folder shows the refused record stayed queued, not dropped.
        const ScratchFolder unblocked(L"spool-plain");
        BuildAt(unblocked.Path());
        AppLogger::flush(5);
        const auto records = ReadSpool(unblocked.Path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["text"], "kept");
    }
}

// finish writes what is queued; later calls return -1 and add nothing. A new build accepts records
// again and appends to the existing spool, giving two records.
TEST(Ravorar2, FinishWritesWhatIsQueuedThenRefusesUntilTheNextBuild)
{
    const ScratchFolder scratch(L"finish");
    const std::wstring& root = scratch.Path();
    BuildAt(root);
    AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
    EXPECT_EQ(AppLogger::get().w("last"), 0);
    AppLogger::finish();
    EXPECT_EQ(AppLogger::get().w("too late"), -1);
    AppLogger::flush(5);
    ASSERT_EQ(ReadSpool(root).size(), 1u);

    BuildAt(root);
    EXPECT_EQ(AppLogger::get().w("again"), 0);
    AppLogger::flush(5);
    EXPECT_EQ(ReadSpool(root).size(), 2u);
}

} // namespace
