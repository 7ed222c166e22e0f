// Crash capture: child programs that really crash under the crash filter, with a stand-in
// crash reporter at the reporter's installed path, plus the pieces that can be asked without
// crashing (fault location, crash record, exception policy).
#include "CrashCapture.h"
#include "CrashReportRecord.h"
#include "CrashReporterHandoff.h"
#include "ExceptionPolicy.h"
#include "OSVersion.h"
#include "ServiceState.h"
#include "TraceLog.h"

#include "child_process.h"
#include "crash_child_dump.h"
#include "file_bytes.h"
#include "file_links.h"
#include "scratch_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace
{
using test_support::ChildOutput;
using test_support::ChildProcess;
using test_support::FixturePath;
using test_support::ScratchFolder;
using test_support::WaitUntil;
namespace fs = std::filesystem;

// The child's full dump leaves out the memory (crash_child_dump.h): a crash ends in seconds.
constexpr DWORD CRASH_LIMIT_MS = 60000;
constexpr DWORD REPORTER_LIMIT_MS = 30000;
constexpr DWORD NO_REPORTER_GRACE_MS = 3000;
constexpr DWORD MESSAGE_LIMIT_MS = 30000;
constexpr DWORD ACCESS_VIOLATION = 0xC0000005;

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

std::wstring ToWide(const CString& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

std::wstring ReadUtf16File(const std::wstring& path)
{
    const std::string bytes = test_support::ReadFileBytes(path);
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

// Computed here from the system's own Program Files folder, not by the code under test.
std::wstring ExpectedReporterPath()
{
    wchar_t programFiles[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
    return std::wstring(programFiles) + L"\\TOLKA Rarar\\YCommon\\YReporter_ARM64_MT.exe";
}

bool RunningUnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The stand-in reporter at the reporter's installed path for the life of the object; it
// records its command line in the file that YAU_REPORTER_RECORD names. Folders it had to
// create are removed again, and a program that was there before is put back.
class ReporterAtItsPath
{
public:
    explicit ReporterAtItsPath(const std::wstring& recordPath)
        : m_program(ExpectedReporterPath()), m_saved(ExpectedReporterPath() + L".saved-by-test")
    {
        for (fs::path folder = m_program.parent_path(); !fs::exists(folder); folder = folder.parent_path())
            m_created.insert(m_created.begin(), folder);
        fs::create_directories(m_program.parent_path());
        if (fs::exists(m_program))
            fs::rename(m_program, m_saved);
        fs::copy_file(FixturePath(L"reporter_stand_in.exe"), m_program, fs::copy_options::overwrite_existing);
        ::SetEnvironmentVariableW(L"YAU_REPORTER_RECORD", recordPath.c_str());
    }
    ~ReporterAtItsPath()
    {
        ::SetEnvironmentVariableW(L"YAU_REPORTER_RECORD", nullptr);
        std::error_code ignored;
        // A reporter still starting may hold its file for a moment.
        WaitUntil([&] { return fs::remove(m_program, ignored) || !fs::exists(m_program); }, 10000);
        if (fs::exists(m_saved))
            fs::rename(m_saved, m_program, ignored);
        for (auto folder = m_created.rbegin(); folder != m_created.rend(); ++folder)
            fs::remove(*folder, ignored); // only when empty
    }
    ReporterAtItsPath(const ReporterAtItsPath&) = delete;
    ReporterAtItsPath& operator=(const ReporterAtItsPath&) = delete;

private:
    fs::path m_program;
    fs::path m_saved;
    std::vector<fs::path> m_created;
};

// The size of the image a PE file maps to, from its headers.
DWORD SizeOfImage(const std::wstring& path)
{
    std::ifstream file(fs::path(path), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof(dos));
    IMAGE_NT_HEADERS nt{};
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&nt), sizeof(nt));
    return nt.OptionalHeader.SizeOfImage;
}

struct ReporterArguments
{
    std::wstring program;
    std::wstring module;
    unsigned long long offset = 0;
    unsigned long long code = 0;
};

// Splits "\"<program>\" -d <module> 0x<offset> <code>"; nothing when it has another shape.
std::optional<ReporterArguments> ParseReporterCommandLine(const std::wstring& line)
{
    if (line.size() < 2 || line[0] != L'"')
        return std::nullopt;
    const size_t close = line.find(L'"', 1);
    if (close == std::wstring::npos || line.compare(close + 1, 4, L" -d ") != 0)
        return std::nullopt;
    ReporterArguments arguments;
    arguments.program = line.substr(1, close - 1);
    const std::wstring rest = line.substr(close + 5);
    const size_t hex = rest.rfind(L" 0x");
    const size_t code = rest.rfind(L' ');
    if (hex == std::wstring::npos || code <= hex)
        return std::nullopt;
    arguments.module = rest.substr(0, hex);
    const std::wstring offsetText = rest.substr(hex + 3, code - hex - 3);
    const std::wstring codeText = rest.substr(code + 1);
    if (offsetText.empty() || codeText.empty() ||
        offsetText.find_first_not_of(L"0123456789abcdef") != std::wstring::npos ||
        codeText.find_first_not_of(L"0123456789") != std::wstring::npos)
        return std::nullopt;
    arguments.offset = std::stoull(offsetText, nullptr, 16);
    arguments.code = std::stoull(codeText);
    return arguments;
}

// A message box of process `processId`: its caption and the texts of its static controls.
struct MessageBoxSeen
{
    HWND window = nullptr;
    std::wstring caption;
    std::vector<std::wstring> texts;
};

std::optional<MessageBoxSeen> FindMessageBox(DWORD processId)
{
    struct Search
    {
        DWORD processId;
        MessageBoxSeen seen;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t className[64] = {};
            ::GetClassNameW(window, className, 64);
            if (owner != search.processId || std::wcscmp(className, L"#32770") != 0)
                return TRUE;
            search.seen.window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    // The box counts once it is shown: its texts are set by then.
    if (search.seen.window == nullptr || !::IsWindowVisible(search.seen.window))
        return std::nullopt;
    wchar_t text[512] = {};
    ::GetWindowTextW(search.seen.window, text, 512);
    search.seen.caption = text;
    for (HWND child = ::GetWindow(search.seen.window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
    {
        ::GetClassNameW(child, text, 512);
        if (_wcsicmp(text, L"Static") != 0)
            continue;
        ::GetWindowTextW(child, text, 512);
        search.seen.texts.emplace_back(text);
    }
    return search.seen;
}

// The crash child, copied under a name with two dots: the dumps take the name up to the last.
struct CrashRun
{
    ScratchFolder folder{L"crash"};
    std::wstring program;
    std::wstring dumpFolder = folder / L"Dump\\";
    std::wstring record = folder / L"reporter-command-line.txt";

    explicit CrashRun(const std::wstring& programName = L"Crash.Child.exe") : program(folder / programName)
    {
        fs::copy_file(FixturePath(L"crash_child.exe"), program);
        fs::create_directories(dumpFolder);
    }
    // `folderArgument` is the dump folder handed to the child, or "-" for none.
    std::wstring CommandLine(const std::wstring& how, const std::wstring& folderArgument) const
    {
        // A "\" before the closing quote would escape it: double the trailing one.
        const std::wstring quotedFolder =
            folderArgument == L"-"
                ? folderArgument
                : L"\"" + folderArgument + (folderArgument.back() == L'\\' ? L"\\\"" : L"\"");
        return L"\"" + program + L"\" " + how + L" " + quotedFolder;
    }
    bool RecordAppears(DWORD limitMs) const
    {
        return WaitUntil([&] { return fs::exists(record); }, limitMs);
    }
    // For a run that must start no reporter: a slow start would only be missed.
    bool RecordAppearsWithinGrace() const
    {
        return test_support::HappensWithin([&] { return fs::exists(record); }, NO_REPORTER_GRACE_MS);
    }
};

// Scripted exception-policy functions.
DWORD g_currentPolicy = 0;
BOOL g_policyReadable = TRUE;
std::vector<DWORD> g_policiesSet;

BOOL WINAPI GetPolicyScripted(LPDWORD flags)
{
    *flags = g_currentPolicy;
    return g_policyReadable;
}

BOOL WINAPI SetPolicyRecorded(DWORD flags)
{
    g_policiesSet.push_back(flags);
    return TRUE;
}

TEST(ExceptionPolicy, ClearsOnlyTheCallbackFilterBitWhenBothFunctionsAnswer)
{
    const struct
    {
        bool hasGet;
        bool hasSet;
        BOOL getAnswers;
        DWORD current;
        std::vector<DWORD> expectedSet;
    } cases[] = {
        {true, true, TRUE, 0x3, {0x2}}, {true, true, TRUE, 0x0, {0x0}}, {true, true, FALSE, 0x3, {}},
        {false, true, TRUE, 0x3, {}},   {true, false, TRUE, 0x3, {}},   {false, false, TRUE, 0x3, {}},
    };
    for (const auto& c : cases)
    {
        g_currentPolicy = c.current;
        g_policyReadable = c.getAnswers;
        g_policiesSet.clear();
        ExceptionPolicyApi api{};
        if (c.hasGet)
            api.GetProcessUserModeExceptionPolicy = &GetPolicyScripted;
        if (c.hasSet)
            api.SetProcessUserModeExceptionPolicy = &SetPolicyRecorded;
        ApplyExceptionPolicy(api);
        EXPECT_EQ(g_policiesSet, c.expectedSet);
    }
    // This system may lack both functions: the real look-up then simply goes on.
    ApplyExceptionPolicy();
}

// What the dump writers ask MiniDumpWriteDump for, recorded instead of written.
std::vector<MINIDUMP_TYPE> g_dumpTypesAsked;

BOOL WINAPI RecordDumpType(HANDLE process, DWORD processId, HANDLE, MINIDUMP_TYPE type,
                           PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                           PMINIDUMP_CALLBACK_INFORMATION)
{
    EXPECT_EQ(process, ::GetCurrentProcess());
    EXPECT_EQ(processId, ::GetCurrentProcessId());
    g_dumpTypesAsked.push_back(type);
    return TRUE;
}

// The crashing child below takes a smaller full dump; the launcher keeps the whole memory in its own.
TEST(CrashCapture, LauncherWritesAFullMemoryDumpAndANormalOne)
{
    g_dumpTypesAsked.clear();
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    EXPECT_TRUE(g_crashDumpWriters.WriteFullDump(&RecordDumpType, nullptr, &exception));
    EXPECT_TRUE(g_crashDumpWriters.WriteNormalDump(&RecordDumpType, nullptr, &exception));
    EXPECT_EQ(g_dumpTypesAsked, (std::vector<MINIDUMP_TYPE>{CRASH_FULL_DUMP_TYPE, MiniDumpNormal}));
    EXPECT_NE(CRASH_FULL_DUMP_TYPE & MiniDumpWithFullMemory, 0);
}

TEST(CrashCapture, UncaughtCppExceptionsAreRoutedToTheFilterFromStartUp)
{
    EXPECT_EQ(std::get_terminate(), &RaiseTerminateIntoCrashFilter);
}

TEST(LocateFault, NamesTheModuleAndTheOffsetInIt)
{
    const HMODULE msvcrt = ::LoadLibraryW(L"msvcrt.dll");
    ASSERT_NE(msvcrt, nullptr);
    const auto* inSystemLibrary = reinterpret_cast<const BYTE*>(::GetProcAddress(msvcrt, "strlen"));
    const auto* inExecutable = reinterpret_cast<const BYTE*>(&LocateFault);
    wchar_t ownPath[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, ownPath, MAX_PATH);
    const std::wstring ownName = fs::path(ownPath).filename().wstring();

    const struct
    {
        const void* address;
        std::wstring module;
        ULONGLONG offset;
    } cases[] = {
        {inSystemLibrary, L"msvcrt.dll",
         static_cast<ULONGLONG>(inSystemLibrary - reinterpret_cast<const BYTE*>(msvcrt))},
        {inExecutable, ownName,
         static_cast<ULONGLONG>(inExecutable - reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr)))},
        // In no module: reported against the executable, with the whole address.
        {reinterpret_cast<const void*>(0x1230), ownName, 0x1230},
    };
    for (const auto& c : cases)
    {
        const FaultLocation location = LocateFault(c.address);
        EXPECT_EQ(Lower(ToWide(location.moduleName)), Lower(c.module));
        EXPECT_EQ(location.offset, c.offset);
    }
}

TEST(CrashReporterHandoff, CommandLineQuotesTheReporterAndFormatsThePlace)
{
    const std::wstring quoted = L"\"" + ExpectedReporterPath() + L"\" ";
    EXPECT_EQ(ToWide(YCommon::GetCrashReporterPath()), ExpectedReporterPath());
    const struct
    {
        const wchar_t* module;
        ULONGLONG offset;
        DWORD code;
        std::wstring arguments;
    } cases[] = {
        {L"msvcrt.dll", 0x536F0, 0xC0000005, L"-d msvcrt.dll 0x536f0 3221225477"},
        // Only the low 32 bits of the offset are written.
        {L"Crash.Child.exe", 0x123456789ABCull, 0x20474343, L"-d Crash.Child.exe 0x56789abc 541541187"},
        {L"Unknown", 0, 0, L"-d Unknown 0x0 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWide(YCommon::BuildCrashReporterCommandLine(c.module, c.offset, c.code)),
                  quoted + c.arguments);
}

// A registry value set (or removed, for nullopt) for the life of the object. The earlier
// value is put back; keys that had to be created are removed again.
class ScopedRegistryValue
{
public:
    ScopedRegistryValue(HKEY root, const std::wstring& keyPath, const std::wstring& name,
                        const std::optional<DWORD>& value)
        : ScopedRegistryValue(root, keyPath, name, REG_DWORD,
                              value ? std::optional<std::vector<BYTE>>(Bytes(&*value, sizeof(DWORD)))
                                    : std::nullopt)
    {
    }
    ScopedRegistryValue(HKEY root, const std::wstring& keyPath, const std::wstring& name,
                        const std::wstring& text)
        : ScopedRegistryValue(root, keyPath, name, REG_SZ,
                              Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t)))
    {
    }
    ~ScopedRegistryValue()
    {
        if (!m_createdKey.empty())
        {
            ::RegCloseKey(m_key);
            ::RegDeleteTreeW(m_root, m_createdKey.c_str());
            ::RegDeleteKeyW(m_root, m_createdKey.c_str());
            return;
        }
        Write(m_oldType, m_old);
        ::RegCloseKey(m_key);
    }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

private:
    static std::vector<BYTE> Bytes(const void* data, size_t size)
    {
        const auto* begin = static_cast<const BYTE*>(data);
        return std::vector<BYTE>(begin, begin + size);
    }

    ScopedRegistryValue(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD type,
                        const std::optional<std::vector<BYTE>>& data)
        : m_root(root), m_name(name)
    {
        // The shortest part of the path that does not exist yet is what this object creates.
        for (size_t end = keyPath.find(L'\\');; end = keyPath.find(L'\\', end + 1))
        {
            const std::wstring prefix = keyPath.substr(0, end);
            HKEY probe = nullptr;
            if (::RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS)
            {
                m_createdKey = prefix;
                break;
            }
            ::RegCloseKey(probe);
            if (end == std::wstring::npos)
                break;
        }
        ::RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                          &m_key, nullptr);
        DWORD size = 0;
        if (::RegQueryValueExW(m_key, name.c_str(), nullptr, &m_oldType, nullptr, &size) == ERROR_SUCCESS)
        {
            std::vector<BYTE> old(size);
            ::RegQueryValueExW(m_key, name.c_str(), nullptr, &m_oldType, old.data(), &size);
            m_old = old;
        }
        Write(type, data);
    }

    void Write(DWORD type, const std::optional<std::vector<BYTE>>& data)
    {
        if (data)
            ::RegSetValueExW(m_key, m_name.c_str(), 0, type, data->data(), static_cast<DWORD>(data->size()));
        else
            ::RegDeleteValueW(m_key, m_name.c_str());
    }

    HKEY m_root;
    std::wstring m_name;
    HKEY m_key = nullptr;
    std::wstring m_createdKey;
    DWORD m_oldType = REG_NONE;
    std::optional<std::vector<BYTE>> m_old;
};

TEST(CrashReportRecord, HoldsTheCrashAndThisMachineAtTheirOffsets)
{
    DWORD major = 0;
    ASSERT_TRUE(YCommon::GetOSVersionInfo(&major));
    ASSERT_GE(major, 6u) << "this system reports a version before UAC";
    const struct
    {
        std::optional<DWORD> enableLua;
        BYTE uacOn;
    } cases[] = {{1, 1}, {0, 0}, {std::nullopt, 0}};
    for (const auto& c : cases)
    {
        ScopedRegistryValue lua(HKEY_LOCAL_MACHINE,
                                L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                L"EnableLUA", c.enableLua);
        const CString dumpPath = L"C:\\Users\\someone\\KOVEX\\Dump\\\\Launcher_Crash.dmp";
        const std::wstring longModule(300, L'm');

        CrashReportRecord record;
        std::memset(&record, 0xCC, sizeof(record));
        FillCrashReportRecord(record, dumpPath, longModule.c_str(), 0x1122334455667788ull);
        BYTE bytes[CRASH_REPORT_RECORD_SIZE];
        std::memcpy(bytes, &record, sizeof(bytes));

        const auto wideAt = [&](size_t offset) {
            return std::wstring(reinterpret_cast<const wchar_t*>(bytes + offset));
        };
        const auto narrowAt = [&](size_t offset) {
            return std::string(reinterpret_cast<const char*>(bytes + offset));
        };
        const auto zeroAt = [&](size_t offset, size_t size) {
            return std::all_of(bytes + offset, bytes + offset + size, [](BYTE b) { return b == 0; });
        };
        EXPECT_TRUE(zeroAt(0, 520));                       // texts A and B
        EXPECT_EQ(wideAt(520), longModule.substr(0, 259)); // cut to its field
        ULONGLONG offset = 0;
        std::memcpy(&offset, bytes + 1040, 8);
        EXPECT_EQ(offset, 0x1122334455667788ull);
        EXPECT_EQ(wideAt(1048), ToWide(dumpPath));
        EXPECT_EQ(wideAt(1568), L"Launcher_Crash.dmp");
        EXPECT_TRUE(zeroAt(2088, 780)); // texts C, D and E
        EXPECT_EQ(narrowAt(2868), std::string(YCommon::GetOSName().GetString()));
        EXPECT_EQ(narrowAt(3128), sizeof(void*) == 8 ? "64BIT" : "32BIT");
        EXPECT_EQ(bytes[3388], c.uacOn);
        EXPECT_EQ(bytes[3389], ::IsUserAnAdmin() ? 1 : 0);
        EXPECT_TRUE(zeroAt(3390, 2));
        LONGLONG serviceState = 0;
        std::memcpy(&serviceState, bytes + 3392, 8);
        EXPECT_EQ(serviceState, YCommon::GetServiceState(L"YCommonService"));
        EXPECT_TRUE(zeroAt(3400, 1024)); // text F
    }
}

// Switches the trace log's file output on for the category "Global" for the life of the
// object and hands back what was written.
class GlobalTrace
{
public:
    explicit GlobalTrace(std::wstring path) : m_path(std::move(path))
    {
        CTraceLog::SetTraceFile(m_path.c_str());
        CTraceLog::EnableCategory(L"Global");
        CTraceLog::SetOutputs(TRACE_OUTPUT_FILE);
    }
    ~GlobalTrace()
    {
        CTraceLog::SetOutputs(0);
        CTraceLog::DisableCategory(L"Global");
        CTraceLog::CloseTraceFile();
    }
    std::wstring Text() const { return ReadUtf16File(m_path); }

private:
    std::wstring m_path;
};

TEST(BuildDumpData, WritesTheRecordIntoTheSectionAndStartsTheReporter)
{
    const ScratchFolder folder(L"handoff");
    const std::wstring record = folder / L"reporter-command-line.txt";
    ReporterAtItsPath reporter(record);
    GlobalTrace trace(folder / L"trace.txt");

    // Named here only so that this test can open the section; the launcher leaves it unnamed.
    const std::wstring sectionName = L"Local\\yau-crash-record-" + std::to_wstring(::GetCurrentProcessId());
    g_strCrashRecordName = sectionName.c_str();
    YCommon::BuildDumpData(L"C:\\Dumps\\\\Launcher_Crash.dmp", L"Launcher.exe", 0x1A2B, ACCESS_VIOLATION);
    g_strCrashRecordName.Empty();

    HANDLE section = ::OpenFileMappingW(FILE_MAP_READ, FALSE, sectionName.c_str());
    ASSERT_NE(section, nullptr) << "the section must outlive the call";
    const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, CRASH_REPORT_RECORD_SIZE);
    ASSERT_NE(view, nullptr);
    CrashReportRecord written;
    std::memcpy(&written, view, sizeof(written));
    ::UnmapViewOfFile(view);
    ::CloseHandle(section);
    EXPECT_STREQ(written.moduleName, L"Launcher.exe");
    EXPECT_EQ(written.offset, 0x1A2Bu);
    EXPECT_STREQ(written.dumpPath, L"C:\\Dumps\\\\Launcher_Crash.dmp");
    EXPECT_STREQ(written.dumpFileName, L"Launcher_Crash.dmp");

    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }, REPORTER_LIMIT_MS));
    EXPECT_EQ(ReadUtf16File(record),
              L"\"" + ExpectedReporterPath() + L"\" -d Launcher.exe 0x1a2b 3221225477");
    const std::wstring traced = trace.Text();
    EXPECT_NE(traced.find(L"[Global] YCommon::BuildDumpData: ENTER\r\n"), std::wstring::npos) << traced;
    EXPECT_NE(traced.find(L"[Global] YCommon::BuildDumpData: LEAVE\r\n"), std::wstring::npos) << traced;
}

TEST(BuildDumpData, SectionThatCannotBeCreatedIsTracedAndStartsNoReporter)
{
    const ScratchFolder folder(L"handoff");
    const std::wstring record = folder / L"reporter-command-line.txt";
    ReporterAtItsPath reporter(record);
    GlobalTrace trace(folder / L"trace.txt");

    g_strCrashRecordName = L"NoSuchNamespace\\crash-record"; // no such object directory
    YCommon::BuildDumpData(L"C:\\Dumps\\Launcher_Crash.dmp", L"Launcher.exe", 0x10, ACCESS_VIOLATION);
    const DWORD error = ::GetLastError();
    g_strCrashRecordName.Empty();

    const std::wstring traced = trace.Text();
    EXPECT_NE(
        traced.find(L"[Global] YCommon::BuildDumpData: hMemoryMap=NULL ErrCode=" + std::to_wstring(error)),
        std::wstring::npos)
        << traced;
    EXPECT_EQ(traced.find(L"LEAVE"), std::wstring::npos);
    EXPECT_FALSE(test_support::HappensWithin([&] { return fs::exists(record); }, NO_REPORTER_GRACE_MS));
}

// The C++ exception code that a run time raises to the filter for an exception nothing
// catches on a thread of its own: GCC's, Microsoft's, or ours from std::terminate.
const std::set<unsigned long long> UNCAUGHT_CPP_CODES = {0x20474343, 0xE06D7363, EXCEPTION_CODE_TERMINATE};

struct CrashCase
{
    const char* name;
    const wchar_t* how;
    bool afterStartUp; // dump folder and hand-off set
    std::set<unsigned long long> codes;
    const wchar_t* module; // expected faulting module; null: the crashing program itself
};

class RealCrash : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P(RealCrash, WritesBothDumpsAndHandsOverToTheReporter)
{
    const CrashCase& c = GetParam();
    CrashRun run;
    ReporterAtItsPath reporter(run.record);

    ChildProcess child(run.CommandLine(c.how, c.afterStartUp ? run.dumpFolder : L"-"));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForExit(CRASH_LIMIT_MS)) << "the crash did not end the program";
    // The filter handled it: the process ended with the exception's code.
    EXPECT_EQ(c.codes.count(child.ExitCode()), 1u) << std::hex << child.ExitCode();

    // Before start-up the dumps go beside the executable.
    const fs::path dumps = c.afterStartUp ? fs::path(run.dumpFolder) : fs::path(run.folder.Path());
    const fs::path full = dumps / L"Crash.Child_Crash_Full.dmp";
    const fs::path normal = dumps / L"Crash.Child_Crash.dmp";
    ASSERT_TRUE(fs::exists(full) && fs::exists(normal));
    std::ifstream normalFile(normal, std::ios::binary);
    char signature[4] = {};
    normalFile.read(signature, 4);
    EXPECT_EQ(std::string(signature, 4), "MDMP");
    EXPECT_GT(fs::file_size(full), fs::file_size(normal));
    // Each file came from its own writer: the child's full one marks its dump.
    EXPECT_NE(test_support::ReadFileBytes(full.wstring()).find(test_support::kCrashChildFullDumpMark),
              std::string::npos);

    if (!c.afterStartUp)
    {
        EXPECT_FALSE(run.RecordAppearsWithinGrace()) << "no hand-off before start-up";
        return;
    }
    ASSERT_TRUE(run.RecordAppears(REPORTER_LIMIT_MS)) << "the reporter was not started";
    const std::wstring commandLine = ReadUtf16File(run.record);
    const std::optional<ReporterArguments> arguments = ParseReporterCommandLine(commandLine);
    ASSERT_TRUE(arguments.has_value()) << std::string(commandLine.begin(), commandLine.end());
    EXPECT_EQ(arguments->program, ExpectedReporterPath());
    EXPECT_EQ(arguments->code, child.ExitCode());
    if (c.module == nullptr)
    {
        EXPECT_EQ(arguments->module, L"Crash.Child.exe");
        EXPECT_LT(arguments->offset, SizeOfImage(run.program));
    }
    else
    {
        EXPECT_EQ(Lower(arguments->module), c.module);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, RealCrash,
    ::testing::Values(
        CrashCase{"AccessViolation", L"seh", true, {ACCESS_VIOLATION}, nullptr},
        CrashCase{"CppExceptionOnMainThread", L"cpp-main", true, UNCAUGHT_CPP_CODES, L"kernelbase.dll"},
        CrashCase{"CppExceptionOnCreateThread", L"cpp-thread", true, UNCAUGHT_CPP_CODES, L"kernelbase.dll"},
        CrashCase{"CppExceptionOnStdThreadBeforeStartUp", L"cpp-std-thread", false, UNCAUGHT_CPP_CODES,
                  nullptr}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

struct RefusedCrashCase
{
    const char* name;
    bool withoutDumpLibrary; // else the dump folder does not exist
    const wchar_t* message;
};

class RefusedCrash : public ::testing::TestWithParam<RefusedCrashCase>
{
};

TEST_P(RefusedCrash, ShowsItsMessageWritesNothingAndStartsNoReporter)
{
    const RefusedCrashCase& c = GetParam();
    if (!RunningUnderWine())
        GTEST_SKIP() << "hides dbghelp.dll and quiets the debugger through Wine's own settings";
    // A program of its own name, so that Wine's per-program DLL setting touches nothing else.
    CrashRun run(c.withoutDumpLibrary ? L"Crash.NoDumpLibrary.exe" : L"Crash.Child.exe");
    std::optional<ScopedRegistryValue> noDumpLibrary;
    if (c.withoutDumpLibrary)
        noDumpLibrary.emplace(HKEY_CURRENT_USER,
                              L"Software\\Wine\\AppDefaults\\Crash.NoDumpLibrary.exe\\DllOverrides",
                              L"dbghelp", std::wstring()); // empty: disabled
    // With the filter declining, the system's own handling follows: under Wine its debugger,
    // which must end the program instead of waiting in a dialog.
    ScopedRegistryValue quietDebugger(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", L"ShowCrashDialog",
                                      std::optional<DWORD>(0));
    ReporterAtItsPath reporter(run.record);
    const std::wstring folder = c.withoutDumpLibrary ? run.dumpFolder : (run.folder / L"missing") + L"\\";

    ChildProcess child(run.CommandLine(L"seh", folder),
                       ChildOutput::Discarded); // the debugger's report is noise here
    ASSERT_TRUE(child.Started());
    std::optional<MessageBoxSeen> box;
    ASSERT_TRUE(
        WaitUntil([&] { return (box = FindMessageBox(child.ProcessId())).has_value(); }, MESSAGE_LIMIT_MS));
    EXPECT_EQ(box->caption, L"Dump");
    EXPECT_NE(std::find(box->texts.begin(), box->texts.end(), c.message), box->texts.end());
    ::PostMessageW(box->window, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(child.WaitForExit(CRASH_LIMIT_MS));

    EXPECT_TRUE(fs::is_empty(run.dumpFolder));
    EXPECT_FALSE(fs::exists(run.folder / L"missing"));
    EXPECT_FALSE(run.RecordAppearsWithinGrace());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCrash,
    ::testing::Values(RefusedCrashCase{"NoDumpLibrary", true, L"There is no dbghelp.dll in System!"},
                      RefusedCrashCase{"DumpFolderMissing", false, L"Failed to create dump file!"}),
    [](const ::testing::TestParamInfo<RefusedCrashCase>& info) { return std::string(info.param.name); });

// The dump folder is the user's: with the dump names planted as links, or the dump folder itself
// a link, a crashing launcher writes nothing where they lead, and says it could not write its dump.
TEST(CrashCapture, PlantedLinksUnderTheDumpNamesAreNotFollowed)
{
    if (!RunningUnderWine())
        GTEST_SKIP() << "quiets the debugger through Wine's own settings";
    // In the order a folder listing gives.
    const std::vector<std::wstring> names = {L"Crash.Child_Crash.dmp", L"Crash.Child_Crash_Full.dmp"};
    for (const bool folderIsLink : {false, true})
    {
        SCOPED_TRACE(folderIsLink ? "the dump folder is a link" : "the dump names are links");
        CrashRun run;
        const std::wstring outside = run.folder / L"outside";
        fs::create_directories(outside);
        for (const std::wstring& name : names)
            ASSERT_TRUE(test_support::WriteFileBytes(outside + L"\\" + name, "keep"));
        std::vector<std::unique_ptr<test_support::PlantedLink>> links;
        std::wstring dumpFolder = run.dumpFolder;
        if (folderIsLink)
        {
            dumpFolder = (run.folder / L"LinkedDump") + L"\\";
            links.push_back(std::make_unique<test_support::PlantedLink>(run.folder / L"LinkedDump", outside, true));
        }
        else
        {
            for (const std::wstring& name : names)
                links.push_back(
                    std::make_unique<test_support::PlantedLink>(run.dumpFolder + name, outside + L"\\" + name, false));
        }
        for (const auto& link : links)
            ASSERT_TRUE(link->Made());
        ScopedRegistryValue quietDebugger(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", L"ShowCrashDialog",
                                          std::optional<DWORD>(0));
        ReporterAtItsPath reporter(run.record);

        ChildProcess child(run.CommandLine(L"seh", dumpFolder), ChildOutput::Discarded);
        ASSERT_TRUE(child.Started());
        std::optional<MessageBoxSeen> box;
        ASSERT_TRUE(
            WaitUntil([&] { return (box = FindMessageBox(child.ProcessId())).has_value(); }, MESSAGE_LIMIT_MS));
        EXPECT_NE(std::find(box->texts.begin(), box->texts.end(), L"Failed to create dump file!"),
                  box->texts.end());
        ::PostMessageW(box->window, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(child.WaitForExit(CRASH_LIMIT_MS));

        EXPECT_EQ(test_support::FolderEntries(outside), names);
        for (const std::wstring& name : names)
            EXPECT_EQ("keep", test_support::ReadFileBytes(outside + L"\\" + name));
        EXPECT_FALSE(run.RecordAppearsWithinGrace());
    }
}

} // namespace
