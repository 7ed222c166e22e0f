#pragma once
// The worker of an uninstall run: the product's own uninstall step, then YCommon's service,
// the maker's registry tree and YCommon's thumbnail provider when no product uses YCommon any
// more. Never throws and shows nothing: failures are logged. Always closes the dialog at the end.
#include <windows.h>

#include <atlstr.h>

#include <functional>

#include "EngineContext.h"
#include "LauncherStartup.h"
#include "UpdateThreadParam.h"
#include "YCommonService.h"

struct UninstallSystem
{
    // The product's own step (utility, shell extensions, file types, its use registration).
    std::function<void(const EngineJob& job)> uninstallProduct;
    std::function<DWORD(const CString& program, const CString& parameters, DWORD waitMs)> runAndWait;
    std::function<void(StartupLogLevel level, const CString& text)> log;
    std::function<void(HWND dialog, int percent)> postProgress;
    std::function<void(HWND dialog)> postClose;
    // Where REG_KEY_YCOMMON and REG_KEY_ROOT are looked for.
    HKEY machineHive = HKEY_LOCAL_MACHINE;
    CString serviceName = kYCommonServiceName;
};

UninstallSystem RealUninstallSystem();

// The job after the dialog's window exists; returns 0.
DWORD RunUninstallJob(const UpdateThreadParam& param, const UninstallSystem& system);

// Thread routine: the address of an UpdateThreadParam. Waits for the dialog's window (or the
// cancel event, then does nothing; see StartWhenDialogIsReady), runs the job and returns 0.
DWORD WINAPI UninstallProcessThread(LPVOID parameter);
