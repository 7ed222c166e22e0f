#pragma once
// The worker of an update run: the maker's registry tree moved to the machine hive when needed,
// the launcher's own update, YCommon's, the program's, the installed version recorded, then a
// computer restart asked for or the client started, and the dialog closed. Every failure that
// stops the job is an exception that one of the handlers at its top reports before it closes
// the dialog.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "BuiltinUpdater.h"
#include "ElevatedRestart.h"
#include "EngineContext.h"
#include "LauncherStartup.h"
#include "ScopedHandle.h"
#include "UpdatePackage.h"
#include "UpdateThreadParam.h"

// How long the worker waits for "shutdown" to take the restart request.
constexpr DWORD kShutdownWaitMs = 30000;

struct UpdateSystem
{
    std::function<UpdatePackage(const EngineJob& job, const CString& host, std::uint16_t port,
                                const CString& product, const CString& packageType, const CString& channel)>
        downloadUpdate;
    std::function<std::unique_ptr<IUpdater>(HANDLE cancelEvent, HWND dialog, const CString& name)>
        makeUpdater;
    std::function<int(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)> messageBox;
    std::function<void(HWND dialog)> postClose;
    std::function<DWORD(const CString& program, const CString& parameters, DWORD waitMs)> runAndWait;
    // Starts the client; throws AutoUpdateUnknownExceptionWithCheckProcess when it cannot.
    std::function<int(const CString& launchPath)> launchClient;
    std::function<std::vector<std::wstring>(const CString& path)> processesUsingFile;
    // The no-permission handler's hand-off.
    std::function<void(const std::exception& failure, IElevatedRestartHost& host)> elevatedRestart;
    std::function<void(StartupLogLevel level, const CString& text)> log;
    // The logged-on user's hive, empty when it cannot be opened; the maker's tree is copied
    // from there to `machineHive`.
    std::function<YCommon::CScopedRegKey()> openUserHive;
    HKEY machineHive = HKEY_LOCAL_MACHINE;
};

UpdateSystem RealUpdateSystem();

// The job after the dialog's window exists. Returns 1 after the launcher restarted itself,
// 0xFFFFFFFF after a computer restart was started, otherwise 0.
DWORD RunUpdateJob(const UpdateThreadParam& param, const UpdateSystem& system);

// Thread routine: the address of an UpdateThreadParam. Shows "No job data." for a null one;
// waits for the dialog's window (or the cancel event, then does nothing) before the job.
DWORD WINAPI UpdateProcessThread(LPVOID parameter);
