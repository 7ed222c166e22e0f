#include "ElevatedRestart.h"
#include "ServicePipeServerCheck.h"
#include "ServiceRestartRequest.h"
#include "YCommonService.h"

#include "child_process.h"
#include "file_bytes.h"
#include "pipe_test_server.h"
#include "scratch_folder.h"
#include "test_service.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using test_support::PipeFrame;
using test_support::PipeTestServer;
using test_support::UniquePipeName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{

// The application as the hand-off sees it; records what the hand-off asked of it.
class FakeHost : public IElevatedRestartHost
{
public:
    bool admin = false;
    bool restartRun = false;
    bool initialInstall = false;
    bool ignoreSelfUpdate = false;
    // Recorder's closeDialog expects exactly this value, so a test that sets another dialog must
    // not use Recorder's closeDialog.
    HWND dialog = reinterpret_cast<HWND>(0x1234);
    // Shared with Recorder, so that releasing the instance event and the recorded system calls
    // land in one list whose order the tests check.
    std::vector<std::string>* calls = nullptr;
    HANDLE instanceEvent = nullptr;

    bool IsAdministrator() const override { return admin; }
    bool IsElevatedRestartRun() const override { return restartRun; }
    bool IsInitialInstall() const override { return initialInstall; }
    bool IgnoresSelfUpdate() const override { return ignoreSelfUpdate; }
    HWND DialogWindow() const override { return dialog; }
    void ReleaseSingleInstanceEvent() override
    {
        if (calls != nullptr)
            calls->push_back("release instance event");
        // The handle is cleared after closing, so a second release closes nothing.
        if (instanceEvent != nullptr)
            ::CloseHandle(instanceEvent);
        instanceEvent = nullptr;
    }
};

// The fields of one runas call, copied into strings during the call so they can be checked after
// it returns.
struct RunAs
{
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    int show = 0;
};

// The system of the hand-off with the user-facing and prompting calls recorded instead of made.
struct Recorder
{
    std::vector<std::string> calls;
    std::vector<std::string> logs;
    std::vector<RunAs> runAs;
    std::wstring boxText;

    ElevatedRestartSystem System(const std::wstring& ownPath)
    {
        // Starting from the real system keeps every field not replaced here, such as the pipe
        // name, server check and time limits, real. Each test then overrides only what it needs.
        ElevatedRestartSystem system = RealElevatedRestartSystem();
        system.ownPath = [ownPath] { return ownPath; };
        // The lambdas capture this, so the Recorder must outlive the returned system. Caption and
        // type are checked while the box is being asked for.
        system.messageBox = [this](HWND, const std::wstring& text, const wchar_t* caption, UINT type) {
            calls.push_back("message box");
            boxText = text;
            EXPECT_STREQ(L"Exception", caption);
            EXPECT_EQ(static_cast<UINT>(MB_OK), type);
            return IDOK;
        };
        system.closeDialog = [this](HWND dialog) {
            EXPECT_EQ(reinterpret_cast<HWND>(0x1234), dialog);
            calls.push_back("close dialog");
        };
        system.shellExecuteEx = [this](SHELLEXECUTEINFOW* info) {
            calls.push_back("runas");
            runAs.push_back({info->lpVerb, info->lpFile, info->lpParameters, info->nShow});
            // Returning TRUE makes the prompt count as accepted. RefusedPromptIsLogged replaces
            // this lambda to make it fail.
            return TRUE;
        };
        system.log = [this](RestartLogLevel, const std::string& text) { logs.push_back(text); };
        return system;
    }
};

std::string Utf8(const std::wstring& text)
{
    return WideToUtf8Replacing(text);
}

// `text` with each backslash doubled, as JSON writes it.
std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The two frames of a request, time stamps set to 0 so they can be compared.
std::vector<std::string> SplitFrames(const std::string& bytes)
{
    std::vector<std::string> frames;
    size_t offset = 0;
    while (bytes.size() >= offset + 21)
    {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + offset + 17, 4);
        if (bytes.size() < offset + 21 + length)
            break;
        std::string frame = bytes.substr(offset, 21 + length);
        std::memset(&frame[4], 0, 8);
        frames.push_back(frame);
        offset += 21 + length;
    }
    return frames;
}

// The name goes as UTF-16 with its terminating null: 11 characters plus the null make 12 units, or
// 24 bytes.
std::string NameFrame()
{
    const std::wstring name = L"AutoUpdater";
    return PipeFrame(0, 1, 0,
                     std::string(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * 2));
}

// The request payload is the JSON followed by one null byte.
std::string RequestFrame(const std::string& json)
{
    return PipeFrame(0, 0, 0, json + '\0');
}

// Keys are in sorted order, as the serialisation test expects. The parameters are inserted
// unescaped, which holds only for parameters with no quote or backslash.
std::string RequestJson(const std::wstring& path, const std::string& parameters)
{
    return "{\"launchFilePath\":\"" + JsonEscaped(Utf8(path)) + "\",\"parameter\":\"" + parameters +
           "\",\"protocolType\":2,\"runAsAdmin\":true}";
}

// Its text is what the box and the log must show.
const std::runtime_error kRefusedWrite("Copy registry to HKLM need admin");

} // namespace

// "-update" always comes first and "-elevated_restart" always last, with the run's own options
// between them in a fixed order.
TEST(ElevatedRestartParameters, StartWithUpdateAndCarryTheRunsOptions)
{
    struct Case
    {
        bool initialInstall;
        bool ignoreSelfUpdate;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {false, false, L"-update -elevated_restart"},
        {true, false, L"-update -initial_install -elevated_restart"},
        {false, true, L"-update -ignore_self_update -elevated_restart"},
        {true, true, L"-update -initial_install -ignore_self_update -elevated_restart"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ElevatedRestartParameters(c.initialInstall, c.ignoreSelfUpdate));
}

// Only a whole option after the program counts. A quoted path containing the flag text, a bare
// word, a longer name and empty text are all expected to give false.
TEST(ElevatedRestartFlag, IsFoundOnlyAsAnOptionAfterTheProgram)
{
    struct Case
    {
        const wchar_t* commandLine;
        bool expected;
    };
    const Case cases[] = {
        {L"\"C:\\a b\\AutoUpdater.exe\" -update -elevated_restart", true},
        {L"AutoUpdater.exe /ELEVATED_RESTART", true},
        {L"AutoUpdater.exe -update", false},
        {L"AutoUpdater.exe elevated_restart", false},
        {L"\"C:\\-elevated_restart\\AutoUpdater.exe\" -update", false},
        {L"AutoUpdater.exe -elevated_restart_not", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, HasElevatedRestartFlag(c.commandLine))
            << testing::PrintToString(std::wstring(c.commandLine));
}

// The expected text has sorted keys, no spaces and raw UTF-8 for the Korean word. The backslashes
// and quotes of the path are escaped.
TEST(ServiceRestartRequest, SerialisesSortedCompactWithRawUtf8AndEscapes)
{
    ServiceRestartRequest request;
    request.launchFilePath = Utf8(L"C:\\Program Files\\KOVEX 설치\\\"q\"\\AutoUpdater.exe");
    request.parameter = "-update";
    EXPECT_EQ("{\"launchFilePath\":\"C:\\\\Program Files\\\\KOVEX 설치\\\\\\\"q\\\"\\\\AutoUpdater.exe\","
              "\"parameter\":\"-update\",\"protocolType\":2,\"runAsAdmin\":true}",
              SerializeServiceRestartRequest(request));
}

// Each unpaired surrogate becomes U+FFFD, the three bytes EF BF BD. A pair in the wrong order
// gives two of them, and a valid pair gives one four-byte character.
TEST(ServiceRestartRequest, InvalidTextBecomesReplacementCharacters)
{
    struct Case
    {
        const char* what;
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate at the end", std::wstring(L"a") + wchar_t(0xDC01), "a\xEF\xBF\xBD"},
        {"pair in the wrong order", std::wstring() + wchar_t(0xDC00) + wchar_t(0xD800),
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid pair", std::wstring() + wchar_t(0xD83D) + wchar_t(0xDE00), "\xF0\x9F\x98\x80"},
        {"Korean", L"설치", "\xEC\x84\xA4\xEC\xB9\x98"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.utf8, WideToUtf8Replacing(c.wide));
    }
    ServiceRestartRequest request;
    // A byte that is not valid UTF-8 is also replaced during serialisation.
    request.launchFilePath = "bad \xFF byte";
    EXPECT_THAT(SerializeServiceRestartRequest(request), HasSubstr("bad \xEF\xBF\xBD byte"));
}

TEST(ElevatedRestart, AdministratorOnlyReportsWhileTheDialogStillExists)
{
    // Both an administrator and a run that was already started by a hand-off but still lacks
    // rights are expected only to show the box and close the dialog.
    for (const bool restartRun : {false, true})
    {
        SCOPED_TRACE(restartRun ? "without rights after a hand-off" : "administrator");
        const std::wstring pipe = UniquePipeName(L"admin");
        PipeTestServer server(pipe);
        ASSERT_TRUE(server.Created());
        Recorder recorder;
        FakeHost host;
        host.admin = !restartRun;
        host.restartRun = restartRun;
        host.calls = &recorder.calls;
        ElevatedRestartSystem system = recorder.System(L"C:\\launcher.exe");
        system.pipeName = pipe;
        // Accepting any server means a connection attempt would get through. The 300 ms wait below
        // therefore shows that none was made.
        system.serverCheck = [](HANDLE) { return DWORD{0}; };

        RunElevatedRestart(kRefusedWrite, host, system);

        // The box first: a box whose owner has gone shows nothing.
        EXPECT_THAT(recorder.calls, ElementsAre("message box", "close dialog"));
        EXPECT_EQ(L"Copy registry to HKLM need admin", recorder.boxText);
        EXPECT_THAT(recorder.logs, testing::Contains("Copy registry to HKLM need admin"));
        EXPECT_FALSE(server.WaitForClient(300)) << "nothing may be asked of the service";
    }
}

TEST(ElevatedRestart, WithoutServiceFallsBackToTheElevationPrompt)
{
    Recorder recorder;
    FakeHost host;
    host.initialInstall = true;
    host.calls = &recorder.calls;
    ElevatedRestartSystem system = recorder.System(L"C:\\KOVEX\\AutoUpdater.exe");
    // Nobody serves this name, so the connection fails with error 2 (ERROR_FILE_NOT_FOUND), which
    // appears in the second log line.
    system.pipeName = UniquePipeName(L"absent");

    RunElevatedRestart(kRefusedWrite, host, system);

    // The dialog is closed and the instance event released before the prompt is asked for.
    EXPECT_THAT(recorder.calls, ElementsAre("close dialog", "release instance event", "runas"));
    ASSERT_EQ(1u, recorder.runAs.size());
    EXPECT_EQ(L"runas", recorder.runAs[0].verb);
    EXPECT_EQ(L"C:\\KOVEX\\AutoUpdater.exe", recorder.runAs[0].file);
    EXPECT_EQ(L"-update -initial_install -elevated_restart", recorder.runAs[0].parameters);
    EXPECT_EQ(SW_SHOWNORMAL, recorder.runAs[0].show);
    EXPECT_THAT(recorder.logs, ElementsAre("Update with service fail. Restart with UAC",
                                           "Update with service fail error code: 2"));
}

TEST(ElevatedRestart, RefusedPromptIsLogged)
{
    Recorder recorder;
    FakeHost host;
    ElevatedRestartSystem system = recorder.System(L"C:\\KOVEX\\AutoUpdater.exe");
    system.pipeName = UniquePipeName(L"absent");
    // ERROR_CANCELLED is 1223, the number the log line must carry.
    system.shellExecuteEx = [](SHELLEXECUTEINFOW*) {
        ::SetLastError(ERROR_CANCELLED);
        return FALSE;
    };
    RunElevatedRestart(kRefusedWrite, host, system);
    EXPECT_THAT(recorder.logs, testing::Contains("Restart with UAC fail - 1223"));
}

TEST(ElevatedRestart, PathThatIsNotValidUtf16IsSentWithReplacementCharacters)
{
    const std::wstring pipe = UniquePipeName(L"surrogate");
    PipeTestServer server(pipe);
    ASSERT_TRUE(server.Created());
    Recorder recorder;
    FakeHost host;
    const std::wstring path = std::wstring(L"C:\\KOVEX") + wchar_t(0xD800) + L"\\AutoUpdater.exe";
    ElevatedRestartSystem system = recorder.System(path);
    system.pipeName = pipe;
    system.serverCheck = [](HANDLE) { return DWORD{0}; };

    // Runs on another thread because the server must read on this one while RunElevatedRestart
    // writes.
    auto handedOff = std::async(std::launch::async, [&] { RunElevatedRestart(kRefusedWrite, host, system); });
    ASSERT_TRUE(server.WaitForClient(5000));
    const std::string json =
        "{\"launchFilePath\":\"C:\\\\KOVEX\xEF\xBF\xBD\\\\AutoUpdater.exe\","
        "\"parameter\":\"-update -elevated_restart\",\"protocolType\":2,\"runAsAdmin\":true}";
    const std::string expected = NameFrame() + RequestFrame(json);
    const std::string received = server.Read(expected.size());
    ASSERT_EQ(std::future_status::ready,
              handedOff.wait_for(test_support::ScaledBound(std::chrono::seconds(10))));
    // Both sides go through SplitFrames so that differing time stamps do not fail the comparison.
    EXPECT_EQ(SplitFrames(expected), SplitFrames(received));
    // A hand-off that the service accepted must not also ask for the prompt.
    EXPECT_TRUE(recorder.runAs.empty());
}

// No serverCheck is replaced here, so the real check decides. It refuses with 5
// (ERROR_ACCESS_DENIED) whether or not the real-named service runs, so the client opens the pipe
// but sends nothing and falls back to the prompt.
TEST(ElevatedRestart, SquatterOnTheServicePipeGetsNothing)
{
    for (const bool serviceRuns : {false, true})
    {
        SCOPED_TRACE(serviceRuns ? "the service runs, serving no pipe" : "no service runs");
        // The product's service under its real name, in a process that serves no pipe.
        std::unique_ptr<test_support::TestService> service;
        if (serviceRuns)
        {
            service = std::make_unique<test_support::TestService>(
                kYCommonServiceName, L"\"" + test_support::FixturePath(L"test_service.exe") + L"\"");
            ASSERT_TRUE(service->Running());
        }
        // An ordinary process (this one) holds the service's pipe name.
        PipeTestServer squatter(kYCommonServicePipe);
        ASSERT_TRUE(squatter.Created());
        Recorder recorder;
        FakeHost host;
        ElevatedRestartSystem system = recorder.System(L"C:\\KOVEX\\AutoUpdater.exe");

        auto handedOff =
            std::async(std::launch::async, [&] { RunElevatedRestart(kRefusedWrite, host, system); });
        ASSERT_EQ(std::future_status::ready,
                  handedOff.wait_for(test_support::ScaledBound(std::chrono::seconds(10))));
        ASSERT_TRUE(squatter.WaitForClient(1000)) << "the client did open the pipe";
        // An empty result means not even one byte arrived within the second.
        EXPECT_EQ("", squatter.Read(1, 1000));
        ASSERT_EQ(1u, recorder.runAs.size());
        EXPECT_EQ(L"-update -elevated_restart", recorder.runAs[0].parameters);
        EXPECT_THAT(recorder.logs, testing::Contains("Update with service fail error code: 5"));
        EXPECT_THAT(recorder.logs, testing::Not(testing::Contains("Updater need admin. Restart with Service")));
    }
}

TEST(ElevatedRestart, ServicePipeThatStaysBusyLeadsToThePromptInBoundedTime)
{
    // Releasing the busy pipe only on timeout lets a stuck worker end before the future's
    // destructor, which waits for the std::async task.
    test_support::BusyPipe busy(UniquePipeName(L"busy-service"));
    ASSERT_TRUE(busy.Busy());
    Recorder recorder;
    FakeHost host;
    ElevatedRestartSystem system = recorder.System(L"C:\\KOVEX\\AutoUpdater.exe");
    system.pipeName = busy.Server().Name();
    system.serverCheck = [](HANDLE) { return DWORD{0}; };
    system.busyLimitMs = 300;

    auto handedOff = std::async(std::launch::async, [&] { RunElevatedRestart(kRefusedWrite, host, system); });
    const bool ended =
        handedOff.wait_for(test_support::ScaledBound(std::chrono::seconds(5))) == std::future_status::ready;
    if (!ended)
        busy.Release();
    ASSERT_TRUE(ended) << "a busy service pipe holds the worker";
    ASSERT_EQ(1u, recorder.runAs.size());
    EXPECT_THAT(recorder.logs, testing::Contains("Update with service fail. Restart with UAC"));
}

// Who is taken for the service: its own running process, else (the second way) a process of the
// system account. Wine runs services as the user and lists no LocalSystem process: the seam
// shows both ways and the refusals.
TEST(PipeServerCheck, TheServicesProcessPassesAndTheSystemAccountIsTheSecondWay)
{
    // By these cases, the service's own process passes, and any process of the system account
    // passes even with no service running. Another process is refused with ERROR_ACCESS_DENIED,
    // and a failure to find the server's process is returned unchanged.
    struct Case
    {
        const char* name;
        DWORD serverError;
        DWORD serverProcessId;
        DWORD serviceProcessId; // 0: not running
        bool serverIsSystem;
        DWORD expected;
    };
    const Case cases[] = {
        {"the service's own process", 0, 700, 700, false, 0},
        {"another process, the service running", 0, 800, 700, false, ERROR_ACCESS_DENIED},
        {"another process, no service running", 0, 800, 0, false, ERROR_ACCESS_DENIED},
        {"a process of the system account", 0, 800, 700, true, 0},
        {"a process of the system account, no service running", 0, 800, 0, true, 0},
        {"the server's process unknown", ERROR_INVALID_HANDLE, 0, 700, true, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring askedService;
        std::vector<DWORD> askedSystem;
        PipeServerCheckSystem system;
        system.serverProcessId = [&](HANDLE, DWORD& processId) {
            processId = c.serverProcessId;
            return c.serverError;
        };
        system.runningServiceProcessId = [&](const std::wstring& name) {
            askedService = name;
            return c.serviceProcessId;
        };
        system.runsAsLocalSystem = [&](DWORD processId) {
            askedSystem.push_back(processId);
            return c.serverIsSystem;
        };
        EXPECT_EQ(CheckPipeServerIsService(nullptr, kYCommonServiceName, system), c.expected);
        // The names and ids that were asked for are checked only when the server's process was
        // found. askedSystem may stay empty when the process id already matches the service.
        if (c.serverError == 0)
        {
            EXPECT_EQ(askedService, kYCommonServiceName);
            for (const DWORD asked : askedSystem)
                EXPECT_EQ(asked, c.serverProcessId);
        }
    }
}

namespace
{

// The stand-in service in one mode, a record folder for it, and an install folder with a
// Korean name that holds the stand-in launcher.
class ServiceHandOff : public ::testing::Test
{
protected:
    void StartService(const std::wstring& mode)
    {
        std::filesystem::create_directories(m_install);
        std::filesystem::copy_file(test_support::FixturePath(L"launcher_stand_in.exe"), m_launcher,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(m_records);
        const std::wstring binary = L"\"" + test_support::FixturePath(L"ycommon_service.exe") + L"\" " +
                                    mode + L" \"" + m_records + L"\"";
        // The product's service under its real name, serving its pipe.
        m_service = std::make_unique<test_support::TestService>(kYCommonServiceName, binary, kYCommonServicePipe);
        ASSERT_TRUE(m_service->Running());
    }

    // The service writes the bytes it received to received-1.bin, and this waits up to limitMs for
    // that file.
    std::string Received(DWORD limitMs = 10000)
    {
        const std::wstring path = m_records + L"\\received-1.bin";
        test_support::WaitUntil([&] { return std::filesystem::exists(path); }, limitMs);
        return test_support::ReadFileBytes(path);
    }

    std::vector<std::wstring> Launches()
    {
        std::vector<std::wstring> records;
        for (const auto& entry : std::filesystem::directory_iterator(m_install))
        {
            const std::wstring name = entry.path().filename().wstring();
            if (name.rfind(L"launch-", 0) == 0 && entry.path().extension() == L".txt")
            {
                const std::string bytes = test_support::ReadFileBytes(entry.path());
                // Halving the byte count reads the file as UTF-16 units, so an odd last byte is
                // dropped.
                records.emplace_back(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
            }
        }
        return records;
    }

    test_support::ScratchFolder m_scratch{L"handoff"};
    // Members initialise in declaration order, so m_scratch must come before the paths built from
    // it.
    std::wstring m_install = m_scratch / L"TOLKA\\KOVEX 설치";
    std::wstring m_launcher = m_install + L"\\launcher_stand_in.exe";
    std::wstring m_records = m_scratch / L"records";
    std::unique_ptr<test_support::TestService> m_service;
};

} // namespace

TEST_F(ServiceHandOff, ServiceStartsTheLauncherOnceAfterTheInstanceEventIsReleased)
{
    StartService(L"launch");
    Recorder recorder;
    FakeHost host;
    host.ignoreSelfUpdate = true;
    host.calls = &recorder.calls;
    host.instanceEvent = ::CreateEventW(nullptr, FALSE, TRUE, L"KOVEX Launcher");
    ASSERT_NE(nullptr, host.instanceEvent);

    RunElevatedRestart(kRefusedWrite, host, recorder.System(m_launcher));

    EXPECT_THAT(recorder.calls, ElementsAre("close dialog", "release instance event"));
    EXPECT_THAT(recorder.logs, ElementsAre("Updater need admin. Restart with Service"));
    const std::string json = RequestJson(m_launcher, "-update -ignore_self_update -elevated_restart");
    EXPECT_THAT(json, HasSubstr("\\\\TOLKA\\\\KOVEX 설치\\\\launcher_stand_in.exe\""));
    EXPECT_EQ(SplitFrames(NameFrame() + RequestFrame(json)), SplitFrames(Received()));

    ASSERT_TRUE(test_support::WaitUntil([&] { return !Launches().empty(); }, 10000));
    ::Sleep(500);
    const std::vector<std::wstring> launches = Launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(L"instance-free\n\"" + m_launcher + L"\" -update -ignore_self_update -elevated_restart",
              launches[0]);
}

TEST_F(ServiceHandOff, ReplyThatIsNoFrameIsIgnored)
{
    // In this mode the service replies with bytes that are not a frame. Both request frames still
    // arrive, and no prompt follows.
    StartService(L"garbage");
    Recorder recorder;
    FakeHost host;
    RunElevatedRestart(kRefusedWrite, host, recorder.System(m_launcher));
    EXPECT_TRUE(recorder.runAs.empty());
    EXPECT_EQ(2u, SplitFrames(Received()).size());
}

TEST_F(ServiceHandOff, ServiceThatFailsTheRequestLeadsToThePrompt)
{
    for (const wchar_t* mode : {L"stuck", L"close"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(mode)));
        StartService(mode);
        Recorder recorder;
        FakeHost host;
        ElevatedRestartSystem system = recorder.System(m_launcher);
        // Bounds the send, so a service that takes nothing leads to the prompt well inside the 15
        // s limit.
        system.sendLimitMs = 500;

        auto handedOff =
            std::async(std::launch::async, [&] { RunElevatedRestart(kRefusedWrite, host, system); });
        ASSERT_EQ(std::future_status::ready,
                  handedOff.wait_for(test_support::ScaledBound(std::chrono::seconds(15))))
            << "a service that does not take the request must not hold the worker";
        ASSERT_EQ(1u, recorder.runAs.size());
        EXPECT_EQ(m_launcher, recorder.runAs[0].file);
        EXPECT_THAT(recorder.logs, testing::Contains("Update with service fail. Restart with UAC"));
        // Stops this service before the next mode starts one under the same name.
        m_service.reset();
    }
}

TEST_F(ServiceHandOff, LauncherStartedByTheHandOffWithoutRightsDoesNotHandOffAgain)
{
    StartService(L"launch");
    Recorder recorder;
    FakeHost host;
    host.restartRun = true;
    RunElevatedRestart(kRefusedWrite, host, recorder.System(m_launcher));
    EXPECT_THAT(recorder.calls, ElementsAre("message box", "close dialog"));
    ::Sleep(500);
    // Half a second is given for anything to reach the service, and neither a request nor a launch
    // must appear.
    EXPECT_FALSE(std::filesystem::exists(m_records + L"\\received-1.bin"));
    EXPECT_TRUE(Launches().empty());
}

namespace
{

struct BoxSearch
{
    HWND owner;
    HWND box;
};

BOOL CALLBACK FindOwnedBox(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    wchar_t className[32] = {};
    ::GetClassNameW(window, className, 32);
    // "#32770" is the class of dialog boxes, message boxes included. Returning FALSE stops
    // EnumWindows at the first match.
    if (std::wstring(className) == L"#32770" && ::GetWindow(window, GW_OWNER) == search->owner)
    {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND window, LPARAM parameter)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    reinterpret_cast<std::vector<std::wstring>*>(parameter)->push_back(text);
    return TRUE;
}

// The texts of a window's controls.
std::vector<std::wstring> ChildTexts(HWND window)
{
    std::vector<std::wstring> texts;
    ::EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// Runs this thread's messages for up to `limitMs`, or until `done` holds.
template <typename Condition> bool PumpUntil(Condition done, DWORD limitMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    while (!done())
    {
        if (::GetTickCount64() >= deadline)
            return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(20);
    }
    return true;
}

} // namespace

TEST(ElevatedRestart, AdministratorsBoxIsOwnedByTheLiveDialogWhichClosesAfterIt)
{
    // A window that goes away on WM_CLOSE, as the dialog does; this thread runs its messages.
    const HWND dialog = ::CreateWindowExW(0, L"STATIC", L"progress", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                          200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, dialog);
    FakeHost host;
    host.admin = true;
    host.dialog = dialog;
    ElevatedRestartSystem system = RealElevatedRestartSystem();
    // The real system shows a real message box here. Only the log is silenced.
    system.log = [](RestartLogLevel, const std::string&) {};

    auto handedOff = std::async(std::launch::async, [&] { RunElevatedRestart(kRefusedWrite, host, system); });
    BoxSearch search{dialog, nullptr};
    const bool shown = PumpUntil(
        [&] {
            ::EnumWindows(FindOwnedBox, reinterpret_cast<LPARAM>(&search));
            return search.box != nullptr;
        },
        10000);
    ASSERT_TRUE(shown) << "no box owned by the dialog";
    // The box must appear while its owner still exists, or the box would show nothing.
    EXPECT_TRUE(::IsWindow(dialog)) << "the dialog must outlive the box";
    std::vector<std::wstring> texts;
    PumpUntil(
        [&] {
            texts = ChildTexts(search.box);
            return std::find(texts.begin(), texts.end(), L"Copy registry to HKLM need admin") != texts.end();
        },
        5000);
    EXPECT_THAT(texts, testing::Contains(L"Copy registry to HKLM need admin"));
    ::PostMessageW(search.box, WM_COMMAND, IDOK, 0);

    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }, 10000)) << "the dialog was not closed";
    EXPECT_TRUE(PumpUntil(
        [&] { return handedOff.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    // Cleans up if the dialog was never closed, so a failure leaves no window behind.
    if (::IsWindow(dialog))
        ::DestroyWindow(dialog);
}
