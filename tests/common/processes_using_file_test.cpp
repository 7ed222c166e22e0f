// Process and open-handle inspection against real child processes under this system: file
// handles held by one program, a DLL loaded by another, and the handle table itself.
#include "FileObjectName.h"
#include "NtApi.h"
#include "OpenHandles.h"
#include "ProcessesUsingFile.h"
#include "ProcessList.h"
#include "SystemInformation.h"
#include "VolumeMap.h"

#include "child_process.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <map>
#include <stdexcept>

namespace
{
using namespace YCommon;
using test_support::ChildProcess;
using test_support::FixturePath;
using test_support::ScratchFolder;
using test_support::WriteFileBytes;

// Bound, through ScaledBound, on how long a Holder waits for its child to signal readiness.
constexpr DWORD READY_LIMIT_MS = 30000;

// Lowercases each character with towlower so paths from different sources compare without regard
// to case.
std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A copy of file_holder that holds `file` ("hold" with a handle count, or "load") and has
// signalled that it does.
class Holder
{
public:
    // The event name joins this process id and a per-object counter, e.g. Local\yau-holder-1234-1.
    // The child gets the quoted program, the mode, the quoted file, the handle count for hold
    // only, and the event name. The event is manual-reset and starts unset; the wait gives
    // WAIT_OBJECT_0 only when the event is set, so a child that exits first, or a wait that times
    // out, leaves Ready false.
    Holder(const std::wstring& program, const std::wstring& mode, const std::wstring& file, int handles = 1)
    {
        static unsigned counter = 0;
        const std::wstring eventName = L"Local\\yau-holder-" + std::to_wstring(::GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(++counter);
        m_ready = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        std::wstring commandLine = L"\"" + program + L"\" " + mode + L" \"" + file + L"\" ";
        if (mode == L"hold")
            commandLine += std::to_wstring(handles) + L" ";
        commandLine += eventName;
        m_child = std::make_unique<ChildProcess>(commandLine);
        HANDLE waits[] = {m_ready, m_child->Handle()};
        m_bReady = m_child->Started() &&
                   ::WaitForMultipleObjects(2, waits, FALSE, test_support::ScaledBound(READY_LIMIT_MS)) ==
                       WAIT_OBJECT_0;
    }
    ~Holder()
    {
        m_child.reset();
        ::CloseHandle(m_ready);
    }
    bool Ready() const { return m_bReady; }
    DWORD ProcessId() const { return m_child->ProcessId(); }

private:
    HANDLE m_ready = nullptr;
    std::unique_ptr<ChildProcess> m_child;
    bool m_bReady = false;
};

// Process ids in the order of the system's process list, read through the tool-help
// snapshot rather than the code under test.
std::vector<DWORD> ProcessIdsInSystemOrder()
{
    // Walks the tool-help process snapshot in its own order; the result is the reference order for
    // FindProcessesUsingFile.
    std::vector<DWORD> ids;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        ids.push_back(entry.th32ProcessID);
    ::CloseHandle(snapshot);
    return ids;
}

size_t CountOwnThreads()
{
    size_t count = 0;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    // Counts only threads whose owner is this process, so a worker thread left running would raise
    // the count.
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
    ::CloseHandle(snapshot);
    return count;
}

// This process's entries in the system's handle table (GetProcessHandleCount is not
// answered everywhere).
size_t OwnHandleCount()
{
    const auto query = reinterpret_cast<NtQuerySystemInformationFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    // Starts at 1 MiB and doubles after each STATUS_INFO_LENGTH_MISMATCH, e.g. 1 MiB, 2 MiB, 4
    // MiB, until the whole handle table fits.
    std::vector<BYTE> table(1 << 20);
    while (query(SYSTEM_EXTENDED_HANDLE_INFORMATION_CLASS, table.data(), static_cast<ULONG>(table.size()),
                 nullptr) == NT_STATUS_INFO_LENGTH_MISMATCH)
        table.resize(table.size() * 2);
    const auto* header = reinterpret_cast<const SystemHandleInformationEx*>(table.data());
    size_t count = 0;
    for (ULONG_PTR i = 0; i < header->NumberOfHandles; ++i)
        count += header->Handles[i].UniqueProcessId == ::GetCurrentProcessId() ? 1 : 0;
    return count;
}

TEST(FindProcessesUsingFile, PathThatDoesNotExistGivesNoProcesses)
{
    const ScratchFolder folder(L"inspect");
    EXPECT_TRUE(FindProcessesUsingFile((folder / L"missing.dll").c_str()).empty());
}

TEST(FindProcessesUsingFile, FindsHoldersAndLoaderOnceEachInProcessListOrder)
{
    const ScratchFolder folder(L"inspect");
    const std::wstring dll = folder / L"probe.dll";
    ASSERT_TRUE(::CopyFileW(FixturePath(L"probe_dll.dll").c_str(), dll.c_str(), FALSE));
    // Each child runs from a copy of its own, so that the image paths tell them apart.
    const std::map<std::wstring, std::wstring> programs = {{L"one", folder / L"holder_one.exe"},
                                                           {L"two", folder / L"holder_two.exe"},
                                                           {L"load", folder / L"loader.exe"}};
    for (const auto& program : programs)
        ASSERT_TRUE(::CopyFileW(FixturePath(L"file_holder.exe").c_str(), program.second.c_str(), FALSE));

    // The first holder opens the file three times: it must still be listed once.
    Holder holderOne(programs.at(L"one"), L"hold", dll, 3);
    Holder holderTwo(programs.at(L"two"), L"hold", dll, 1);
    Holder loader(programs.at(L"load"), L"load", dll);
    ASSERT_TRUE(holderOne.Ready() && holderTwo.Ready() && loader.Ready());

    const std::map<DWORD, std::wstring> children = {{holderOne.ProcessId(), programs.at(L"one")},
                                                    {holderTwo.ProcessId(), programs.at(L"two")},
                                                    {loader.ProcessId(), programs.at(L"load")}};
    std::vector<std::wstring> expected;
    // Keeps the children's image paths, lowercased, in the order the snapshot lists their ids,
    // which is the order FindProcessesUsingFile must return.
    for (DWORD id : ProcessIdsInSystemOrder())
    {
        if (children.count(id) != 0)
            expected.push_back(Lower(children.at(id)));
    }
    // Fewer than 3 means a child is missing from the snapshot and the order could not be checked.
    ASSERT_EQ(expected.size(), 3u);

    // Any spelling of the file finds the same processes.
    std::wstring slashes = dll;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    for (const std::wstring& spelling : {dll, slashes})
    {
        std::vector<std::wstring> found = FindProcessesUsingFile(spelling.c_str());
        for (std::wstring& path : found)
            path = Lower(path);
        EXPECT_EQ(found, expected) << "for " << std::string(spelling.begin(), spelling.end());
    }
}

TEST(EnumOpenFileHandles, AttributesHandleValuesAbove65535ToTheirOwner)
{
    const ScratchFolder folder(L"inspect");
    const std::wstring path = folder / L"late-handle.txt";
    ASSERT_TRUE(WriteFileBytes(path, "held"));

    // Push this process's handle values past 16 bits, where a narrow handle table would cut
    // them and point at another handle.
    std::vector<HANDLE> fillers;
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // 17000 duplicates of one event: handle values step by 4, so this many pushes the next values
    // past 17000 × 4 = 68000, above 0xFFFF.
    for (int i = 0; i < 17000; ++i)
    {
        HANDLE copy = nullptr;
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), event, ::GetCurrentProcess(), &copy, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        fillers.push_back(copy);
    }
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle value is kept as a number for comparing with handleValue after the handle is
    // closed.
    const auto value = reinterpret_cast<ULONG_PTR>(file);

    // Matches are made on the object name GetFileObjectName gives for the path.
    const std::wstring name = GetFileObjectName(path.c_str());
    const std::vector<OpenFileHandle> handles = EnumOpenFileHandles(LoadNtQueryFunctions());
    std::vector<OpenFileHandle> matches;
    std::copy_if(handles.begin(), handles.end(), std::back_inserter(matches),
                 [&](const OpenFileHandle& handle) { return handle.objectName == name; });

    ::CloseHandle(file);
    // Every handle is closed before the assertions, so a failing ASSERT cannot return with 17000
    // duplicates and the file still open.
    for (HANDLE copy : fillers)
        ::CloseHandle(copy);
    ::CloseHandle(event);

    ASSERT_GT(value, 0xFFFFu);
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].processId, ::GetCurrentProcessId());
    EXPECT_EQ(matches[0].handleValue, value);
    EXPECT_EQ(matches[0].typeName, L"File");
}

// A name query that never returns, for the file whose name ends in g_blockedTail; every
// other query goes to the system.
NtQueryObjectFunction g_realNtQueryObject = nullptr;
std::wstring g_blockedTail;

// Calls the real NtQueryObject first; only a successful name query (status not negative) whose
// name ends in g_blockedTail then sleeps forever, so every other query returns the real status.
LONG NTAPI NameQueryThatBlocks(HANDLE handle, ULONG infoClass, PVOID buffer, ULONG length, PULONG returned)
{
    const LONG status = g_realNtQueryObject(handle, infoClass, buffer, length, returned);
    if (infoClass == OBJECT_NAME_INFORMATION_CLASS && status >= 0)
    {
        const std::wstring name = ReadCountedString(*static_cast<const UNICODE_STRING*>(buffer),
                                                    static_cast<const BYTE*>(buffer), length);
        if (EndsWith(name, g_blockedTail))
            ::Sleep(INFINITE);
    }
    return status;
}

TEST(EnumOpenFileHandles, SkipsAHandleWhoseNameQueryBlocksAndLeavesNothingBehind)
{
    const ScratchFolder folder(L"inspect");
    const std::wstring blocked = folder / L"blocks.txt";
    const std::wstring other = folder / L"answers.txt";
    ASSERT_TRUE(WriteFileBytes(blocked, "held"));
    ASSERT_TRUE(WriteFileBytes(other, "held"));
    HANDLE blockedFile =
        ::CreateFileW(blocked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE otherFile =
        ::CreateFileW(other.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(blockedFile, INVALID_HANDLE_VALUE);
    ASSERT_NE(otherFile, INVALID_HANDLE_VALUE);

    // Only this copy of the functions is hooked; g_realNtQueryObject keeps the real entry for the
    // hook to call.
    NtQueryFunctions functions = LoadNtQueryFunctions();
    g_realNtQueryObject = functions.NtQueryObject;
    g_blockedTail = L"\\blocks.txt";
    functions.NtQueryObject = &NameQueryThatBlocks;

    const std::wstring otherName = GetFileObjectName(other.c_str());
    EnumOpenFileHandles(LoadNtQueryFunctions()); // first use of the system calls settles their own handles
    // Counts are taken after the warm-up call, so only what the hooked run leaves behind can make
    // them differ.
    const size_t handlesBefore = OwnHandleCount();
    const size_t threadsBefore = CountOwnThreads();

    const auto start = std::chrono::steady_clock::now();
    const std::vector<OpenFileHandle> handles = EnumOpenFileHandles(functions);
    // elapsed covers only the hooked enumeration, the one that meets the blocking name query.
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const size_t handlesAfter = OwnHandleCount();
    const size_t threadsAfter = CountOwnThreads();
    ::CloseHandle(blockedFile);
    ::CloseHandle(otherFile);

    // True when any returned handle passes the given test.
    const auto named = [&](auto test) { return std::any_of(handles.begin(), handles.end(), test); };
    EXPECT_TRUE(named([&](const OpenFileHandle& h) { return h.objectName == otherName; }));
    // No handle for blocks.txt may appear, since its name query never returned.
    EXPECT_FALSE(named([&](const OpenFileHandle& h) { return EndsWith(h.objectName, g_blockedTail); }));
    // One watchdog second without progress replaces the worker; far less than a blocked wait.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    // The stuck worker's thread and the duplicate it held are gone.
    EXPECT_EQ(handlesAfter, handlesBefore);
    EXPECT_EQ(threadsAfter, threadsBefore);
}

// A loader that lacks one thing: the module (L"ntdll.dll") or one entry point.
std::string g_missing;

HMODULE WINAPI GetModuleHandleLacking(LPCWSTR name)
{
    // Lacks only the module when g_missing is ntdll.dll; any other value leaves GetModuleHandleW
    // untouched.
    return g_missing == "ntdll.dll" ? nullptr : ::GetModuleHandleW(name);
}

FARPROC WINAPI GetProcAddressLacking(HMODULE module, LPCSTR name)
{
    // Compares the requested entry name with g_missing, so only that one entry point fails;
    // ntdll.dll matches no entry name, so that case fails only in GetModuleHandleLacking.
    return g_missing == name ? nullptr : ::GetProcAddress(module, name);
}

TEST(LoadNtQueryFunctions, NamesWhatIsMissing)
{
    const NtApiLoader lacking{&GetModuleHandleLacking, &GetProcAddressLacking};
    const struct
    {
        const char* missing;
        const char* message;
    } cases[] = {
        {"ntdll.dll", "GetModuleHandleW returned null"},
        {"NtQuerySystemInformation", "GetProcAddress returned null for NtQuerySystemInformation"},
        {"NtDuplicateObject", "GetProcAddress returned null for NtDuplicateObject"},
        {"NtQueryObject", "GetProcAddress returned null for NtQueryObject"},
    };
    for (const auto& c : cases)
    {
        // Each case fails a different step, so the message names the first thing missing; reaching
        // ADD_FAILURE means no exception was thrown.
        g_missing = c.missing;
        try
        {
            LoadNtQueryFunctions(lacking);
            ADD_FAILURE() << "no error for missing " << c.missing;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Once cleared, g_missing matches neither the module nor any entry, so all three functions
    // must load.
    g_missing.clear();
    const NtQueryFunctions all = LoadNtQueryFunctions(lacking);
    EXPECT_NE(all.NtQuerySystemInformation, nullptr);
    EXPECT_NE(all.NtDuplicateObject, nullptr);
    EXPECT_NE(all.NtQueryObject, nullptr);
}

// A system-information source that answers with a scripted status once the offered buffer
// reaches a size; smaller buffers get STATUS_INFO_LENGTH_MISMATCH.
ULONG g_fitsFrom = 0;
LONG g_answer = 0;
std::vector<ULONG> g_offered;

LONG NTAPI ScriptedSystemInformation(ULONG, PVOID buffer, ULONG length, PULONG returned)
{
    // Records each offered length, reports g_fitsFrom as the needed size, and writes the marker
    // 0x5A into the first byte only when the buffer is large enough.
    g_offered.push_back(length);
    if (returned != nullptr)
        *returned = g_fitsFrom;
    if (length < g_fitsFrom)
        return NT_STATUS_INFO_LENGTH_MISMATCH;
    static_cast<BYTE*>(buffer)[0] = 0x5A;
    return g_answer;
}

TEST(QuerySystemInformation, GrowsUntilTheAnswerFitsAndKeepsOnlyUsableAnswers)
{
    NtQueryFunctions functions;
    functions.NtQuerySystemInformation = &ScriptedSystemInformation;
    const struct
    {
        ULONG fitsFrom;
        LONG answer;
        std::vector<ULONG> offered;
        size_t kept; // buffer size returned
    } cases[] = {
        {100, 0, {65536}, 65536},
        {200000, 0, {65536, 131072, 262144}, 262144},
        {100, static_cast<LONG>(0x80000005), {65536}, 65536}, // a warning still carries data
        {100, static_cast<LONG>(0xC0000022), {65536}, 0},     // an error does not
    };
    // Offers start at 65536 and double: with fitsFrom 200000 the sizes 65536 and 131072 are
    // refused and 262144 is kept. A warning status such as 0x80000005 keeps the buffer, an error
    // such as 0xC0000022 leaves it empty, and info.status is the scripted answer in each case.
    for (const auto& c : cases)
    {
        g_fitsFrom = c.fitsFrom;
        g_answer = c.answer;
        g_offered.clear();
        const SystemInfoBuffer info = QuerySystemInformation(functions, SYSTEM_PROCESS_INFORMATION_CLASS);
        EXPECT_EQ(info.status, c.answer);
        EXPECT_EQ(g_offered, c.offered);
        ASSERT_EQ(info.buffer.size(), c.kept);
        if (c.kept != 0)
        {
            // The marker shows that the kept buffer is the one the source wrote into.
            EXPECT_EQ(info.buffer[0], 0x5A);
        }
    }
}

TEST(GetProcessList, DescribesThisProcessAndLeavesOutTheIdleProcess)
{
    const std::vector<ProcessEntry> processes = GetProcessList(LoadNtQueryFunctions());
    EXPECT_TRUE(std::none_of(processes.begin(), processes.end(),
                             [](const ProcessEntry& p) { return p.processId == 0; }));
    const auto self = std::find_if(processes.begin(), processes.end(), [](const ProcessEntry& p) {
        return p.processId == ::GetCurrentProcessId();
    });
    ASSERT_NE(self, processes.end());

    // The reference path and user come from plain Win32 calls, independent of the code under test.
    wchar_t ownPath[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, ownPath, MAX_PATH);
    wchar_t user[256] = {};
    DWORD userLength = 256;
    ::GetUserNameW(user, &userLength);

    EXPECT_EQ(Lower(self->imagePath), Lower(ownPath));
    // imageName is the last component of the image path, checked as a suffix after a backslash.
    EXPECT_TRUE(EndsWith(Lower(ownPath), L"\\" + Lower(self->imageName)));
    EXPECT_EQ(self->accountName, user);
    const auto hasModule = [&](const std::wstring& tail) {
        return std::any_of(self->modulePaths.begin(), self->modulePaths.end(),
                           [&](const std::wstring& path) { return EndsWith(Lower(path), tail); });
    };
    // The module list includes the executable itself and ntdll.dll, compared by lowercase suffix.
    EXPECT_TRUE(hasModule(Lower(self->imageName)));
    EXPECT_TRUE(hasModule(L"\\ntdll.dll"));
}

TEST(GetProcessList, ProcessThatCannotBeOpenedHasNoPathModulesOrAccount)
{
    // No process has an odd id.
    const DWORD noSuchProcess = 0xFFFFFFF1;
    // Neither the module query nor the user-name query can open such a process, and both must come
    // back empty.
    const ProcessModules modules = GetProcessModules(noSuchProcess);
    EXPECT_TRUE(modules.imagePath.empty());
    EXPECT_TRUE(modules.modulePaths.empty());
    EXPECT_TRUE(GetProcessUserName(noSuchProcess).empty());
}

TEST(GetFileObjectName, NamesFilesAndFoldersOneWayWhateverTheSpelling)
{
    const ScratchFolder folder(L"inspect");
    const std::wstring path = folder / L"named.txt";
    ASSERT_TRUE(WriteFileBytes(path, "held"));
    std::wstring slashes = path;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');

    // Both spellings of the path must give the same name; a folder also has a name, and a missing
    // file gives an empty one.
    const std::wstring name = GetFileObjectName(path.c_str());
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(EndsWith(name, L"\\named.txt"));
    EXPECT_EQ(GetFileObjectName(slashes.c_str()), name);
    EXPECT_FALSE(GetFileObjectName(folder.Path().c_str()).empty());
    EXPECT_TRUE(GetFileObjectName((folder / L"missing.txt").c_str()).empty());
}

TEST(BuildDeviceVolumeMap, MapsTheSystemDriveDeviceToItsDriveLetter)
{
    const std::map<std::wstring, std::wstring> devices = BuildDeviceVolumeMap();
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    // The first two characters of the Windows folder plus a backslash, e.g. C:\Windows gives C:\.
    const std::wstring systemDrive = std::wstring(windows, 2) + L"\\";
    const auto drive = std::find_if(devices.begin(), devices.end(), [&](const auto& entry) {
        return Lower(entry.second) == Lower(systemDrive);
    });
    ASSERT_NE(drive, devices.end());
    // rfind from position 0 is a prefix test: the key must start with \Device\.
    EXPECT_EQ(drive->first.rfind(L"\\Device\\", 0), 0u);
}

} // namespace
