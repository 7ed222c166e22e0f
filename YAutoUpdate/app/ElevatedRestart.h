#pragma once
// What the update worker does when a step needs administrator rights: a launcher that has
// them (or that was itself started to get them) only reports; one without them closes its
// dialog, gives up the single-instance event and asks for an elevated copy of itself, first
// from the YCommon service over its pipe, else through the elevation prompt.
#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <functional>
#include <string>

#include "NamedPipeClient.h"
#include "YCommonService.h"

// What the hand-off needs of the running application.
class IElevatedRestartHost
{
public:
    virtual ~IElevatedRestartHost() = default;
    // The process token is a member of the local Administrators group.
    virtual bool IsAdministrator() const = 0;
    // This run was itself started by a hand-off (its command line holds ELEVATED_RESTART_FLAG).
    virtual bool IsElevatedRestartRun() const = 0;
    // The run's own options, carried over to the new launcher.
    virtual bool IsInitialInstall() const = 0;
    virtual bool IgnoresSelfUpdate() const = 0;
    // The progress dialog's window: owner of the message box, target of WM_CLOSE.
    virtual HWND DialogWindow() const = 0;
    // Closes the single-instance event so that the new launcher can take it.
    virtual void ReleaseSingleInstanceEvent() = 0;
};

// The flag that marks a launcher started by a hand-off; the command-line parser ignores it.
constexpr wchar_t ELEVATED_RESTART_FLAG[] = L"elevated_restart";

// True when `commandLine` (a whole process command line) holds "-elevated_restart" or
// "/elevated_restart", in any case, after the program's own path.
bool HasElevatedRestartFlag(const wchar_t* commandLine);

// The arguments of the new launcher: "-update", then the run's options, then the marker.
std::wstring ElevatedRestartParameters(bool initialInstall, bool ignoreSelfUpdate);

enum class RestartLogLevel
{
    Info,
    Error,
};

// The calls that reach the system, the service or the log.
struct ElevatedRestartSystem
{
    // The launcher's own full path.
    std::function<std::wstring()> ownPath;
    std::function<int(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type)> messageBox;
    // Posts WM_CLOSE to the dialog.
    std::function<void(HWND dialog)> closeDialog;
    std::function<BOOL(SHELLEXECUTEINFOW* info)> shellExecuteEx;
    std::function<void(RestartLogLevel level, const std::string& text)> log;
    // The service's pipe (under "\\.\pipe\"), and the test of who serves it (the real one
    // compares the server with the running service `serviceName` as it is when the table is made).
    std::wstring pipeName = kYCommonServicePipe;
    std::wstring serviceName = kYCommonServiceName;
    std::function<DWORD(HANDLE pipe)> serverCheck;
    // How long one frame may take to be taken by the service, and how long a busy pipe is
    // waited for in all.
    DWORD sendLimitMs = NamedPipeClient::DEFAULT_SEND_LIMIT_MS;
    DWORD busyLimitMs = NamedPipeClient::BUSY_LIMIT_MS;
};

ElevatedRestartSystem RealElevatedRestartSystem();

// The body of the update worker's no-permission handler; `failure` is the caught exception.
// Never throws.
void RunElevatedRestart(const std::exception& failure, IElevatedRestartHost& host,
                        const ElevatedRestartSystem& system = RealElevatedRestartSystem()) noexcept;

// Sends the restart request for `launcherPath` with `parameters` to the service. Returns 0 when
// the request was written, else the Win32 error of the connection or the send.
DWORD RequestRestartFromService(const std::wstring& launcherPath, const std::wstring& parameters,
                                const ElevatedRestartSystem& system);
