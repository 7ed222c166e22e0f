/*
 * Runs the update job on a worker thread. It optionally copies the registry tree to the machine
 * hive and updates the updater itself, then updates the shared component and the product, records
 * the product version, and finally launches the client, offers a restart, or simply ends. Job
 * holds the thread parameters and an UpdateSystem of callables, through which downloads, updaters,
 * message boxes, launches, process lookups and the user hive go, so RunUpdateJob can run against
 * substitutes. Job::Run catches failures by type; each report and the close request that follows
 * run guarded, except on the no-permission path, which hands over to the elevated restart.
 */
#include "UpdateWorker.h"

#include "ClientLaunch.h"
#include "LauncherRun.h"
#include "ProcessesUsingFile.h"
#include "ProductRegistry.h"
#include "RunAndWait.h"
#include "SystemPrograms.h"
#include "ScopedHandle.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"
#include "UserMessageBox.h"
#include "UserSession.h"

#include <fmt/xchar.h>

namespace
{
// Lives under the machine hive; Run writes DisplayVersion here only when running as administrator.
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex";

// Converts using the ANSI code page. The first call sizes the buffer including the NUL: "abc"
// gives 4, the buffer is filled, then cut to 3. A size of 0 (failure) or 1 (empty text) yields an
// empty string.
CString AnsiToWide(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1)
    {
        return CString();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return YCommon::CStringOf(wide);
}

// What the hand-off needs of the run, read from the launcher's records.
class RunHost : public IElevatedRestartHost
{
public:
    // Holds a reference to the parameters, so it must not outlive them. Each answer is read at the
    // moment it is asked, not at construction.
    explicit RunHost(const UpdateThreadParam& param) : m_param(param) {}
    bool IsAdministrator() const override { return GetEngineContext().bAdmin; }
    bool IsElevatedRestartRun() const override { return GetLauncherRun().bElevatedRestart; }
    bool IsInitialInstall() const override { return GetEngineContext().bInitialInstall; }
    bool IgnoresSelfUpdate() const override { return GetLauncherRun().bIgnoreSelfUpdate; }
    HWND DialogWindow() const override { return DialogWindowOf(m_param); }
    // Closes the single-instance event and nulls the stored handle, so a second call finds null
    // and does nothing.
    void ReleaseSingleInstanceEvent() override
    {
        HANDLE& event = GetEngineContext().hInstanceEvent;
        if (event != nullptr)
        {
            ::CloseHandle(event);
            event = nullptr;
        }
    }

private:
    const UpdateThreadParam& m_param;
};

// One update run. It holds references to the thread parameters and the system, both of which must
// outlive it. m_version is mutable so that the const UpdateProgram can record the downloaded
// version for Run to write afterwards.
class Job
{
public:
    Job(const UpdateThreadParam& param, const UpdateSystem& system) : m_param(param), m_system(system) {}

    DWORD Run();

private:
    HWND Dialog() const { return DialogWindowOf(m_param); }
    // Built fresh for each download so that it carries the dialog window as it is at that moment,
    // which is null once the dialog is gone.
    EngineJob EngineJobNow() const { return EngineJob{m_param.hCancelEvent, Dialog()}; }
    void Log(StartupLogLevel level, const CString& text) const { m_system.log(level, text); }
    int Box(const wchar_t* text, const wchar_t* caption, UINT type) const
    {
        return m_system.messageBox(Dialog(), text, caption, type);
    }
    void Close() const { m_system.postClose(Dialog()); }

    void CopyMakerTreeToMachine() const;
    int RunSelfUpdate() const;
    int UpdateProgram() const;
    void WriteVersion(const CString& subKey, const wchar_t* name, const std::wstring& version) const;
    void LaunchClient() const;
    std::vector<std::wstring> ProcessesHolding(const std::wstring& path) const;
    void ReportServerFailure(const kovex::KOVEXCommonNetworkException& failure) const;
    void ReportProcessFailure(const AutoUpdateUnknownExceptionWithCheckProcess& failure) const;
    void ReportOtherFailure(const std::exception& failure) const;
    // Runs a failure handler's body; what it throws is logged and goes no further.
    template <typename Body> void Guarded(Body body) const noexcept;
    void LogHandlerFailure(const char* what) const noexcept;
    DWORD AfterProgram(int programResult) const;

    const UpdateThreadParam& m_param;
    const UpdateSystem& m_system;
    mutable std::wstring m_version;
};

// Makes sure the machine hive holds REG_KEY_ROOT: when it is missing there but present in the
// logged-on user's hive, the user's tree is copied over. Needing that copy without administrator
// rights throws AutoUpdateNoPermissionException, which Run turns into the elevated restart. Create
// and copy failures are only logged.
void Job::CopyMakerTreeToMachine() const
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(m_system.machineHive, REG_KEY_ROOT, 0, KEY_READ, &opened) != ERROR_SUCCESS)
    {
        opened = nullptr;
    }
    const YCommon::CScopedRegKey machineKey(opened);
    // The machine holds the tree on every run after the first: the user's hive, which takes acting
    // as that user to open, is asked only when it does not.
    if (machineKey.Get() != nullptr)
    {
        return;
    }
    const YCommon::CScopedRegKey userHive = m_system.openUserHive();
    opened = nullptr;
    if (userHive.Get() == nullptr ||
        ::RegOpenKeyExW(userHive.Get(), REG_KEY_ROOT, 0, KEY_READ, &opened) != ERROR_SUCCESS)
    {
        opened = nullptr;
    }
    const YCommon::CScopedRegKey userKey(opened);
    if (userKey.Get() == nullptr)
    {
        return;
    }
    if (!GetEngineContext().bAdmin)
    {
        throw AutoUpdateNoPermissionException("Copy registry to HKLM need admin");
    }
    HKEY created = nullptr;
    LSTATUS result = ::RegCreateKeyExW(m_system.machineHive, REG_KEY_ROOT, 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    // On success the created key is owned whether or not the copy succeeds. On a failed create
    // nothing is owned, and result already holds the code to log.
    const YCommon::CScopedRegKey machineCopy(result == ERROR_SUCCESS ? created : nullptr);
    if (result == ERROR_SUCCESS)
    {
        result = ::RegCopyTreeW(userKey.Get(), nullptr, machineCopy.Get());
    }
    if (result != ERROR_SUCCESS)
    {
        Log(StartupLogLevel::Error, YCommon::CStringOf(fmt::format(L"Fail to copy registry tree: {}", result)));
    }
}

// Downloads the updater package with a fresh copy of the config and returns UpdateMyself's code.
// Run closes the dialog and stops on 2, goes on after 3 or 1, and logs any other code as an error
// and also goes on.
int Job::RunSelfUpdate() const
{
    const UpdateServerConfig config = GetLauncherRun().config;
    Log(StartupLogLevel::Info,
        L"Update myself: " + config.strProductCode + L" / updater / " + config.strUpdaterVersion);
    UpdatePackage package =
        m_system.downloadUpdate(EngineJobNow(), config.strUpdaterIP, config.nUpdaterPort,
                                config.strProductCode, L"updater", config.strUpdaterVersion);
    const auto updater = m_system.makeUpdater(m_param.hCancelEvent, Dialog(), config.strProductCode);
    return updater->UpdateMyself(package.fileInfo, package.files);
}

int Job::UpdateProgram() const
{
    {
        // The block scopes config, package and updater so their names can be reused for the
        // product step; the component's updater is destroyed before the product download starts,
        // and its result is not looked at.
        const UpdateServerConfig config = GetLauncherRun().config;
        Log(StartupLogLevel::Info, L"Update ycommon: YCommon_ARM64 / app / " + config.strYCommonVersion);
        UpdatePackage package =
            m_system.downloadUpdate(EngineJobNow(), config.strYCommonIP, config.nYCommonPort,
                                    L"YCommon_ARM64", L"app", config.strYCommonVersion);
        const auto updater = m_system.makeUpdater(m_param.hCancelEvent, Dialog(), L"YCommon_ARM64");
        updater->UpdateYCommon(package.fileInfo, package.files);
    }

    const UpdateServerConfig config = GetLauncherRun().config;
    Log(StartupLogLevel::Info, L"Update target program: " + config.strProductCode + L" / " +
                                   config.strPackageType + L" / " + config.strProgramVersion);
    Log(StartupLogLevel::Debug, L"Download program start");
    // Download failures throw straight out to Run's handlers, so neither the update nor the
    // version recording below takes place.
    UpdatePackage package =
        m_system.downloadUpdate(EngineJobNow(), config.strProgramIP, config.nProgramPort,
                                config.strProductCode, config.strPackageType, config.strProgramVersion);
    Log(StartupLogLevel::Info, YCommon::CStringOf(fmt::format(L"Download program list - {}", package.files.size())));
    const auto updater = m_system.makeUpdater(m_param.hCancelEvent, Dialog(), config.strProductCode);
    Log(StartupLogLevel::Debug, L"Update program start");
    const int result = updater->UpdateProgram(package.fileInfo, package.files);
    Log(StartupLogLevel::Debug, YCommon::CStringOf(fmt::format(L"Update program end: {}", result)));
    // Set only after UpdateProgram returns; if it throws, m_version keeps its previous value.
    m_version = package.fileInfo.basic.version;
    return result;
}

// A REG_SZ with its terminating NUL; the result is not looked at.
void Job::WriteVersion(const CString& subKey, const wchar_t* name, const std::wstring& version) const
{
    // For version "1.2" the size passed is (3 + 1) × 2 = 8 bytes. A key that cannot be created
    // simply skips the write.
    HKEY created = nullptr;
    if (::RegCreateKeyExW(m_system.machineHive, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, &created, nullptr) != ERROR_SUCCESS)
    {
        return;
    }
    const YCommon::CScopedRegKey key(created);
    ::RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                     static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
}

void Job::LaunchClient() const
{
    // Uses a fresh copy of the config. Whatever launchClient throws goes to the caller;
    // ReportServerFailure catches only the process failure type.
    const UpdateServerConfig config = GetLauncherRun().config;
    m_system.launchClient(config.strLaunchPath);
}

// Who holds the file, for the report; a failure to find out is logged and leaves the list empty.
std::vector<std::wstring> Job::ProcessesHolding(const std::wstring& path) const
{
    // Only std::exception is caught here; anything else goes on to the caller's handler.
    try
    {
        return m_system.processesUsingFile(YCommon::CStringOf(path));
    }
    catch (const std::exception& failure)
    {
        Log(StartupLogLevel::Error, L"Fail to list the processes using the file: " + AnsiToWide(failure.what()));
    }
    return {};
}

void Job::ReportServerFailure(const kovex::KOVEXCommonNetworkException& failure) const
{
    Log(StartupLogLevel::Error, AnsiToWide(failure.what()));
    // On a first install the user only gets an OK box. On later runs a Yes/No box offers to start
    // the client anyway, and the answer is logged.
    if (GetEngineContext().bInitialInstall)
    {
        Box(L"서버와의 연결에 실패하였습니다. 프로그램을 종료합니다.", L"Exception", MB_OK);
    }
    else if (Box(L"업데이트가 정상적으로 진행되지 않았습니다. 프로그램을 구동 하시겠습니까?", L"Update",
                 MB_YESNO) == IDYES)
    {
        Log(StartupLogLevel::Warn, L"User select launch");
        try
        {
            LaunchClient();
        }
        catch (const AutoUpdateUnknownExceptionWithCheckProcess& launchFailure)
        {
            ReportProcessFailure(launchFailure);
        }
    }
    else
    {
        Log(StartupLogLevel::Warn, L"User select no launch");
    }
}

void Job::ReportProcessFailure(const AutoUpdateUnknownExceptionWithCheckProcess& failure) const
{
    // With error code 5 and two holders, the text is "Program update fail: 5", then the hint line,
    // then one line per process. When nothing holds the file, only the first line is shown.
    std::wstring text = fmt::format(L"Program update fail: {}\n", failure.m_errorCode);
    const auto holders = ProcessesHolding(failure.m_path);
    if (!holders.empty())
    {
        text += L"Please check this process(file) to launch\n";
        for (const auto& holder : holders)
        {
            text += holder + L"\n";
        }
    }
    Log(StartupLogLevel::Error, YCommon::CStringOf(text));
    Box(text.c_str(), L"Exception", MB_OK);
}

void Job::ReportOtherFailure(const std::exception& failure) const
{
    Log(StartupLogLevel::Error, L"Unknown exception raised");
    const CString message = AnsiToWide(failure.what());
    Log(StartupLogLevel::Error, message);
    // The user closed the dialog: this box has no owner left and must not end up behind other
    // windows, or the run (and its single-instance event) would wait for it unseen. System-modal
    // gives it the topmost style everywhere (MB_TOPMOST alone is ignored under Wine).
    const bool canceled = dynamic_cast<const AutoUpdateCancelJobException*>(&failure) != nullptr;
    Box(message, L"Exception", canceled ? MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND : MB_OK);
}

void Job::LogHandlerFailure(const char* what) const noexcept
{
    try
    {
        Log(StartupLogLevel::Error, L"Failure while reporting a failure: " + AnsiToWide(what));
    }
    catch (...)
    {
        // Out of memory: the handler goes on to close the dialog all the same.
    }
}

// Being noexcept and catching everything, it lets Run follow each report with its own guarded
// close request whatever the report threw.
template <typename Body> void Job::Guarded(Body body) const noexcept
{
    try
    {
        body();
    }
    catch (const std::exception& failure)
    {
        LogHandlerFailure(failure.what());
    }
    catch (...)
    {
        LogHandlerFailure("not a standard exception");
    }
}

DWORD Job::AfterProgram(int programResult) const
{
    // A first install ends here whatever the result code: no launch and no restart prompt.
    if (GetEngineContext().bInitialInstall)
    {
        Log(StartupLogLevel::Debug, L"Initial setup complete.");
        return 0;
    }
    // Results 0 and 1 launch the client. Result 4 asks about a restart and launches when the user
    // declines. Any other code launches nothing but still returns 0, so Run closes the dialog.
    bool launch = programResult == 0 || programResult == 1;
    if (programResult == 4)
    {
        Log(StartupLogLevel::Debug, L"Restart computer needed");
        if (Box(L"업데이트를 완료하려면 컴퓨터를 재시작해야 합니다. 지금 재시작 하시겠습니까?", L"Update",
                MB_YESNO) == IDYES)
        {
            Log(StartupLogLevel::Info, L"Restart computer now");
            const DWORD exitCode =
                m_system.runAndWait(SystemProgramPath(L"shutdown.exe"), L"-r -f -t 0", kShutdownWaitMs);
            Log(StartupLogLevel::Info,
                YCommon::CStringOf(fmt::format(L"Restart computer: shutdown exit code {}", exitCode)));
            if (exitCode == 0)
            {
                // The restart is under way and ends this process with the others.
                return 0xFFFFFFFF;
            }
            // Refused or failed: nothing else would ever close the dialog.
            Log(StartupLogLevel::Error, L"Restart computer fail");
            return 0;
        }
        Log(StartupLogLevel::Warn, L"Restart computer next time");
        launch = true;
    }
    if (launch)
    {
        LaunchClient();
    }
    return 0;
}

DWORD Job::Run()
{
    try
    {
        // With bIgnoreSelfUpdate set, both the registry copy and the self-update are skipped and
        // the run goes straight to the program update.
        if (!GetLauncherRun().bIgnoreSelfUpdate)
        {
            CopyMakerTreeToMachine();
            Log(StartupLogLevel::Debug, L"Update myself first");
            switch (RunSelfUpdate())
            {
            // Code 2 closes the dialog and returns 1 without touching the program.
            case 2:
                Log(StartupLogLevel::Info, L"Updater system is updated. Close dialog and restart");
                Close();
                return 1;
            case 3:
                Log(StartupLogLevel::Info, L"Updater system is updated. Keep going app update");
                break;
            case 1:
                Log(StartupLogLevel::Info, L"Updater system is aleary updated");
                break;
            default:
                Log(StartupLogLevel::Error, L"Updater system update error");
                break;
            }
        }

        const int programResult = UpdateProgram();
        // Written even when UpdateProgram returned a non-zero code: always to the product key, and
        // to the uninstall entry only as administrator.
        WriteVersion(REG_KEY_PRODUCT, L"version", m_version);
        if (GetEngineContext().bAdmin)
        {
            WriteVersion(kUninstallKey, L"DisplayVersion", m_version);
        }
        const DWORD result = AfterProgram(programResult);
        // This value means a restart is under way: the dialog is left open and the thread returns
        // the value as it is.
        if (result == 0xFFFFFFFF)
        {
            return result;
        }
        Log(StartupLogLevel::Debug, L"Update finished. Close dialog");
        Close();
        return 0;
    }
    // The handlers never throw: the dialog is closed whatever happens while reporting.
    catch (const kovex::KOVEXCommonNetworkException& failure)
    {
        Guarded([&] { ReportServerFailure(failure); });
        Guarded([&] { Close(); });
    }
    catch (const AutoUpdateNoPermissionException& failure)
    {
        // No close is posted on this path. The dialog window and the single-instance event are
        // reached by the elevated restart through RunHost, which refers to m_param and so lives
        // only inside this call.
        Guarded([&] {
            RunHost host(m_param);
            m_system.elevatedRestart(failure, host);
        });
    }
    catch (const AutoUpdateUnknownExceptionWithCheckProcess& failure)
    {
        Guarded([&] { ReportProcessFailure(failure); });
        Guarded([&] { Close(); });
    }
    catch (const std::exception& failure)
    {
        Guarded([&] { ReportOtherFailure(failure); });
        Guarded([&] { Close(); });
    }
    // Every catch path ends here and returns 0.
    return 0;
}
} // namespace

// Wires the platform calls: the log is taken from the startup system, and the logged-on user's
// hive is opened for reading only.
UpdateSystem RealUpdateSystem()
{
    UpdateSystem system;
    system.downloadUpdate = DownloadUpdate;
    system.makeUpdater = [](HANDLE cancelEvent, HWND dialog,
                            const CString& name) -> std::unique_ptr<IUpdater> {
        return std::make_unique<BuiltinUpdater>(cancelEvent, dialog, name);
    };
    system.messageBox = [](HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
        return ShowUserMessageBox(owner, text, caption, type);
    };
    system.postClose = [](HWND dialog) { ::PostMessageW(dialog, WM_CLOSE, 0, 0); };
    system.runAndWait = RunAndWait;
    system.launchClient = [](const CString& launchPath) { return LaunchTargetProgram(launchPath); };
    system.processesUsingFile = YCommon::FindProcessesUsingFile;
    system.elevatedRestart = [](const std::exception& failure, IElevatedRestartHost& host) {
        RunElevatedRestart(failure, host);
    };
    system.log = RealStartupSystem().log;
    system.openUserHive = [] { return YCommon::OpenLoggedOnUserHive(KEY_READ); };
    return system;
}

DWORD RunUpdateJob(const UpdateThreadParam& param, const UpdateSystem& system)
{
    return Job(param, system).Run();
}

DWORD WINAPI UpdateProcessThread(LPVOID parameter)
{
    // Built before the parameter is checked so that the thread start can be logged. A null
    // parameter gets an ownerless error box, as there is no dialog to own it.
    const UpdateSystem system = RealUpdateSystem();
    system.log(StartupLogLevel::Debug, L"Update process thread start");
    const auto* param = static_cast<const UpdateThreadParam*>(parameter);
    if (param == nullptr)
    {
        ::MessageBoxW(nullptr, L"No job data.", L"Error", MB_OK);
        return 0;
    }
    // When the dialog is not ready, the thread returns without a close request; either the dialog
    // has already ended or StartWhenDialogIsReady has closed it.
    if (!StartWhenDialogIsReady(*param))
    {
        return 0;
    }
    return RunUpdateJob(*param, system);
}
