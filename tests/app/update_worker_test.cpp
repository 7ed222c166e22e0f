// The update worker's pass and its handlers, over stand-ins for the engine, the user and the
// system, with a registry tree of the test's own standing in for both hives.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LauncherRun.h"
#include "ProductRegistry.h"
#include "UpdateExceptions.h"
#include "UpdateWorker.h"
#include "engine_context_scope.h"

namespace
{
constexpr wchar_t kUserHiveKey[] = L"Software\\yau-update-test\\user";
constexpr wchar_t kMachineHiveKey[] = L"Software\\yau-update-test\\machine";

using Events = std::vector<std::wstring>;

// What the engine does in a scenario: each component's operation result, or an exception.
struct Script
{
    // Per SelfUpdateResults, 1 and 3 make the run go on to the program update and return 0, 2
    // stops it there with 1, and 0 logs "Updater system update error" and still goes on.
    int selfResult = 1;
    // 4 makes the worker ask for a restart (RestartPromptAndWhatFollows), while the default 1 and
    // the 0 used by the failure tests go on to the launch.
    int programResult = 1;
    // It is called with the product and package type joined by a slash, so a scenario can fail one
    // download and let the others pass.
    std::function<void(const std::wstring& product)> downloadThrows; // throws for a product, or nothing
    std::function<void()> launchThrows;
    std::function<void()> listThrows; // when the holders of a file are asked for
    std::function<void()> boxThrows;  // when a box is shown
    // Every box returns this answer, whatever its caption.
    int answer = IDYES;
    // runAndWait returns this as the exit code, and a nonzero code such as 1190 makes the worker
    // log "Restart computer fail" and close the dialog.
    DWORD shutdownExit = 0;
    // Only appears where a launch fails with a file exception: the holders are listed after
    // "Please check this process(file) to launch", one per line.
    std::vector<std::wstring> holders;
};

// Each call is recorded in the shared event list, and the destructor adds "free <name>", so the
// expected lists also show when the worker releases each updater: right after its update call and
// before the next download.
class FakeUpdater : public IUpdater
{
public:
    FakeUpdater(Events& events, const Script& script, std::wstring name)
        : m_events(events), m_script(script), m_name(std::move(name))
    {
    }
    ~FakeUpdater() override { m_events.push_back(L"free " + m_name); }
    int UpdateMyself(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&) override
    {
        m_events.push_back(L"update myself");
        return m_script.selfResult;
    }
    bool UpdateYCommon(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&) override
    {
        m_events.push_back(L"update ycommon");
        // Always false, yet the tests expect the program download to follow anyway, so this result
        // does not stop the run.
        return false;
    }
    int UpdateProgram(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&) override
    {
        m_events.push_back(L"update program");
        return m_script.programResult;
    }

private:
    Events& m_events;
    // Held by reference, so a change the test makes to the fixture's script between runs reaches
    // updaters made in later runs.
    const Script& m_script;
    std::wstring m_name;
};

class UpdateJob : public ::testing::Test
{
protected:
    // The launcher's run settings are saved here and put back by the destructor, because the
    // constructor and the tests change the object GetLauncherRun returns.
    UpdateJob() : m_savedRun(GetLauncherRun())
    {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\yau-update-test");
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kUserHiveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &m_userHive, nullptr);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kMachineHiveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &m_machineHive, nullptr);
        // Every test starts from default settings; most then set only bIgnoreSelfUpdate.
        GetLauncherRun() = LauncherRun();
        // Administrator by default; tests that need the other case clear it themselves.
        m_context->bAdmin = true;
    }
    ~UpdateJob() override
    {
        GetLauncherRun() = m_savedRun;
        ::RegCloseKey(m_userHive);
        ::RegCloseKey(m_machineHive);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\yau-update-test");
    }

    // Every hook appends one line to m_events, so a single vector gives the order of downloads,
    // updaters, boxes, runs, launches and logs. Scripted exceptions are thrown inside the hooks
    // only after the event is recorded, so a failed call still shows in the list.
    UpdateSystem Recording()
    {
        UpdateSystem system;
        // Each download yields a package at version 3.1.0, which the tests then expect in the
        // machine hive's version values.
        system.downloadUpdate = [this](const EngineJob&, const CString&, std::uint16_t,
                                       const CString& product, const CString& packageType, const CString&) {
            m_events.push_back(L"download " + std::wstring(product.GetString()) + L"/" +
                               packageType.GetString());
            if (m_script.downloadThrows)
                m_script.downloadThrows(std::wstring(product.GetString()) + L"/" + packageType.GetString());
            UpdatePackage package;
            package.fileInfo.basic.version = L"3.1.0";
            return package;
        };
        // The updater is named after the name it is made with. The "free" events show that name is
        // the product, e.g. "YCommon_ARM64".
        system.makeUpdater = [this](HANDLE, HWND, const CString& name) -> std::unique_ptr<IUpdater> {
            return std::make_unique<FakeUpdater>(m_events, m_script, std::wstring(name.GetString()));
        };
        // The box type is recorded as a number: 4 is MB_YESNO and 0 is MB_OK, as in kRestartBox
        // and the "Exception" boxes.
        system.messageBox = [this](HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
            m_events.push_back(L"box " + std::wstring(caption) + L"|" + text + L"|" + std::to_wstring(type));
            if (m_script.boxThrows)
                m_script.boxThrows();
            return m_script.answer;
        };
        system.postClose = [this](HWND) { m_events.push_back(L"close"); };
        // Only the file name after the last backslash is recorded, e.g. a path ending in
        // "\shutdown.exe" gives "shutdown.exe". With no backslash, npos + 1 wraps to 0 and the
        // whole name is kept.
        system.runAndWait = [this](const CString& program, const CString& parameters, DWORD wait) {
            const std::wstring name(program.GetString());
            m_events.push_back(L"run " + name.substr(name.find_last_of(L'\\') + 1) + L" " +
                               parameters.GetString() + L" " + std::to_wstring(wait));
            return m_script.shutdownExit;
        };
        system.launchClient = [this](const CString& path) {
            m_events.push_back(L"launch " + std::wstring(path.GetString()));
            if (m_script.launchThrows)
                m_script.launchThrows();
            return 1;
        };
        system.processesUsingFile = [this](const CString&) {
            if (m_script.listThrows)
                m_script.listThrows();
            return m_script.holders;
        };
        // The restart is only recorded, with the failure's message widened. After it the worker's
        // run ends, as MakersTree... shows with just two events.
        system.elevatedRestart = [this](const std::exception& failure, IElevatedRestartHost&) {
            m_events.push_back(L"elevate " + std::wstring(CString(failure.what()).GetString()));
        };
        // Only warnings and errors are recorded, which is why the expected lists hold no
        // info-level lines.
        system.log = [this](StartupLogLevel level, const CString& text) {
            if (level == StartupLogLevel::Error || level == StartupLogLevel::Warn)
                m_events.push_back(L"log " + std::wstring(text.GetString()));
        };
        // The worker gets a second handle to the test's user key, opened read-only, so whatever
        // becomes of it leaves the fixture's m_userHive open. The event marks whether the worker
        // needed the user's hive at all.
        system.openUserHive = [this] {
            m_events.push_back(L"open user hive");
            YCommon::CScopedRegKey copy;
            ::RegOpenKeyExW(m_userHive, nullptr, 0, KEY_READ, copy.Receive());
            return copy;
        };
        // The fixture's own handle is passed, so the worker's machine-side writes land where
        // MachineString and HasKey read.
        system.machineHive = m_machineHive;
        return system;
    }

    // Each run gets a freshly built system and null handles. The hooks ignore both handles, so no
    // window or process is involved.
    DWORD Run()
    {
        const UpdateThreadParam param{nullptr, nullptr};
        return RunUpdateJob(param, Recording());
    }

    bool HasKey(HKEY hive, const CString& subKey)
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(hive, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        return true;
    }

    // Returns "(none)" on any failure: a missing key or value, a non-string type, or a value
    // longer than the 64-character buffer (size is in bytes, 128).
    std::wstring MachineString(const CString& subKey, const wchar_t* name)
    {
        wchar_t value[64] = {};
        DWORD size = sizeof(value);
        if (::RegGetValueW(m_machineHive, subKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS)
            return L"(none)";
        return value;
    }

    test_support::EngineContextScope m_context;
    LauncherRun m_savedRun;
    HKEY m_userHive = nullptr;
    HKEY m_machineHive = nullptr;
    Script m_script;
    Events m_events;
};

// The launch is expected with the %MAIN_PATH% placeholder still unexpanded in the path handed to
// launchClient.
const std::wstring kLaunch = L"launch %MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe";
const std::wstring kRestartBox =
    L"box Update|업데이트를 완료하려면 컴퓨터를 재시작해야 합니다. 지금 재시작 하시겠습니까?|4";

// With self-update ignored, no "open user hive" and no updater download appear. Each component is
// downloaded, updated and freed before the next one starts, then the client is launched and the
// dialog closed.
TEST_F(UpdateJob, IgnoringSelfUpdateTouchesNeitherHiveNorTheLaunchersManifest)
{
    GetLauncherRun().bIgnoreSelfUpdate = true;
    EXPECT_EQ(Run(), 0u);
    const Events expected = {
        L"download YCommon_ARM64/app",
        L"update ycommon",
        L"free YCommon_ARM64",
        L"download KOVEX3.0_ARM64/app",
        L"update program",
        L"free KOVEX3.0_ARM64",
        kLaunch,
        L"close",
    };
    // Compared whole, so any extra event, such as a box, a log warning or a restart, fails the
    // test.
    EXPECT_EQ(m_events, expected);
    EXPECT_EQ(MachineString(REG_KEY_PRODUCT, L"version"), L"3.1.0");
    EXPECT_EQ(MachineString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex",
                            L"DisplayVersion"),
              L"3.1.0");
}

// The product's version is written without administrator rights, but the uninstall entry's
// DisplayVersion is not.
TEST_F(UpdateJob, DisplayVersionOnlyWithAdministratorRights)
{
    GetLauncherRun().bIgnoreSelfUpdate = true;
    m_context->bAdmin = false;
    Run();
    EXPECT_EQ(MachineString(REG_KEY_PRODUCT, L"version"), L"3.1.0");
    EXPECT_EQ(MachineString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex",
                            L"DisplayVersion"),
              L"(none)");
}

TEST_F(UpdateJob, SelfUpdateResults)
{
    const struct
    {
        int selfResult;
        DWORD returned;
        // Null means no line is expected; otherwise it must be the fifth event, right after the
        // updater is freed.
        const wchar_t* logLine; // warnings and errors only
        bool goesOn;
    } cases[] = {
        {2, 1, nullptr, false},
        {3, 0, nullptr, true},
        {1, 0, nullptr, true},
        {0, 0, L"log Updater system update error", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.selfResult);
        m_events.clear();
        // Each case as a first run: the machine lacks the tree the run before it wrote.
        ::RegDeleteTreeW(m_machineHive, REG_KEY_ROOT);
        m_script.selfResult = c.selfResult;
        EXPECT_EQ(Run(), c.returned);
        ASSERT_GE(m_events.size(), 4u);
        EXPECT_EQ(m_events[0], L"open user hive");
        EXPECT_EQ(m_events[1], L"download KOVEX3.0_ARM64/updater");
        EXPECT_EQ(m_events[2], L"update myself");
        EXPECT_EQ(m_events[3], L"free KOVEX3.0_ARM64");
        // Even result 2, which stops before the program update and returns 1, still closes the
        // dialog.
        EXPECT_EQ(m_events.back(), L"close");
        const bool programUpdated =
            std::find(m_events.begin(), m_events.end(), L"update program") != m_events.end();
        EXPECT_EQ(programUpdated, c.goesOn);
        if (c.logLine != nullptr)
        {
            EXPECT_EQ(m_events[4], c.logLine);
        }
    }
}

TEST_F(UpdateJob, MakersTreeMovesFromTheUsersHiveOnlyWhenTheMachineLacksIt)
{
    const CString userValueKey = REG_KEY_PRODUCT;
    // The size is in bytes: four wide characters plus the terminator make 10.
    ASSERT_EQ(::RegSetKeyValueW(m_userHive, userValueKey, L"lang_id", REG_SZ, L"1042", 10), ERROR_SUCCESS);

    // Not an administrator: the hand-off, before anything is downloaded.
    m_context->bAdmin = false;
    // Copying into the machine hive needs rights, so the run hands off to the elevated restart
    // right after opening the user's hive and returns 0 without any download or close.
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(m_events, (Events{L"open user hive", L"elevate Copy registry to HKLM need admin"}));
    EXPECT_FALSE(HasKey(m_machineHive, REG_KEY_ROOT));

    // An administrator copies the whole tree.
    m_context->bAdmin = true;
    m_events.clear();
    // Same state with rights: this run copies the user's tree, so the value written above now
    // appears in the machine hive.
    Run();
    EXPECT_EQ(MachineString(userValueKey, L"lang_id"), L"1042");

    // Both hold it: nothing more is copied, with or without rights, and the user's hive, which
    // takes acting as the user to open, stays closed.
    ASSERT_EQ(::RegSetKeyValueW(m_userHive, userValueKey, L"later", REG_SZ, L"x", 4), ERROR_SUCCESS);
    for (bool admin : {true, false})
    {
        m_context->bAdmin = admin;
        m_events.clear();
        Run();
        EXPECT_EQ(MachineString(userValueKey, L"later"), L"(none)");
        ASSERT_FALSE(m_events.empty());
        // The run starts straight with the updater download: the machine already has the tree, so
        // "open user hive" never happens, even without rights.
        EXPECT_EQ(m_events[0], L"download KOVEX3.0_ARM64/updater");
    }
}

TEST_F(UpdateJob, RestartPromptAndWhatFollows)
{
    const struct
    {
        const char* name;
        bool initialInstall;
        int answer;
        DWORD shutdownExit;
        // With self-update ignored and the program update succeeding, the first six events are the
        // two components' download, update and free, so the tail starts at index 6.
        Events tail; // after "free KOVEX3.0_ARM64"
        DWORD returned;
    } cases[] = {
        // The restart is under way: the dialog stays until the system ends the process.
        {"yes", false, IDYES, 0, {kRestartBox, L"run shutdown.exe -r -f -t 0 30000"}, 0xFFFFFFFF},
        // Refused or failed: the dialog still closes, or the run would never end.
        {"yes, shutdown fails",
         false,
         IDYES,
         1190,
         {kRestartBox, L"run shutdown.exe -r -f -t 0 30000", L"log Restart computer fail", L"close"},
         0},
        {"no", false, IDNO, 0, {kRestartBox, L"log Restart computer next time", kLaunch, L"close"}, 0},
        {"first install", true, IDYES, 0, {L"close"}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_events.clear();
        GetLauncherRun().bIgnoreSelfUpdate = true;
        m_context->bInitialInstall = c.initialInstall;
        // 4 is the program result that leads to the restart prompt in every case here.
        m_script.programResult = 4;
        m_script.answer = c.answer;
        m_script.shutdownExit = c.shutdownExit;
        EXPECT_EQ(Run(), c.returned);
        ASSERT_GE(m_events.size(), 6u);
        EXPECT_EQ(Events(m_events.begin() + 6, m_events.end()), c.tail);
    }
}

TEST_F(UpdateJob, HandlersShowTheirBoxBeforeTheyCloseTheDialog)
{
    // Only the program's package fails. The component download before it succeeds, so events 0 to
    // 2 are that component's and event 3 is the failed download.
    const auto networkFailure = [](const std::wstring& product) {
        if (product == L"KOVEX3.0_ARM64/app")
            throw kovex::KOVEXCommonNetworkException("manifest request failed");
    };
    const auto launchFailure = [] {
        // The failure carries the client's path and the code 32. The expected text shows the code
        // followed by the holders from m_script.holders.
        throw AutoUpdateUnknownExceptionWithCheckProcess(L"C:\\p\\client.exe", 32);
    };
    const std::wstring askLaunch =
        L"box Update|업데이트가 정상적으로 진행되지 않았습니다. 프로그램을 구동 하시겠습니까?|4";
    const struct
    {
        const char* name;
        bool initialInstall;
        int answer;
        bool launchFails;
        Events tail; // after the failed download
    } cases[] = {
        {"first install",
         true,
         IDYES,
         false,
         {L"log manifest request failed",
          L"box Exception|서버와의 연결에 실패하였습니다. 프로그램을 종료합니다.|0", L"close"}},
        {"launch anyway",
         false,
         IDYES,
         false,
         {L"log manifest request failed", askLaunch, L"log User select launch", kLaunch, L"close"}},
        {"no launch",
         false,
         IDNO,
         false,
         {L"log manifest request failed", askLaunch, L"log User select no launch", L"close"}},
        {"launch fails",
         false,
         IDYES,
         true,
         {L"log manifest request failed", askLaunch, L"log User select launch", kLaunch,
          L"log Program update fail: 32\nPlease check this process(file) to launch\nC:\\x\\holder.exe\n",
          L"box Exception|Program update fail: 32\nPlease check this process(file) to "
          L"launch\nC:\\x\\holder.exe\n|0",
          L"close"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_events.clear();
        GetLauncherRun().bIgnoreSelfUpdate = true;
        m_context->bInitialInstall = c.initialInstall;
        m_script.answer = c.answer;
        m_script.downloadThrows = networkFailure;
        // Only the "launch fails" case throws from the launch; the others launch normally.
        m_script.launchThrows = c.launchFails ? std::function<void()>(launchFailure) : nullptr;
        m_script.holders = {L"C:\\x\\holder.exe"};
        // Every handler path returns 0, including a first install and a refused launch.
        EXPECT_EQ(Run(), 0u);
        ASSERT_GE(m_events.size(), 4u);
        EXPECT_EQ(m_events[3], L"download KOVEX3.0_ARM64/app");
        EXPECT_EQ(Events(m_events.begin() + 4, m_events.end()), c.tail);
    }
}

TEST_F(UpdateJob, FileFailuresAndOtherExceptionsAreReportedThenClosed)
{
    GetLauncherRun().bIgnoreSelfUpdate = true;
    m_script.programResult = 0;
    // With no holders scripted, the text ends after "Program update fail: 5\n", with neither the
    // "Please check" line nor any process list.
    m_script.launchThrows = [] { throw AutoUpdateUnknownExceptionWithCheckProcess(L"C:\\p\\client.exe", 5); };
    Run();
    EXPECT_EQ(
        Events(m_events.end() - 3, m_events.end()),
        (Events{L"log Program update fail: 5\n", L"box Exception|Program update fail: 5\n|0", L"close"}));

    m_events.clear();
    m_script.launchThrows = nullptr;
    // The first download, the component's, throws a cancel, so nothing is updated or launched.
    m_script.downloadThrows = [](const std::wstring&) { throw AutoUpdateCancelJobException(); };
    Run();
    // The dialog is gone: the box must not hide behind other windows.
    const std::wstring onTop = std::to_wstring(MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND);
    // "Unknown exception raised" is logged first, then the cancel's own message, which is also the
    // box text.
    EXPECT_EQ(m_events, (Events{L"download YCommon_ARM64/app", L"log Unknown exception raised",
                                L"log Job is canceled.", L"box Exception|Job is canceled.|" + onTop, L"close"}));
}

TEST_F(UpdateJob, AFailureWhileReportingIsLoggedAndTheDialogStillCloses)
{
    const auto networkFailure = [](const std::wstring& product) {
        if (product == L"KOVEX3.0_ARM64/app")
            throw kovex::KOVEXCommonNetworkException("manifest request failed");
    };
    // A download failure that is neither a network nor a file exception reaches the generic
    // handler, which logs and shows its message ("disk full").
    const auto diskFailure = [](const std::wstring&) { throw std::runtime_error("disk full"); };
    const auto launchFailure = [] { throw AutoUpdateUnknownExceptionWithCheckProcess(L"C:\\p\\client.exe", 5); };
    // Used as the listing failure in one case and, in another, as a launch failure of an
    // unexpected kind that arrives while the worker is already reporting a network failure.
    const auto noHandles = [] { throw std::runtime_error("out of handles"); };
    const auto noDesktop = [] { throw std::runtime_error("no desktop"); };
    const std::wstring askLaunch =
        L"box Update|업데이트가 정상적으로 진행되지 않았습니다. 프로그램을 구동 하시겠습니까?|4";
    const struct
    {
        const char* name;
        std::function<void(const std::wstring&)> downloadThrows;
        std::function<void()> launchThrows;
        std::function<void()> listThrows;
        std::function<void()> boxThrows;
        // Compared against the last events of the run, since the events before the first
        // difference vary from case to case.
        Events tail; // from the first event that differs from a good run
    } cases[] = {
        {"the holders of a file that failed cannot be listed: the box goes without them",
         nullptr,
         launchFailure,
         noHandles,
         nullptr,
         {kLaunch, L"log Fail to list the processes using the file: out of handles",
          L"log Program update fail: 5\n", L"box Exception|Program update fail: 5\n|0", L"close"}},
        {"the launch the user asked for fails with another exception",
         networkFailure,
         noHandles,
         nullptr,
         nullptr,
         {L"log manifest request failed", askLaunch, L"log User select launch", kLaunch,
          L"log Failure while reporting a failure: out of handles", L"close"}},
        {"the box of a failed file cannot be shown",
         nullptr,
         launchFailure,
         nullptr,
         noDesktop,
         {kLaunch, L"log Program update fail: 5\n", L"box Exception|Program update fail: 5\n|0",
          L"log Failure while reporting a failure: no desktop", L"close"}},
        {"the box of another failure cannot be shown",
         diskFailure,
         nullptr,
         nullptr,
         noDesktop,
         {L"download YCommon_ARM64/app", L"log Unknown exception raised", L"log disk full",
          L"box Exception|disk full|0", L"log Failure while reporting a failure: no desktop", L"close"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_events.clear();
        GetLauncherRun().bIgnoreSelfUpdate = true;
        m_script.programResult = 0;
        m_script.answer = IDYES;
        m_script.downloadThrows = c.downloadThrows;
        m_script.launchThrows = c.launchThrows;
        m_script.listThrows = c.listThrows;
        m_script.boxThrows = c.boxThrows;
        // Preset to something other than 0, so that if Run throws and result keeps this value, the
        // check below fails too.
        DWORD result = 1;
        EXPECT_NO_THROW(result = Run());
        EXPECT_EQ(result, 0u);
        ASSERT_GE(m_events.size(), c.tail.size());
        // The cast avoids a signed/unsigned mismatch when stepping back from end() by the tail's
        // size.
        EXPECT_EQ(Events(m_events.end() - static_cast<std::ptrdiff_t>(c.tail.size()), m_events.end()), c.tail);
    }
}
} // namespace
