/*
 * Carries out the no-permission hand-off. RunElevatedRestart asks the host whether to only report
 * or to restart. A restart closes the dialog, frees the single-instance event and builds the new
 * launcher's arguments. It then asks the service over NamedPipeClient first, and falls back to the
 * runas verb of ShellExecuteEx. Every call that reaches the system, the service or the log goes
 * through the ElevatedRestartSystem table, which RealElevatedRestartSystem fills with the real
 * calls.
 */
#include "ElevatedRestart.h"

#include "ModulePaths.h"
#include "NamedPipeClient.h"
#include "ProcessLogger.h"
#include "ServicePipeServerCheck.h"
#include "ServiceRestartRequest.h"
#include "UserMessageBox.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <system_error>

namespace
{

// Sent as this client's name when it connects to the service.
const wchar_t CLIENT_NAME[] = L"AutoUpdater";

std::wstring FromThreadAnsi(const char* text)
{
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0)
        return std::wstring();
    // Two calls: the first returns the wide length, the second fills a string of exactly that
    // size; the length is explicit, so no terminator is counted. Empty text or a failed conversion
    // gives an empty string.
    const int needed = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, wide.data(), needed);
    return wide;
}

std::wstring Lower(std::wstring text)
{
    // Lowers each character, so "/Elevated_Restart" still matches the lower-case flag.
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct ArgvFree
{
    // CommandLineToArgvW returns one block, which is released with LocalFree.
    void operator()(LPWSTR* argv) const { ::LocalFree(argv); }
};

// Shows the failure to the user while the dialog still exists to own the box, then closes it.
void ReportOnly(const std::exception& failure, IElevatedRestartHost& host,
                const ElevatedRestartSystem& system)
{
    const HWND dialog = host.DialogWindow();
    system.log(RestartLogLevel::Error, failure.what());
    system.messageBox(dialog, FromThreadAnsi(failure.what()), L"Exception", MB_OK);
    system.closeDialog(dialog);
}

} // namespace

bool HasElevatedRestartFlag(const wchar_t* commandLine)
{
    if (commandLine == nullptr || *commandLine == L'\0')
        return false;
    int count = 0;
    const std::unique_ptr<LPWSTR, ArgvFree> argv(::CommandLineToArgvW(commandLine, &count));
    if (!argv)
        return false;
    // Index 0 is the program's own path and is never taken as a flag.
    for (int i = 1; i < count; ++i)
    {
        const wchar_t* argument = argv.get()[i];
        // argument + 1 drops the leading '-' or '/' before the comparison.
        if ((argument[0] == L'-' || argument[0] == L'/') && Lower(argument + 1) == ELEVATED_RESTART_FLAG)
            return true;
    }
    return false;
}

std::wstring ElevatedRestartParameters(bool initialInstall, bool ignoreSelfUpdate)
{
    // Example: a first install that does not skip self-update gives "-update -initial_install
    // -elevated_restart".
    std::wstring parameters = L"-update";
    if (initialInstall)
        parameters += L" -initial_install";
    if (ignoreSelfUpdate)
        parameters += L" -ignore_self_update";
    parameters += L" -";
    parameters += ELEVATED_RESTART_FLAG;
    return parameters;
}

ElevatedRestartSystem RealElevatedRestartSystem()
{
    ElevatedRestartSystem system;
    system.ownPath = [] {
        const CString path = YCommon::GetModuleFilePath();
        return std::wstring(path.GetString(), static_cast<size_t>(path.GetLength()));
    };
    system.messageBox = [](HWND owner, const std::wstring& text, const wchar_t* caption, UINT type) {
        return ShowUserMessageBox(owner, text.c_str(), caption, type);
    };
    system.closeDialog = [](HWND dialog) { ::PostMessageW(dialog, WM_CLOSE, 0, 0); };
    system.shellExecuteEx = [](SHELLEXECUTEINFOW* info) { return ::ShellExecuteExW(info); };
    system.log = [](RestartLogLevel level, const std::string& text) {
        if (level == RestartLogLevel::Error)
            GetLogger().Error(text);
        else
            GetLogger().Info(text);
    };
    // serviceName is copied now, so a later change to the table's field does not reach the check.
    system.serverCheck = [serviceName = system.serviceName](HANDLE pipe) {
        return CheckPipeServerIsService(pipe, serviceName);
    };
    return system;
}

DWORD RequestRestartFromService(const std::wstring& launcherPath, const std::wstring& parameters,
                                const ElevatedRestartSystem& system)
{
    NamedPipeClient client(system.sendLimitMs, system.busyLimitMs);
    // With no handler and no codec, the service's replies are dropped and the request goes out
    // unencoded.
    const DWORD connected = client.Connect(system.pipeName, CLIENT_NAME, nullptr, nullptr, system.serverCheck);
    if (connected != 0)
        return connected;
    system.log(RestartLogLevel::Info, "Updater need admin. Restart with Service");
    ServiceRestartRequest request;
    request.launchFilePath = WideToUtf8Replacing(launcherPath);
    request.parameter = WideToUtf8Replacing(parameters);
    request.runAsAdmin = true;
    const std::string text = SerializeServiceRestartRequest(request);
    // size + 1 sends the terminating NUL as well: a 40-byte request goes out as 41 bytes.
    const DWORD sent =
        client.Send(text.c_str(), static_cast<std::uint32_t>(text.size() + 1), PIPE_KIND_REQUEST);
    client.Close();
    return sent;
}

void RunElevatedRestart(const std::exception& failure, IElevatedRestartHost& host,
                        const ElevatedRestartSystem& system) noexcept
{
    try
    {
        if (host.IsAdministrator())
        {
            ReportOnly(failure, host, system);
            return;
        }
        if (host.IsElevatedRestartRun())
        {
            // This launcher is already the answer to a hand-off and still lacks the rights:
            // asking again would start the next launcher without them, and so on forever.
            system.log(RestartLogLevel::Error, "Restarted for admin rights but still without them");
            ReportOnly(failure, host, system);
            return;
        }

        // The dialog is closed and the event released before anything is launched, so the new
        // launcher's single-instance check does not find this run's event.
        system.closeDialog(host.DialogWindow());
        host.ReleaseSingleInstanceEvent();
        const std::wstring ownPath = system.ownPath();
        const std::wstring parameters =
            ElevatedRestartParameters(host.IsInitialInstall(), host.IgnoresSelfUpdate());

        DWORD error = 0;
        try
        {
            // Connect or Send may throw std::system_error; its code is then handled like a
            // returned error.
            error = RequestRestartFromService(ownPath, parameters, system);
        }
        catch (const std::system_error& e)
        {
            error = static_cast<DWORD>(e.code().value());
        }
        // 0 means the service took the request, and the run ends here.
        if (error == 0)
            return;
        system.log(RestartLogLevel::Info, "Update with service fail. Restart with UAC");
        system.log(RestartLogLevel::Info, "Update with service fail error code: " + std::to_string(error));

        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = 0;
        // No owner window: the dialog has already been asked to close.
        info.hwnd = nullptr;
        info.lpVerb = L"runas";
        // The same path and parameters that were offered to the service.
        info.lpFile = ownPath.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!system.shellExecuteEx(&info))
            system.log(RestartLogLevel::Error, "Restart with UAC fail - " + std::to_string(::GetLastError()));
    }
    catch (...)
    {
        // Out of memory: the worker ends; the dialog has been asked to close or reports.
    }
}
