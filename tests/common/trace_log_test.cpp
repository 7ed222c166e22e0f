/*
 * Tests the process-wide trace log and trace scope: how each line is routed to the trace file, the
 * debugger output and the hook by output flags, enabled categories and the always-to-file switch;
 * the line format and UTF-16 file encoding; delivery when the file cannot be opened; enter and
 * leave lines of a scope; and lines written by concurrent threads. HookRecorder collects hook
 * lines behind a mutex, and DebugOutputListener captures OutputDebugString text through the shared
 * DBWIN buffer. GuardedText shows whether a format argument was ever read, which proves a line
 * that goes nowhere is never formatted. File output is read back as raw bytes, decoded as
 * UTF-16LE, split on CR LF and parsed with LINE_PATTERN. The TraceLogTest fixture snapshots the
 * log's outputs, hook and switch when it is constructed and puts them back in TearDown, so tests
 * can change them freely.
 */
#include "TraceLog.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// Keeps every line the log hands to the hook.
struct HookRecorder
{
    // Copies exactly GetLength() characters, so the stored line keeps any embedded nulls. The lock
    // is needed because the hook runs on whatever thread logs.
    static void Record(CString line)
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_lines.push_back(std::wstring(line.GetString(), static_cast<size_t>(line.GetLength())));
    }
    // Hands over everything collected so far and leaves the store empty, so each call sees only
    // lines since the previous one.
    static std::vector<std::wstring> Take()
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        return std::exchange(s_lines, {});
    }
    // Static because the hook is a plain function pointer with no context, so the recorder has no
    // instance to hold state.
    static inline std::mutex s_mutex;
    static inline std::vector<std::wstring> s_lines;
};

// Text on a guard page: every read of it, such as formatting a line that uses it, is counted.
// The system lifts the guard on the first touch, so the read then goes ahead normally.
class GuardedText
{
public:
    // Commits one page, copies the text in and registers the handler first in the chain (first
    // argument 1), so it sees guard-page faults before other handlers. The text must fit in
    // PAGE_BYTES / 2 wide characters including its terminator.
    explicit GuardedText(const wchar_t* text)
        : m_page(static_cast<wchar_t*>(
              ::VirtualAlloc(nullptr, PAGE_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
          m_handler(::AddVectoredExceptionHandler(1, &GuardedText::OnException))
    {
        wcscpy_s(m_page, PAGE_BYTES / sizeof(wchar_t), text);
        // The handler is static and cannot reach this object, so the page it watches is published
        // here; only one GuardedText can be watched at a time.
        s_page = m_page;
        Arm();
    }
    ~GuardedText()
    {
        ::RemoveVectoredExceptionHandler(m_handler);
        // Cleared after the handler is removed and before the page is freed.
        s_page = nullptr;
        ::VirtualFree(m_page, 0, MEM_RELEASE);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    // The guard is lifted by the first touch, so it has to be set again before each call under
    // test; resetting the count makes WasRead report only accesses since this call.
    void Arm()
    {
        DWORD previous = 0;
        ::VirtualProtect(m_page, PAGE_BYTES, PAGE_READWRITE | PAGE_GUARD, &previous);
        s_reads = 0;
    }
    const wchar_t* Text() const { return m_page; }
    bool WasRead() const { return s_reads != 0; }

private:
    static constexpr SIZE_T PAGE_BYTES = 4096;

    // For a guard-page violation, ExceptionInformation[1] holds the faulting address. Continuing
    // execution retries the faulting access, which succeeds because the guard is already gone; any
    // other exception is passed on to the next handler.
    static LONG WINAPI OnException(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        // The size check comes first so that index 1 is only read when it exists.
        if (record->ExceptionCode == STATUS_GUARD_PAGE_VIOLATION && record->NumberParameters >= 2)
        {
            const auto address = static_cast<ULONG_PTR>(record->ExceptionInformation[1]);
            const auto page = reinterpret_cast<ULONG_PTR>(s_page.load());
            // A null page means no GuardedText is alive, so faults are then never swallowed here.
            if (page != 0 && address >= page && address < page + PAGE_BYTES)
            {
                ++s_reads;
                return EXCEPTION_CONTINUE_EXECUTION;
            }
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline std::atomic<wchar_t*> s_page{nullptr};
    static inline std::atomic<int> s_reads{0};
    wchar_t* m_page;
    PVOID m_handler;
};

// Receives what OutputDebugString sends while no debugger is attached (the DBWIN buffer
// protocol) and keeps the messages of this process.
class DebugOutputListener
{
public:
    // Both events are auto-reset and start unsignalled. Setting buffer-ready tells the next
    // OutputDebugString caller that the buffer is free; it then writes its process id and text
    // into DBWIN_BUFFER and signals data-ready.
    DebugOutputListener()
        : m_bufferReady(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
          m_dataReady(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
          m_mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, BUFFER_BYTES,
                                         L"DBWIN_BUFFER")),
          m_view(m_mapping
                     ? static_cast<const char*>(::MapViewOfFile(m_mapping.Get(), FILE_MAP_READ, 0, 0, 0))
                     : nullptr)
    {
        ::SetEvent(m_bufferReady.Get());
    }
    ~DebugOutputListener()
    {
        if (m_view != nullptr)
            ::UnmapViewOfFile(m_view);
    }
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    // m_mapping is not checked on its own because a failed mapping leaves m_view null.
    bool Ok() const { return m_bufferReady && m_dataReady && m_view != nullptr; }

    // The messages that arrived since the last call. OutputDebugString hands its text over
    // before it returns, so there is nothing to wait for.
    std::vector<std::string> Take()
    {
        std::vector<std::string> messages;
        // A zero timeout only polls. Each successful wait consumes one auto-reset data-ready
        // signal, so every message is read exactly once.
        while (::WaitForSingleObject(m_dataReady.Get(), 0) == WAIT_OBJECT_0)
        {
            // The buffer holds a 4-byte process id followed by the text; strnlen keeps the read
            // inside the buffer when no terminator is present.
            DWORD processId = 0;
            std::memcpy(&processId, m_view, sizeof(processId));
            const char* text = m_view + sizeof(processId);
            // Messages from other processes are dropped, but the buffer is still released below;
            // otherwise their writers would keep waiting.
            if (processId == ::GetCurrentProcessId())
                messages.emplace_back(text, strnlen(text, BUFFER_BYTES - sizeof(processId)));
            ::SetEvent(m_bufferReady.Get());
        }
        return messages;
    }

private:
    static constexpr DWORD BUFFER_BYTES = 4096;
    YCommon::CScopedKernelHandle m_bufferReady;
    YCommon::CScopedKernelHandle m_dataReady;
    YCommon::CScopedKernelHandle m_mapping;
    const char* m_view;
};

// The process id and the counter make each name distinct across concurrent test processes and
// successive calls, e.g. trace_log_test_1234_1.log, then _2.
CString TempTracePath()
{
    static int counter = 0;
    wchar_t folder[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, folder);
    CString path;
    path.Format(L"%strace_log_test_%lu_%d.log", folder, ::GetCurrentProcessId(), ++counter);
    return path;
}

std::string ReadBytes(const CString& path)
{
    // All three share modes are allowed so the file opens whatever access the log kept. A file
    // that cannot be opened reads as empty and therefore as zero lines.
    YCommon::CScopedFileHandle file(::CreateFileW(path.GetString(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file)
        return bytes;
    char buffer[4096];
    DWORD read = 0;
    // Reads until ReadFile fails or returns 0 bytes at end of file.
    while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

std::wstring FromUtf16Le(const std::string& bytes)
{
    // Each character is built from a byte pair, low byte first: bytes 0x00, 0xAC give L'\xAC00'. A
    // trailing odd byte is dropped by the division.
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
}

// The lines of a text whose every line ends in CR LF, without their ends.
std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    // For "a\r\nb\r\n" this yields {"a", "b"} and leaves start at 6, the text's size. Trailing
    // text without CR LF is left out and reported below; empty text yields no lines and passes.
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text does not end with a whole line";
    return lines;
}

// "[HH:MM:SS][thread id][category] text": time, thread id, category and text.
const std::wregex LINE_PATTERN(LR"(\[(\d\d):(\d\d):(\d\d)\]\[(\d+)\]\[([^\]]*)\] (.*))");

struct ParsedLine
{
    // -1 marks a line that did not parse.
    int secondOfDay = -1;
    unsigned long threadId = 0;
    std::wstring category;
    std::wstring text;
};

ParsedLine Parse(const std::wstring& line)
{
    std::wsmatch match;
    // A mismatch is a non-fatal failure, and the defaults are returned so later checks fail
    // instead of the test stopping here.
    if (!std::regex_match(line, match, LINE_PATTERN))
    {
        ADD_FAILURE() << "not a trace line: " << testing::PrintToString(line);
        return {};
    }
    ParsedLine parsed;
    // "[13:05:07]" gives 13*3600 + 5*60 + 7 = 47107.
    parsed.secondOfDay = std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
    parsed.threadId = std::stoul(match[4]);
    parsed.category = match[5];
    parsed.text = match[6];
    return parsed;
}

// The log is process-wide: each test switches on what it needs, and this puts back what was
// there (nothing in the product switches an option on) when the test ends.
class TraceLogTest : public ::testing::Test
{
protected:
    // Drops hook lines left by earlier tests.
    void SetUp() override { HookRecorder::Take(); }
    void TearDown() override
    {
        // Categories are cleared rather than restored, on the premise that none are enabled
        // outside the tests.
        CTraceLog::SetOutputs(m_savedOutputs);
        CTraceLog::SetHook(m_savedHook);
        CTraceLog::SetAlwaysToFile(m_savedAlwaysToFile);
        CTraceLog::ClearCategories();
        CTraceLog::CloseTraceFile();
        for (const CString& path : m_files)
            ::DeleteFileW(path.GetString());
    }

    // A new trace file, removed when the test ends.
    CString OpenTraceFile()
    {
        CString path = TempTracePath();
        m_files.push_back(path);
        EXPECT_TRUE(CTraceLog::SetTraceFile(path));
        return path;
    }

    // Closes the trace file and returns its lines.
    static std::vector<std::wstring> CloseAndReadLines(const CString& path)
    {
        CTraceLog::CloseTraceFile();
        return SplitLines(FromUtf16Le(ReadBytes(path)));
    }

private:
    // Fields initialise when gtest builds the fixture, which happens afresh for each test and
    // before SetUp or the test body changes anything.
    const BYTE m_savedOutputs = CTraceLog::GetOutputs();
    const CTraceLog::HookFunction m_savedHook = CTraceLog::GetHook();
    const bool m_savedAlwaysToFile = CTraceLog::IsAlwaysToFile();
    std::vector<CString> m_files;
};

constexpr BYTE ALL_OUTPUTS = TRACE_OUTPUT_FILE | TRACE_OUTPUT_DEBUGGER | TRACE_OUTPUT_HOOK;

// One routing scenario: the settings to apply, the category to log under, and whether exactly one
// line must reach each output.
struct RoutingCase
{
    const char* label;
    BYTE outputs;
    std::vector<const wchar_t*> enabledCategories;
    bool alwaysToFile;
    const wchar_t* category;
    bool toFile;
    bool toDebugger;
    bool toHook;
};

TEST_F(TraceLogTest, RoutesEachLineByFlagsCategoryAndSwitchAndFormatsOnlyRoutedLines)
{
    // The table encodes these rules: with only the hook flag, the hook gets categories containing
    // "Error" or "TESK" (case-sensitive) without enabling them; the file and debugger need the
    // exact category enabled, case included. Always-to-file sends to the file whatever the flags
    // and categories are, and flags of 0 send nothing anywhere else.
    const RoutingCase cases[] = {
        {"defaults, hook installed", 0, {}, false, L"NetworkError", false, false, false},
        {"hook: Error in the category", TRACE_OUTPUT_HOOK, {}, false, L"NetworkError", false, false, true},
        {"hook: TESK in the category", TRACE_OUTPUT_HOOK, {}, false, L"TESK_Upload", false, false, true},
        {"hook: neither text", TRACE_OUTPUT_HOOK, {}, false, L"Network", false, false, false},
        {"hook: lower-case error", TRACE_OUTPUT_HOOK, {}, false, L"error", false, false, false},
        {"hook: mixed-case Tesk", TRACE_OUTPUT_HOOK, {}, false, L"Tesk", false, false, false},
        {"file: category enabled", TRACE_OUTPUT_FILE, {L"Network"}, false, L"Network", true, false, false},
        {"file: case differs", TRACE_OUTPUT_FILE, {L"Network"}, false, L"network", false, false, false},
        {"file: only a prefix enabled",
         TRACE_OUTPUT_FILE,
         {L"Network"},
         false,
         L"NetworkWarn",
         false,
         false,
         false},
        {"debugger flag only", TRACE_OUTPUT_DEBUGGER, {L"Network"}, false, L"Network", false, true, false},
        {"all flags, category not enabled",
         ALL_OUTPUTS,
         {L"Network"},
         false,
         L"NetworkError",
         false,
         false,
         true},
        {"all flags, category enabled",
         ALL_OUTPUTS,
         {L"Network", L"NetworkError"},
         false,
         L"NetworkError",
         true,
         true,
         true},
        {"all flags, no category enabled", ALL_OUTPUTS, {}, false, L"Network", false, false, false},
        {"categories without flags", 0, {L"Network"}, false, L"Network", false, false, false},
        {"always-to-file, flags 0", 0, {}, true, L"Anything", true, false, false},
        {"always-to-file, debugger flag, category not enabled",
         TRACE_OUTPUT_DEBUGGER,
         {L"Network"},
         true,
         L"Pending",
         true,
         false,
         false},
    };

    // Used as the only format argument, so reading it shows the line was formatted.
    GuardedText argument(L"guarded");
    CTraceLog::SetHook(&HookRecorder::Record);

    for (const RoutingCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A fresh file per case lets each case's file lines be counted on their own.
        const CString path = OpenTraceFile();
        CTraceLog::SetOutputs(c.outputs);
        CTraceLog::ClearCategories();
        for (const wchar_t* category : c.enabledCategories)
            CTraceLog::EnableCategory(category);
        CTraceLog::SetAlwaysToFile(c.alwaysToFile);
        HookRecorder::Take();
        // Re-armed so WasRead reflects only this case's Log call.
        argument.Arm();

        // IsEnabled follows the flags alone: the always-to-file case with flags 0 still expects
        // false.
        EXPECT_EQ(CTraceLog::IsEnabled(), c.outputs != 0);
        std::vector<std::string> debuggerLines;
        {
            // Alive only around the line: a failure report goes to the debugger output too,
            // and would wait for a listener that is not reading.
            DebugOutputListener debugger;
            ASSERT_TRUE(debugger.Ok());
            CTraceLog::Log(c.category, L"routed %s", argument.Text());
            // Collected while the listener is alive; after it is destroyed, later debugger output
            // is no longer read.
            debuggerLines = debugger.Take();
        }
        // File lines arrive without CR LF because SplitLines strips them; hook lines keep them,
        // and debugger lines are narrow.
        const std::vector<std::wstring> fileLines = CloseAndReadLines(path);
        const std::vector<std::wstring> hookLines = HookRecorder::Take();
        EXPECT_EQ(fileLines.size(), c.toFile ? 1u : 0u);
        EXPECT_EQ(debuggerLines.size(), c.toDebugger ? 1u : 0u);
        EXPECT_EQ(hookLines.size(), c.toHook ? 1u : 0u);
        EXPECT_EQ(argument.WasRead(), c.toFile || c.toDebugger || c.toHook)
            << "the format must be expanded exactly when the line goes somewhere";

        // Every output receives the same line.
        const std::wstring expectedEnd = std::wstring(L"[") + c.category + L"] routed guarded";
        for (const std::wstring& line : fileLines)
            EXPECT_TRUE(line.ends_with(expectedEnd)) << testing::PrintToString(line);
        for (const std::string& line : debuggerLines)
            EXPECT_TRUE(line.ends_with("] routed guarded\r\n")) << line;
        for (const std::wstring& line : hookLines)
            EXPECT_TRUE(line.ends_with(expectedEnd + L"\r\n")) << testing::PrintToString(line);
    }
}

TEST_F(TraceLogTest, WritesTimeThreadCategoryAndTextAsUtf16WithoutByteOrderMark)
{
    const CString path = OpenTraceFile();
    CTraceLog::EnableCategory(L"NetworkError");
    CTraceLog::SetOutputs(TRACE_OUTPUT_FILE | TRACE_OUTPUT_HOOK);
    CTraceLog::SetHook(&HookRecorder::Record);

    SYSTEMTIME before{};
    ::GetLocalTime(&before);
    // %S takes the narrow string, and the CString passed by value is read by %s.
    CTraceLog::Log(L"NetworkError", L"%s %d %S %s", L"wide \xAC00", 42, "narrow", CString(L"cstring"));
    CTraceLog::Log(L"NetworkError", L"100%% second");
    SYSTEMTIME after{};
    ::GetLocalTime(&after);
    CTraceLog::CloseTraceFile();

    const std::string bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    // The UTF-16LE of '[' is '[' followed by a zero byte; a byte order mark would put FF FE first.
    EXPECT_EQ(bytes.substr(0, 2), std::string("[\0", 2)) << "the file must start with the line, no BOM";
    ASSERT_EQ(bytes.size() % 2, 0u);
    const std::wstring text = FromUtf16Le(bytes);
    const std::vector<std::wstring> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 2u);

    const ParsedLine first = Parse(lines[0]);
    EXPECT_EQ(first.threadId, ::GetCurrentThreadId());
    EXPECT_EQ(first.category, L"NetworkError");
    EXPECT_EQ(first.text, L"wide \xAC00 42 narrow cstring");
    const int from = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
    const int to = after.wHour * 3600 + after.wMinute * 60 + after.wSecond;
    // If midnight passes between the two readings, from exceeds to and the window check is
    // skipped.
    if (from <= to) // not across midnight
    {
        EXPECT_GE(first.secondOfDay, from);
        EXPECT_LE(first.secondOfDay, to);
    }
    // "%%" becoming one percent sign shows the text goes through formatting even without
    // arguments.
    EXPECT_EQ(Parse(lines[1]).text, L"100% second");

    // The hook receives the very lines of the file, line ends included.
    const std::vector<std::wstring> hookLines = HookRecorder::Take();
    ASSERT_EQ(hookLines.size(), 2u);
    // The concatenated hook lines must equal the whole file text, CR LF included.
    EXPECT_EQ(hookLines[0] + hookLines[1], text);
}

TEST_F(TraceLogTest, LineGoesToTheOtherOutputsWhenTheTraceFileCannotBeOpened)
{
    CString missingFolderPath = TempTracePath();
    // Puts a folder that does not exist under the temp folder into the path, so opening the file
    // fails.
    missingFolderPath.Replace(L"trace_log_test_", L"no_such_folder\\trace_log_test_");
    EXPECT_FALSE(CTraceLog::SetTraceFile(missingFolderPath));
    CTraceLog::EnableCategory(L"NetworkError");
    CTraceLog::SetOutputs(ALL_OUTPUTS);
    CTraceLog::SetHook(&HookRecorder::Record);

    // The line must still reach the hook even though no trace file is open.
    CTraceLog::Log(L"NetworkError", L"still here");

    const std::vector<std::wstring> hookLines = HookRecorder::Take();
    ASSERT_EQ(hookLines.size(), 1u);
    EXPECT_TRUE(hookLines[0].ends_with(L"] still here\r\n"));
}

TEST_F(TraceLogTest, ScopeWritesEnterAndLeaveInItsCategoryAlsoWhenUnwound)
{
    const CString path = OpenTraceFile();
    CTraceLog::EnableCategory(L"Global");
    CTraceLog::EnableCategory(L"YCommon");
    CTraceLog::SetOutputs(TRACE_OUTPUT_FILE);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point shortStart = Clock::now();
    {
        // An empty category is expected to be written as Global.
        const CTraceScope scope(L"", L"YCommon::ImpersonateCurrentUser");
    }
    const auto shortMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shortStart).count();

    const Clock::time_point longStart = Clock::now();
    // The throw unwinds the scope, whose destruction must still write the Leave line.
    try
    {
        // "% E" would be a conversion if the name were used as a format.
        const CTraceScope scope(L"YCommon", L"Money::operator%");
        ::Sleep(60);
        throw std::runtime_error("unwinds the scope");
    }
    catch (const std::runtime_error&)
    {
    }
    const auto longMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - longStart).count();

    const std::vector<std::wstring> lines = CloseAndReadLines(path);
    ASSERT_EQ(lines.size(), 4u);
    const ParsedLine shortEnter = Parse(lines[0]);
    const ParsedLine shortLeave = Parse(lines[1]);
    const ParsedLine longEnter = Parse(lines[2]);
    const ParsedLine longLeave = Parse(lines[3]);
    EXPECT_EQ(shortEnter.category, L"Global");
    EXPECT_EQ(shortEnter.text, L"YCommon::ImpersonateCurrentUser Enter");
    EXPECT_EQ(shortLeave.category, L"Global");
    EXPECT_EQ(longEnter.category, L"YCommon");
    EXPECT_EQ(longEnter.text, L"Money::operator% Enter");
    EXPECT_EQ(longLeave.category, L"YCommon");

    // Matches "name Leave(Nms)" and captures the name and the milliseconds.
    const std::wregex leavePattern(LR"((.*) Leave\((\d+)ms\))");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_match(shortLeave.text, match, leavePattern))
        << testing::PrintToString(shortLeave.text);
    EXPECT_EQ(match[1].str(), L"YCommon::ImpersonateCurrentUser");
    // The reported time cannot exceed the time measured around the scope.
    EXPECT_LE(std::stoll(match[2]), shortMs);
    ASSERT_TRUE(std::regex_match(longLeave.text, match, leavePattern))
        << testing::PrintToString(longLeave.text);
    EXPECT_EQ(match[1].str(), L"Money::operator%");
    // The lower bound of 50 leaves some slack below the 60 ms sleep.
    EXPECT_GE(std::stoll(match[2]), 50);
    EXPECT_LE(std::stoll(match[2]), longMs);
}

TEST(TraceScopeText, DropsTheFractionOfAMillisecond)
{
    // Nanoseconds are truncated to milliseconds: 999999 gives 0 and 16999999 gives 16.
    // 90061000000000 ns is a day plus 1 h 1 min 1 s, i.e. 90061000 ms, and is not turned into
    // larger units.
    const struct
    {
        long long nanoseconds;
        const wchar_t* expected;
    } cases[] = {
        {0, L"F Leave(0ms)"},
        {999999, L"F Leave(0ms)"},
        {1000000, L"F Leave(1ms)"},
        {16999999, L"F Leave(16ms)"},
        {90061000000000, L"F Leave(90061000ms)"}, // a day and more stays in milliseconds
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTraceScope::LeaveText(L"F", c.nanoseconds), CString(c.expected)) << c.nanoseconds;
}

// Counts hook calls that start while another is still running.
struct OverlapDetector
{
    static void Hook(CString)
    {
        // fetch_add returns the earlier count, so any non-zero value means another call was still
        // inside.
        if (s_inside.fetch_add(1) != 0)
            ++s_overlaps;
        for (int i = 0; i < 2000; ++i)
            ::YieldProcessor(); // widens the window in which an unserialised call would overlap
        s_inside.fetch_sub(1);
    }
    static inline std::atomic<int> s_inside{0};
    static inline std::atomic<int> s_overlaps{0};
};

TEST_F(TraceLogTest, LinesOfConcurrentThreadsStayWholeAndTheHookSeesOneAtATime)
{
    const Watchdog watchdog(60000);
    const CString path = OpenTraceFile();
    CTraceLog::EnableCategory(L"NetworkError");
    CTraceLog::SetOutputs(TRACE_OUTPUT_FILE | TRACE_OUTPUT_HOOK);
    CTraceLog::SetHook(&OverlapDetector::Hook);
    // Reset because the static counter survives from earlier tests.
    OverlapDetector::s_overlaps = 0;

    constexpr int LINES_PER_THREAD = 300;
    // Long lines make torn or interleaved writes visible in the file.
    const std::wstring padding(200, L'x');
    Signal start;
    const auto writer = [&](int id) {
        start.WaitFor(10000);
        for (int i = 0; i < LINES_PER_THREAD; ++i)
            CTraceLog::Log(L"NetworkError", L"writer %d line %d %s", id, i, padding.c_str());
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    start.Set();
    first.join();
    second.join();

    EXPECT_EQ(OverlapDetector::s_overlaps, 0);
    const std::vector<std::wstring> lines = CloseAndReadLines(path);
    // One line per Log call: 600 in total.
    ASSERT_EQ(lines.size(), 2u * LINES_PER_THREAD);
    const std::wregex textPattern(LR"(writer (\d) line (\d+) (x*))");
    // The next line index expected from each writer; lines of one thread must appear in the order
    // they were written.
    int nextLine[2] = {0, 0};
    // The thread id seen first for each writer; every later line from that writer must carry the
    // same id, and the two writers' ids must differ.
    unsigned long threadOf[2] = {0, 0};
    for (const std::wstring& line : lines)
    {
        const ParsedLine parsed = Parse(line);
        std::wsmatch match;
        ASSERT_TRUE(std::regex_match(parsed.text, match, textPattern)) << testing::PrintToString(line);
        const int id = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), nextLine[id]++) << "lines of one thread out of order";
        EXPECT_EQ(match[3].str(), padding);
        if (threadOf[id] == 0)
            threadOf[id] = parsed.threadId;
        EXPECT_EQ(parsed.threadId, threadOf[id]);
    }
    EXPECT_NE(threadOf[0], threadOf[1]);
}

} // namespace
