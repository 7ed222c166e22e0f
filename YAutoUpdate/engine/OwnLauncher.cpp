/*
 * Recognises the running module's own path among install destinations. It also queues a boot-time
 * rename that brings the launcher's file back if a swap is cut short, and starts the module's
 * executable again as a new process. Before launching, the restart closes the single-instance
 * event held in the engine context, so the new process can create it.
 */
#include "OwnLauncher.h"

#include "EngineContext.h"
#include "InstallSystemApi.h"
#include "ModulePaths.h"
#include "PathHelpers.h"
#include "ProcessLogger.h"
#include "SystemApi.h"
#include "TextConversion.h"

#include <fmt/xchar.h>

#include <string>
#include <vector>

bool IsOwnLauncherFile(const CString& destination)
{
    // Both paths are made full before the ordinal, case-ignoring comparison. An empty full path on
    // either side gives false.
    const std::wstring own = YCommon::GetFullPath(YCommon::GetModuleFilePath());
    const std::wstring path = YCommon::GetFullPath(destination);
    return !own.empty() && !path.empty() &&
           ::CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), path.c_str(),
                                  static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

void QueueOwnLauncherRenameAtRestart(const CString& destination, bool userWritable, const CString& replacement)
{
    // Nothing is queued under a user-writable root or for any file other than the launcher itself.
    if (userWritable || !IsOwnLauncherFile(destination))
        return;
    LocalFileLog& log = GetLogger();
    // Without MOVEFILE_REPLACE_EXISTING: the system renames only where no file has the name.
    if (CurrentInstallSystemApi().MoveFileExW(replacement.GetString(), destination.GetString(),
                                              MOVEFILE_DELAY_UNTIL_REBOOT))
        log.Info(L"Launcher file queued to come back at the next start: " + replacement);
    else
        log.Warn(YCommon::CStringOf(fmt::format(L"Queue the launcher for the next start fail ({}): {}",
                                                ::GetLastError(), replacement.GetString())));
}

void RestartInstalledLauncher(const CString& arguments)
{
    const YCommon::SystemApi& api = YCommon::CurrentSystemApi();
    // The handle is taken by reference so that the context's copy is cleared as well as closed,
    // and a second call closes nothing.
    HANDLE& instanceEvent = GetEngineContext().hInstanceEvent;
    if (instanceEvent != nullptr)
    {
        api.CloseHandle(instanceEvent);
        instanceEvent = nullptr;
    }
    const CString path = YCommon::GetModuleFilePath();
    CString commandLine = L"\"" + path + L"\"";
    if (!arguments.IsEmpty())
        commandLine += L" " + arguments;
    // CreateProcessW may write into its command line, so it gets a writable copy that includes the
    // terminating null. For example, path C:\a.exe with arguments -x gives "C:\a.exe" -x, with the
    // path in quotes.
    std::vector<wchar_t> writable(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startup{};
    PROCESS_INFORMATION started{};
    if (api.CreateProcessW(path.GetString(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started))
    {
        // Both handles of the new process are closed at once; the new run is not waited for.
        api.CloseHandle(started.hThread);
        api.CloseHandle(started.hProcess);
    }
}
