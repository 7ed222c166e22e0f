#include "AutoUpdaterApp.h"

#include "AutoUpdateCommandLine.h"
#include "AutoUpdaterDlg.h"
#include "CommandLineText.h"
#include "CrashCapture.h"
#include "CrashReporterHandoff.h"
#include "ElevatedRestart.h"
#include "EngineContext.h"
#include "LauncherRun.h"
#include "LauncherStartup.h"
#include "NetworkGate.h"
#include "OwnLauncher.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "ProgressMessage.h"
#include "StartupRecovery.h"
#include "UninstallWorker.h"
#include "UpdateThreadParam.h"
#include "UpdateWorker.h"
#include "UserSession.h"
#include "UserTexts.h"

#include <afxcontrolbars.h>
#include <afxsock.h>
#include <commctrl.h>

#include <future>
#include <memory>
#include <system_error>

namespace
{
// The filter that was in force before ours, put back at exit.
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
bool g_filterSaved = false;

bool PostDialogProgress(HWND window, int percent, const wchar_t* text)
{
    return PostProgressMessage(window, percent, text);
}

struct HandleClose
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;
} // namespace

BEGIN_MESSAGE_MAP(CAutoUpdaterApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CAutoUpdaterApp::CAutoUpdaterApp() : CWinApp(nullptr)
{
    GetLauncherRun().config = LoadUpdateServerConfig();
    if (!g_filterSaved)
    {
        g_previousFilter = ::SetUnhandledExceptionFilter(WriteCrashDumps);
        g_filterSaved = true;
    }
    m_dwRestartManagerSupportFlags = 1;
}

CAutoUpdaterApp::~CAutoUpdaterApp()
{
    HANDLE& instanceEvent = GetEngineContext().hInstanceEvent;
    if (instanceEvent != nullptr)
    {
        ::CloseHandle(instanceEvent);
        instanceEvent = nullptr;
    }
    if (g_filterSaved)
    {
        ::SetUnhandledExceptionFilter(g_previousFilter);
        g_previousFilter = nullptr;
        g_filterSaved = false;
    }
}

BOOL CAutoUpdaterApp::InitInstance()
{
    auto& logger = GetLogger();
    logger.Debug("Auto updater start ========================");
    g_strDumpFolder = GetDumpFolder();
    DumpDataCallback = YCommon::BuildDumpData;

    const StartupSystem system = RealStartupSystem();
    EngineContext& context = GetEngineContext();
    if (!TakeSingleInstance(system, context.hInstanceEvent))
    {
        return FALSE;
    }
    // An install that a killed run left half-done is finished or undone before anything else.
    switch (RecoverAtStartup())
    {
    case StartupRecovery::GoOn:
        break;
    case StartupRecovery::AnotherLauncherInstalls:
        ReportAlreadyRunning(system);
        return FALSE;
    case StartupRecovery::LauncherChanged:
        // The job runs in the launcher that is installed now, with this run's options.
        logger.Info("Updater is changed by the recovery. Restart");
        RestartInstalledLauncher(YCommon::AfterProgramPath(::GetCommandLineW()));
        return FALSE;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    if (!AfxSocketInit())
    {
        AfxMessageBox(L"Windows sockets initialization failed.", MB_OK);
        return FALSE;
    }
    const auto shellManager = std::make_unique<CShellManager>();
    CMFCVisualManager::SetDefaultManager<CMFCVisualManagerWindows>();
    SetRegistryKey(L"Local AppWizard-Generated Applications");

    // The user's language, read acting as the user from the user's own hive, is wanted from the
    // close prompt on; it is read while the gate waits on the network. Kept for the run, it is
    // read on the first call wherever that comes.
    std::future<LANGID> languageRead;
    try
    {
        languageRead = std::async(std::launch::async, GetLanguageId);
    }
    catch (const std::system_error&)
    {
    }
    if (!PassNetworkGate(LoadConnectivityProbeUrl()))
    {
        return FALSE;
    }

    context.bAdmin = YCommon::IsUserAdmin();
    logger.Info(CString(L"Auto updater start with admin - ") + (context.bAdmin ? L"1" : L"0"));

    AutoUpdateCommandLine options;
    ParseCommandLine(options);
    if (options.m_bUpdate &&
        !CloseRunningClient(system, GetLocalizedText(GetLanguageId(), kCloseClientPromptText)))
    {
        return FALSE;
    }

    // What the workers and the engine read from here on; nothing writes it afterwards but the
    // release of the single-instance event.
    LauncherRun& run = GetLauncherRun();
    run.bIgnoreSelfUpdate = options.m_bIgnoreSelfUpdate;
    run.bUninstall = options.m_bUninstall;
    run.bUpdate = options.m_bUpdate;
    run.bElevatedRestart = HasElevatedRestartFlag(::GetCommandLineW());
    context.bInitialInstall = options.m_bInitialInstall;
    context.strProgramIP = run.config.strProgramIP;
    context.nProgramPort = run.config.nProgramPort;
    context.postProgress = PostDialogProgress;

    CAutoUpdaterDlg dialog(DialogJobFor(run.bUninstall, context.bInitialInstall),
                           LocalizedTextSource(GetLanguageId()));
    m_pMainWnd = &dialog;

    const OwnedHandle cancelEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (cancelEvent == nullptr)
    {
        logger.Error("Create cancel event fail");
        m_pMainWnd = nullptr;
        return FALSE;
    }

    UpdateThreadParam param{cancelEvent.get(), &dialog};
    const OwnedHandle worker(
        ::CreateThread(nullptr, 0, run.bUninstall ? UninstallProcessThread : UpdateProcessThread,
                       &param, 0, nullptr));
    if (worker == nullptr)
    {
        logger.Error("Create worker thread fail");
        m_pMainWnd = nullptr;
        return FALSE;
    }

    const INT_PTR result = dialog.DoModal();
    if (result == IDCANCEL)
    {
        logger.Info("Dialog is canceled");
    }
    else if (result == -1)
    {
        logger.Error("Dialog is shutdowned with unknown reason");
    }

    // The worker may still be waiting for the window or between files: it stops at the event.
    ::SetEvent(cancelEvent.get());
    ::WaitForSingleObject(worker.get(), INFINITE);

    ControlBarCleanUp();
    logger.Debug("Terminate auto updater");
    m_pMainWnd = nullptr;
    return FALSE;
}
