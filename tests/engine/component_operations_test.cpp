/*
 * Runs BuiltinUpdater's UpdateMyself, UpdateProgram and UpdateYCommon against real files and
 * registry values. Each fixture makes an install folder beside the test program and puts manifest
 * content into the component's download cache under its SHA-512 name. It also swaps CreateProcessW
 * in the system-call table so that a launcher restart is recorded and refused. The engine context
 * is saved on construction and restored on destruction. WebView2Check also clears the runtime's
 * version values, places an installer program where the check looks for it, steers it through a
 * script file and reads back what it recorded.
 */
#include "BuiltinUpdater.h"

#include "Digest.h"
#include "EngineContext.h"
#include "KnownFolders.h"
#include "ModulePaths.h"
#include "ProductFolders.h"
#include "ProductRegistry.h"
#include "Registry.h"
#include "SystemApi.h"
#include "UpdateExceptions.h"
#include "WebView2Runtime.h"
#include "daily_log.h"
#include "engine_test_progress.h"
#include "engine_test_registry.h"
#include "file_bytes.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Passed both to BuiltinUpdater and to GetUpdaterFolder, so it picks the updater's name and the
// cache folder that CachedAt fills and the destructor removes.
constexpr wchar_t kComponent[] = L"YauOperationsTest";
// Appended straight to OwnFolder() with no separator, so every path built here relies on that
// folder text ending in one.
constexpr wchar_t kInstallFolder[] = L"yau-operations-install";
// The machine key whose "pv" value the fixture sets and restores; WebView2Check removes it to make
// the runtime look missing.
constexpr wchar_t kWebView2Key[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-"
                                   L"4295-8BDF-00C3A9A7E4C5}";
// The per-user key that AVersionInTheMachineOrTheUsersClientKeyMeansInstalled shows is also read
// for "pv".
constexpr wchar_t kUserWebView2Key[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-"
                                       L"00C3A9A7E4C5}";

// The folder of the test program's own module, which is also where the launcher is, since the
// launcher here is this program.
std::wstring OwnFolder()
{
    return YCommon::GetModuleFolderPath(CString()).GetString();
}

// Gives the digest text that CachedAt uses both as the cache file's name and as the entry's hash.
std::wstring Sha512(const std::wstring& path)
{
    return YCommon::GetSHA512OfFile(path.c_str()).GetString();
}

// Starts of a new launcher, caught at the system-call table: the launcher here is the test program itself,
// which must not run again.
struct LauncherStarts
{
    // Function-local statics because Create is a plain function pointer in the system-call table
    // and cannot capture; the fixture clears both lists on construction.
    static std::vector<std::wstring>& Applications()
    {
        static std::vector<std::wstring> applications;
        return applications;
    }
    static std::vector<std::wstring>& CommandLines()
    {
        static std::vector<std::wstring> commandLines;
        return commandLines;
    }
    // Records the application and command line (empty text for null) and fails with
    // ERROR_ACCESS_DENIED, so nothing is started and the updater sees a failed start.
    static BOOL WINAPI Create(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                              LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                              LPPROCESS_INFORMATION)
    {
        Applications().push_back(application != nullptr ? application : L"");
        CommandLines().push_back(commandLine != nullptr ? commandLine : L"");
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
};

// One component's install as the update worker runs it: an install folder beside the launcher (this test
// program), the component's real download cache, the engine's context filled as the application fills it,
// progress caught, and the launcher's own start caught.
class ComponentOperation : public ::testing::Test
{
protected:
    // The member order m_api, m_override, m_savedContext makes the table exist before the override
    // installs it, and copies the context before this body changes it.
    ComponentOperation()
        : m_api(WithCaughtLauncherStart()), m_override(m_api), m_savedContext(GetEngineContext())
    {
        LauncherStarts::Applications().clear();
        LauncherStarts::CommandLines().clear();
        EngineContext& context = GetEngineContext();
        context.bAdmin = true;
        context.bInitialInstall = false;
        m_instanceEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        context.hInstanceEvent = m_instanceEvent;
        m_cancel = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Removing first clears an install folder that an earlier run left when it ended before
        // its destructor.
        test_support::RemoveTree(OwnFolder() + kInstallFolder);
        ::CreateDirectoryW((OwnFolder() + kInstallFolder).c_str(), nullptr);
        // A machine where the runtime is there, so that only the tests of the runtime meet it.
        m_pvBefore = YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", CString());
        // The value read just before is what the destructor puts back; an empty read is taken as
        // no value, and the value is then deleted instead.
        engine_test::SetString(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", L"120.0.0.1");
    }
    ~ComponentOperation() override
    {
        // Removes both the install folder and the component's cache folder that CachedAt wrote
        // into.
        test_support::RemoveTree(OwnFolder() + kInstallFolder);
        test_support::RemoveTree(std::wstring(GetUpdaterFolder(kComponent).GetString()));
        if (m_pvBefore.IsEmpty())
            engine_test::DeleteValue(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv");
        else
            engine_test::SetString(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", m_pvBefore);
        // Closes whatever event the context holds at the end; the tests keep it equal to
        // m_instanceEvent, except that a restart leaves it null.
        if (GetEngineContext().hInstanceEvent != nullptr)
            ::CloseHandle(GetEngineContext().hInstanceEvent);
        // Restoring after the close brings back the context exactly as it was before the test.
        GetEngineContext() = m_savedContext;
        ::CloseHandle(m_cancel);
    }

    // A manifest entry whose file is in the cache, as the download step leaves it; the target is `relative`
    // in the install folder.
    kovex::_FileInfoFile Cached(const std::wstring& relative, const std::string& content)
    {
        // A manifest path without a folder variable lands beside the launcher, as the tests'
        // Target paths show, so prefixing the install folder name is enough.
        return CachedAt(std::wstring(kInstallFolder) + L"\\" + relative, content);
    }
    // The same for a target given as the manifest writes it.
    kovex::_FileInfoFile CachedAt(const std::wstring& manifestPath, const std::string& content)
    {
        // The cache folder text ends in a separator, since names are appended to it directly.
        const std::wstring cache = GetUpdaterFolder(kComponent).GetString();
        // Content goes to a fixed staging name first, because its final name is its own hash and
        // is known only after writing, e.g. "client" is written, hashed, then moved to cache +
        // hash.
        const std::wstring staging = cache + L"staging";
        EXPECT_TRUE(test_support::WriteFileBytes(staging, content));
        const std::wstring hash = Sha512(staging);
        ::MoveFileExW(staging.c_str(), (cache + hash).c_str(), MOVEFILE_REPLACE_EXISTING);
        kovex::_FileInfoFile entry;
        entry.path = manifestPath;
        entry.hash = hash;
        entry.size = static_cast<std::int64_t>(content.size());
        return entry;
    }
    static std::wstring Target(const std::wstring& relative)
    {
        return OwnFolder() + kInstallFolder + L"\\" + relative;
    }
    // Entries are keyed by path, so two entries with the same path leave only the last.
    static kovex::FileInfo Manifest(const std::vector<kovex::_FileInfoFile>& files)
    {
        kovex::FileInfo manifest;
        manifest.basic.program = L"YauTestProduct";
        manifest.basic.version = L"3.0.1";
        for (const kovex::_FileInfoFile& entry : files)
            manifest.filelist[entry.path] = entry;
        return manifest;
    }
    static kovex::_FileInfoCommand Command(const std::wstring& commandLine)
    {
        kovex::_FileInfoCommand command;
        command.command_string = commandLine;
        command.condition = L"None";
        return command;
    }

    // A new updater per call, with the fixture's cancel event (never set here) and a fixed window
    // handle value, so no state carries between cases.
    BuiltinUpdater Updater() { return BuiltinUpdater(m_cancel, reinterpret_cast<HWND>(0x4321), kComponent); }

    HANDLE m_instanceEvent = nullptr;
    HANDLE m_cancel = nullptr;

private:
    // Copies the real table and swaps only CreateProcessW; every other call still reaches the
    // system.
    static YCommon::SystemApi WithCaughtLauncherStart()
    {
        YCommon::SystemApi api = YCommon::RealSystemApi();
        api.CreateProcessW = &LauncherStarts::Create;
        return api;
    }

    // Declared before m_override so it is built first and destroyed last, outliving the override
    // that points the table at it.
    const YCommon::SystemApi m_api;
    YCommon::CSystemApiOverride m_override;
    EngineContext m_savedContext;
    CString m_pvBefore;
};

// An ordinary update that changes the launcher returns 2 and starts it once; a first install
// returns 3 and starts nothing, though the file is still replaced.
TEST_F(ComponentOperation, TheLauncherRestartsOnlyWhenOneOfItsFilesChangedAndNeverDuringAFirstInstall)
{
    struct Case
    {
        const char* name;
        bool initialInstall;
        int expected;
        bool restarted;
    };
    const Case cases[] = {
        {"ordinary update", false, 2, true},
        {"first install", true, 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset on each case because the restart case clears the context's instance event.
        GetEngineContext().bInitialInstall = c.initialInstall;
        GetEngineContext().hInstanceEvent = m_instanceEvent;
        LauncherStarts::Applications().clear();
        // The old launcher text makes the cached one a real change in every case.
        ASSERT_TRUE(test_support::WriteFileBytes(Target(L"launcher.bin"), "old launcher"));
        std::vector<kovex::_FileInfoFile> files = {
            Cached(L"launcher.bin", std::string("new launcher ") + c.name)};
        const kovex::FileInfo manifest = Manifest(files);
        const engine_test::ProgressRecorder progress;

        BuiltinUpdater updater = Updater();
        IUpdater& operation = updater;
        // Called through an IUpdater reference, so the override reached through the interface is
        // the one tested.
        EXPECT_EQ(operation.UpdateMyself(manifest, files), c.expected);

        EXPECT_EQ(test_support::ReadFileBytes(Target(L"launcher.bin")),
                  std::string("new launcher ") + c.name);
        // -1 stands in for no progress at all, so the failure message tells that apart from a last
        // report below 100.
        EXPECT_EQ(progress.Percents().empty() ? -1 : progress.Percents().back(), 100);
        if (c.restarted)
        {
            ASSERT_EQ(LauncherStarts::Applications().size(), 1u);
            const std::wstring self = YCommon::GetModuleFilePath().GetString();
            EXPECT_EQ(LauncherStarts::Applications()[0], self);
            // The command line is only the quoted path of this program, with no arguments.
            EXPECT_EQ(LauncherStarts::CommandLines()[0], L"\"" + self + L"\"");
            // The new launcher must be able to take the single-instance event.
            EXPECT_EQ(GetEngineContext().hInstanceEvent, nullptr);
            // The restart gave up the context's event, so a new one is made for the next case and
            // for the destructor.
            m_instanceEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        else
        {
            EXPECT_TRUE(LauncherStarts::Applications().empty());
            EXPECT_EQ(GetEngineContext().hInstanceEvent, m_instanceEvent);
        }
    }
}

// A run with nothing to replace, one where only a post-setup command runs, and one whose only file
// stays held each return 1 on both runs and start nothing.
TEST_F(ComponentOperation, ALauncherWhoseFilesDidNotChangeGoesOnWithoutRestarting)
{
    // A file under the Windows folder that the system will not release is left as it is, and the next run
    // selects it again: restarting for it would restart the launcher for ever.
    wchar_t windows[MAX_PATH] = {};
    // GetWindowsDirectoryW returns 0 on failure; the held-file case needs a folder there.
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring heldFolder = std::wstring(windows) + L"\\yau-operations-test";
    ::CreateDirectoryW(heldFolder.c_str(), nullptr);
    // The guard removes the folder even when an ASSERT returns from the test early.
    struct RemoveFolder
    {
        std::wstring folder;
        ~RemoveFolder() { test_support::RemoveTree(folder); }
    } removeFolder{heldFolder};

    struct Case
    {
        const char* name;
        bool postCommand; // a post-setup command that runs on every update
        bool heldFile;    // an entry whose target stays held under the Windows folder
    };
    const Case cases[] = {
        {"nothing to do", false, false},
        {"a post-setup command ran", true, false},
        {"a held file under the Windows folder", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two runs: the second meets whatever state the first left, and must behave the same.
        for (int run = 0; run < 2; ++run)
        {
            LauncherStarts::Applications().clear();
            std::vector<kovex::_FileInfoFile> files;
            HANDLE held = INVALID_HANDLE_VALUE;
            if (c.heldFile)
            {
                ASSERT_TRUE(test_support::WriteFileBytes(heldFolder + L"\\launcher.bin", "old launcher"));
                files.push_back(CachedAt(L"%WINDOWS%\\yau-operations-test\\launcher.bin", "new launcher"));
                // Share mode 0 keeps this open exclusive while the updater runs, so the target
                // cannot be replaced.
                held = ::CreateFileW((heldFolder + L"\\launcher.bin").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
            }
            kovex::FileInfo manifest = Manifest(files);
            if (c.postCommand)
                manifest.post_setup_command.push_back(Command(L"rem"));

            BuiltinUpdater updater = Updater();
            // 1, the same as with nothing to install, and not the 2 that a restart returns.
            EXPECT_EQ(updater.UpdateMyself(manifest, files), 1) << "run " << run;
            if (held != INVALID_HANDLE_VALUE)
                ::CloseHandle(held);
            EXPECT_TRUE(LauncherStarts::Applications().empty()) << "run " << run;
            EXPECT_EQ(GetEngineContext().hInstanceEvent, m_instanceEvent);
            if (c.heldFile)
            {
                // The held target keeps its old content after both runs.
                EXPECT_EQ(test_support::ReadFileBytes(heldFolder + L"\\launcher.bin"), "old launcher");
            }
        }
    }
}

// UpdateProgram returns 1 with nothing to install, 0 when a file changed, and 4 when a changed
// file asks for a computer restart; each case writes the program's use value.
TEST_F(ComponentOperation, TheProgramReportsChangeRestartAndRecordsItsUseOfYCommon)
{
    const CString useValue = L"Use_YauTestProduct";
    // The guard removes the use value after the test, whatever it left.
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, useValue);
    struct Case
    {
        const char* name;
        bool withFile;
        bool restart;
        int expected;
    };
    const Case cases[] = {
        {"nothing to install", false, false, 1},
        {"a file changed", true, false, 0},
        {"a file that needs a computer restart", true, true, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Deleted before each case, so the check below shows that this case wrote it.
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, useValue);
        std::vector<kovex::_FileInfoFile> files;
        if (c.withFile)
        {
            files.push_back(Cached(L"client.bin", std::string("client ") + c.name));
            // Only the last case asks for a computer restart, which moves the result from 0 to 4.
            files.back().restart = c.restart;
        }
        const kovex::FileInfo manifest = Manifest(files);
        const engine_test::ProgressRecorder progress;

        BuiltinUpdater updater = Updater();
        EXPECT_EQ(updater.UpdateProgram(manifest, files), c.expected);

        EXPECT_EQ(progress.Percents().empty() ? -1 : progress.Percents().back(), 100);
        EXPECT_FALSE(
            YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, useValue, CString()).IsEmpty());
        if (c.withFile)
        {
            EXPECT_EQ(test_support::ReadFileBytes(Target(L"client.bin")), std::string("client ") + c.name);
        }
    }
}

// A first install copies each PXSyncLog.db under the source folder to the destination as
// <folder>_PXSyncLog.db; a locked one is passed over and the install still returns 0.
TEST_F(ComponentOperation, AFirstInstallPassesOverALogThatCannotBeMigrated)
{
    const fs::path source = YCommon::GetCurrentUserLocalAppDataPath(L"Tolka\\TolkaOstrel").GetString();
    const fs::path destination = YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\migration").GetString();
    // Skipped when the source exists, so that real data there is never moved or removed.
    if (fs::exists(source))
        GTEST_SKIP() << "this prefix has a real earlier product";
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                                          L"Use_YauTestProduct");
    const fs::path held = source / L"held" / L"device" / L"PXSyncLog.db";
    const fs::path fine = source / L"fine" / L"device" / L"PXSyncLog.db";
    fs::create_directories(held.parent_path());
    fs::create_directories(fine.parent_path());
    ASSERT_TRUE(test_support::WriteFileBytes(held, "held"));
    ASSERT_TRUE(test_support::WriteFileBytes(fine, "fine"));
    // Opened with share mode 0, so the migration cannot read this one while it runs.
    const HANDLE locked =
        ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    GetEngineContext().bInitialInstall = true;

    std::vector<kovex::_FileInfoFile> files = {Cached(L"client.bin", "client")};
    const kovex::FileInfo manifest = Manifest(files);
    BuiltinUpdater updater = Updater();
    EXPECT_EQ(updater.UpdateProgram(manifest, files), 0);
    ::CloseHandle(locked);

    // "fine\device\PXSyncLog.db" arrives as "fine_PXSyncLog.db"; nothing is made for the held one.
    EXPECT_EQ(test_support::ReadFileBytes(destination / L"fine_PXSyncLog.db"), "fine");
    EXPECT_FALSE(fs::exists(destination / L"held_PXSyncLog.db"));
    EXPECT_EQ(test_support::ReadFileBytes(Target(L"client.bin")), "client");
    // Removes the parent of the source folder, which this test created since it skipped when the
    // source existed.
    test_support::RemoveTree(source.parent_path().wstring());
    test_support::RemoveTree(destination.wstring());
}

// YCommon's runtime check, with the stand-in installer where YCommon keeps the real one.
class WebView2Check : public ComponentOperation
{
protected:
    // Removes the machine "pv" the base set and any remembered failure, saves and removes the user
    // "pv", and copies the installer program to the path the check uses.
    WebView2Check()
    {
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv");
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL);
        m_userPvBefore = YCommon::ReadRegistryString(HKEY_CURRENT_USER, kUserWebView2Key, L"pv", CString());
        engine_test::DeleteValue(HKEY_CURRENT_USER, kUserWebView2Key, L"pv");
        // The installer path under Program Files where the check looks for it; its parent folders
        // are made here and removed only when empty.
        m_installer =
            YCommon::GetProgramFilesPath(L"TOLKA Rarar\\YCommon\\MicrosoftEdgeWebview2Setup.exe").GetString();
        fs::create_directories(fs::path(m_installer).parent_path());
        EXPECT_TRUE(::CopyFileW((OwnFolder() + L"setup_stand_in.exe").c_str(), m_installer.c_str(), FALSE));
        ::DeleteFileW((m_installer + L".record").c_str());
    }
    ~WebView2Check() override
    {
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL);
        engine_test::DeleteValue(HKEY_CURRENT_USER, kUserWebView2Key, L"pv");
        if (!m_userPvBefore.IsEmpty())
            engine_test::SetString(HKEY_CURRENT_USER, kUserWebView2Key, L"pv", m_userPvBefore);
        // Puts the real wait back, since
        // AnInstallerThatOutlivesTheWaitIsLeftRunningAndNotRememberedAsFailed shortens it.
        SetWebView2InstallerWaitMsForTests(kWebView2InstallerWaitMs);
        // The stand-in may still be running after the bounded wait; its record stays beside it.
        const HANDLE stop = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"yau-webview2-setup stop");
        // The named event tells an installer still running from the previous wait to stop.
        if (stop != nullptr)
        {
            ::SetEvent(stop);
            ::CloseHandle(stop);
        }
        // Retries up to 100 times 50 ms apart while the running program holds its file, ending on
        // success or when the file is gone.
        for (int i = 0;
             i < 100 && !::DeleteFileW(m_installer.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND; ++i)
            ::Sleep(50);
        ::DeleteFileW((m_installer + L".record").c_str());
        ::DeleteFileW((m_installer + L".script").c_str());
        // The folders go only when empty: a product installed in the prefix keeps its own.
        const fs::path folder = fs::path(m_installer).parent_path();
        ::RemoveDirectoryW(folder.c_str());
        ::RemoveDirectoryW(folder.parent_path().c_str());
    }

    // Empty is taken as the installer not having run.
    std::string InstallerRecord() const { return test_support::ReadFileBytes(m_installer + L".record"); }
    void Script(const std::string& script) const
    {
        ASSERT_TRUE(test_support::WriteFileBytes(m_installer + L".script", script));
    }
    // An empty manifest and file list, so only the runtime check acts.
    bool RunYCommon()
    {
        std::vector<kovex::_FileInfoFile> files;
        const kovex::FileInfo manifest = Manifest(files);
        BuiltinUpdater updater = Updater();
        return updater.UpdateYCommon(manifest, files);
    }
    // 0 when no failure is stored, as after a successful install.
    std::uint64_t StoredFailure() const
    {
        return YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL,
                                           0);
    }

    std::wstring m_installer;
    CString m_userPvBefore;
};

// Exit 0 stores 0 and exit 1603 stores 1603; both return true, and a stored failure makes later
// runs skip the installer.
TEST_F(WebView2Check, AMissingRuntimeIsInstalledAndAFailedInstallerIsRemembered)
{
    struct Case
    {
        int exitCode;
        std::uint64_t stored;
    };
    for (const Case c : {Case{0, 0}, Case{1603, 1603}})
    {
        SCOPED_TRACE(c.exitCode);
        // Each case starts with no remembered failure, so the installer runs again.
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL);
        ::DeleteFileW((m_installer + L".record").c_str());
        // The script sets the exit code the installer program returns.
        Script("exit=" + std::to_string(c.exitCode) + "\n");

        EXPECT_TRUE(RunYCommon());

        // The record holds the arguments the installer was started with.
        EXPECT_NE(InstallerRecord().find("/silent /install"), std::string::npos) << InstallerRecord();
        EXPECT_EQ(StoredFailure(), c.stored);
    }
    // The remembered failure skips the check, on every run, with the code in the log.
    ::DeleteFileW((m_installer + L".record").c_str());
    const test_support::DailyLogTail log;
    EXPECT_TRUE(RunYCommon());
    EXPECT_TRUE(InstallerRecord().empty());
    // The skip is logged with the remembered code.
    EXPECT_TRUE(log.Contains("Webview2 installation is skipped (1603)")) << log.Text();
}

// A version in either the machine or the user key makes the check skip the installer.
TEST_F(WebView2Check, AVersionInTheMachineOrTheUsersClientKeyMeansInstalled)
{
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        engine_test::DeleteValue(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv");
        engine_test::DeleteValue(HKEY_CURRENT_USER, kUserWebView2Key, L"pv");
        ASSERT_TRUE(engine_test::SetString(root, root == HKEY_LOCAL_MACHINE ? kWebView2Key : kUserWebView2Key,
                                           L"pv", L"120.0.0.1"));
        EXPECT_TRUE(RunYCommon());
        EXPECT_TRUE(InstallerRecord().empty()) << (root == HKEY_LOCAL_MACHINE ? "machine" : "user");
    }
    // Removed again so the base destructor restores the machine value from its own saved copy.
    engine_test::DeleteValue(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv");
}

// Without administrator rights a missing runtime throws AutoUpdateNoPermissionException, and the
// installer is never started.
TEST_F(WebView2Check, WithoutAdministratorRightsAMissingRuntimeAsksForThem)
{
    GetEngineContext().bAdmin = false;
    try
    {
        RunYCommon();
        // Reached only when RunYCommon returned without throwing.
        ADD_FAILURE() << "no exception";
    }
    catch (const AutoUpdateNoPermissionException& e)
    {
        EXPECT_STREQ(e.what(), "Install WebView runtime need admin");
    }
    EXPECT_TRUE(InstallerRecord().empty());
}

// The wait is cut to 500 ms while the script holds the installer for 20000 ms: RunYCommon returns
// true within 10 s, stores no failure and logs the timeout.
TEST_F(WebView2Check, AnInstallerThatOutlivesTheWaitIsLeftRunningAndNotRememberedAsFailed)
{
    // The real wait must stay at least ten minutes, 10 × 60 × 1000 = 600000 ms.
    EXPECT_GE(kWebView2InstallerWaitMs, 10u * 60u * 1000u);
    SetWebView2InstallerWaitMsForTests(500);
    Script("event=yau-webview2-setup\nhold=20000\n");
    const auto start = std::chrono::steady_clock::now();
    const test_support::DailyLogTail log;

    EXPECT_TRUE(RunYCommon());

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(StoredFailure(), 0u);
    EXPECT_TRUE(log.Contains("Webview2 installation is not finished after 500 ms")) << log.Text();
}

} // namespace
