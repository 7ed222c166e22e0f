/*
 * Start-up checks, run through the StartupSystem table. TakeSingleInstance claims the named event
 * that marks a running launcher, and reports when another launcher holds it. CloseRunningClient
 * finds the client by its own named event and, with the user's consent, ends it by image name
 * before an update. RealStartupSystem binds the table to CreateEventW, the message box, RunAndWait
 * and the process logger.
 */
#include "LauncherStartup.h"

#include "ProcessLogger.h"
#include "RunAndWait.h"
#include "SystemPrograms.h"
#include "UserMessageBox.h"

#include <fmt/xchar.h>

namespace
{
constexpr wchar_t kInstanceEventName[] = L"KOVEX Launcher";
constexpr wchar_t kClientEventName[] = L"KOVEX3.X_MAIN";
} // namespace

StartupSystem RealStartupSystem()
{
    StartupSystem system;
    system.createNamedEvent = [](const wchar_t* name, DWORD& lastError) {
        const HANDLE event = ::CreateEventW(nullptr, FALSE, TRUE, name);
        // Read at once: CreateEventW sets ERROR_ALREADY_EXISTS even when it returns a handle, and
        // any later call could overwrite the value.
        lastError = ::GetLastError();
        return event;
    };
    system.closeHandle = [](HANDLE handle) { ::CloseHandle(handle); };
    system.messageBox = [](const wchar_t* text, const wchar_t* caption, UINT type) {
        return ShowUserMessageBox(nullptr, text, caption, type);
    };
    system.runAndWait = RunAndWait;
    system.log = [](StartupLogLevel level, const CString& text) {
        auto& logger = GetLogger();
        switch (level)
        {
        case StartupLogLevel::Debug:
            logger.Debug(text);
            break;
        case StartupLogLevel::Info:
            logger.Info(text);
            break;
        case StartupLogLevel::Warn:
            logger.Warn(text);
            break;
        case StartupLogLevel::Error:
            logger.Error(text);
            break;
        }
    };
    return system;
}

bool TakeSingleInstance(const StartupSystem& system, HANDLE& instanceEvent)
{
    DWORD lastError = 0;
    instanceEvent = system.createNamedEvent(kInstanceEventName, lastError);
    if (lastError == ERROR_ALREADY_EXISTS || lastError == ERROR_ACCESS_DENIED)
    {
        // With ERROR_ALREADY_EXISTS the handle is valid and is closed here; with
        // ERROR_ACCESS_DENIED it is null.
        if (instanceEvent != nullptr)
        {
            system.closeHandle(instanceEvent);
            instanceEvent = nullptr;
        }
        ReportAlreadyRunning(system);
        return false;
    }
    // Any other error is only logged; the run goes on, possibly without a handle.
    if (lastError != 0)
    {
        system.log(StartupLogLevel::Warn,
                   CString(fmt::format(L"Auto updater create event fail: {}", lastError).c_str()));
    }
    return true;
}

void ReportAlreadyRunning(const StartupSystem& system)
{
    system.log(StartupLogLevel::Warn, L"Auto updater is already running");
    system.messageBox(L"KOVEX Launcher is already running.", nullptr, MB_OK);
}

bool IsClientRunning(const StartupSystem& system)
{
    DWORD lastError = 0;
    const HANDLE event = system.createNamedEvent(kClientEventName, lastError);
    // The handle is closed at once because only the create error matters; a probe that created the
    // event itself does not keep it.
    if (event != nullptr)
    {
        system.closeHandle(event);
    }
    // Access denied, or any other error, counts as not running.
    return lastError == ERROR_ALREADY_EXISTS;
}

bool CloseRunningClient(const StartupSystem& system, const CString& prompt)
{
    if (!IsClientRunning(system))
    {
        return true;
    }
    if (system.messageBox(prompt, L"TOLKA KOVEX", MB_YESNO) != IDYES)
    {
        return false;
    }
    // Waits without limit for taskkill to end; its result does not change the answer.
    system.runAndWait(SystemProgramPath(L"taskkill.exe"), L"/f /im KOVEXExplorer_ARM64_MT.exe", INFINITE);
    return true;
}
