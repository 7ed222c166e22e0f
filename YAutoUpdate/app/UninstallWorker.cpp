/*
 * Runs the uninstall job on a worker thread. It first runs the product's own step, then scans the
 * machine-hive value names for any product still registered as a user. Only when that list was
 * read to its end without a match does it remove the shared service, the registry tree and the
 * thumbnail provider. Every side effect goes through an UninstallSystem of callables, so
 * RunUninstallJob can run against substitutes while RealUninstallSystem wires the platform calls.
 * Once the job has started, the dialog gets a close request even when something throws.
 */
#include "UninstallWorker.h"

#include "KnownFolders.h"
#include "PathHelpers.h"
#include "ProductRegistry.h"
#include "ProductUninstaller.h"
#include "RunAndWait.h"
#include "SystemPrograms.h"
#include "ProgressMessage.h"
#include "ScopedHandle.h"

#include <fmt/xchar.h>

namespace
{
// Standard rights with query and change configuration, query status, enumerate dependents,
// start and stop: enough to stop and delete the service.
constexpr DWORD kServiceAccess = 0xF003F;

// Appends the code in decimal straight after the text: ("Open service fail (uninstall)", 5) gives
// "Open service fail (uninstall)5".
CString WithCode(const wchar_t* text, DWORD code)
{
    return CString(fmt::format(L"{}{}", text, code).c_str());
}

void RemoveService(const UninstallSystem& system)
{
    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.Get() == nullptr)
    {
        system.log(StartupLogLevel::Error, WithCode(L"Open sc manager fail (uninstall)", ::GetLastError()));
        return;
    }
    const YCommon::CScopedServiceHandle service(
        ::OpenServiceW(manager.Get(), system.serviceName, kServiceAccess));
    if (service.Get() == nullptr)
    {
        system.log(StartupLogLevel::Error, WithCode(L"Open service fail (uninstall)", ::GetLastError()));
        return;
    }
    SERVICE_STATUS status{};
    // A service that is already stopped answers ERROR_SERVICE_NOT_ACTIVE, which counts as stopped,
    // so deletion goes ahead. Any other refusal is logged and leaves the service in place.
    if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
    {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE)
        {
            system.log(StartupLogLevel::Error, WithCode(L"Stop service fail (uninstall)", error));
            return;
        }
    }
    if (!::DeleteService(service.Get()))
    {
        system.log(StartupLogLevel::Error, WithCode(L"Delete service fail (uninstall)", ::GetLastError()));
    }
}

// Runs only after the use check found no user. The registry tree is deleted without checking the
// result. The provider is unregistered silently with a 3000 ms wait, and then progress is set to
// 100.
void RemoveYCommon(const UpdateThreadParam& param, const UninstallSystem& system)
{
    system.log(StartupLogLevel::Debug, L"Uninstall YCommon start");
    RemoveService(system);
    ::RegDeleteTreeW(system.machineHive, REG_KEY_ROOT);

    system.log(StartupLogLevel::Debug, L"Unregister COM dll");
    const CString provider =
        YCommon::JoinPath(YCommon::JoinPath(YCommon::GetProgramFilesPath(), L"TOLKA Rarar\\YCommon", L"\\"),
                          L"YThumbnailProvider_ARM64_MT.dll", L"\\");
    system.runAndWait(SystemProgramPath(L"regsvr32.exe"), L"/u /s \"" + provider + L"\"", 3000);

    system.log(StartupLogLevel::Debug, L"Uninstall YCommon end");
    system.postProgress(DialogWindowOf(param), 100);
}

// Whether a product still uses YCommon; false also when the list cannot be read whole, which
// is logged and keeps YCommon as well (the caller removes only on a complete list).
enum class UseCheck
{
    InUse,
    Unused,
    Unknown,
};

// Walks the value names under REG_KEY_YCOMMON by index; a name starting with "Use_" marks a
// product still using it. A key that cannot be opened behaves like a failed read
// (ERROR_FILE_NOT_FOUND) and so gives Unknown rather than Unused.
UseCheck CheckYCommonUse(const UninstallSystem& system)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(system.machineHive, REG_KEY_YCOMMON, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS)
    {
        opened = nullptr;
    }
    const YCommon::CScopedRegKey key(opened);
    LSTATUS result = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[128] = {};
        // A name longer than 127 characters makes RegEnumValueW return ERROR_MORE_DATA, which ends
        // the scan with Unknown.
        DWORD nameLength = 128;
        result = opened != nullptr
                     ? ::RegEnumValueW(opened, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr)
                     : ERROR_FILE_NOT_FOUND;
        if (result != ERROR_SUCCESS)
        {
            break;
        }
        if (wcsncmp(name, L"Use_", 4) == 0)
        {
            system.log(StartupLogLevel::Debug, L"Uninstall YCommon skip");
            return UseCheck::InUse;
        }
    }
    // Only running off the end of the list proves that nothing uses the component; an existing but
    // empty key also ends here, at index 0.
    if (result == ERROR_NO_MORE_ITEMS)
    {
        return UseCheck::Unused;
    }
    system.log(StartupLogLevel::Error, WithCode(L"Uninstall YCommon fail (RegEnumValue) - ", result));
    return UseCheck::Unknown;
}
} // namespace

UninstallSystem RealUninstallSystem()
{
    UninstallSystem system;
    system.uninstallProduct = [](const EngineJob& job) {
        KOVEXUninstaller uninstaller(&job);
        uninstaller.UninstallProduct();
    };
    system.runAndWait = RunAndWait;
    system.log = RealStartupSystem().log;
    system.postProgress = [](HWND dialog, int percent) { PostProgressMessage(dialog, percent); };
    system.postClose = [](HWND dialog) { ::PostMessageW(dialog, WM_CLOSE, 0, 0); };
    return system;
}

DWORD RunUninstallJob(const UpdateThreadParam& param, const UninstallSystem& system)
{
    system.log(StartupLogLevel::Info, L"Uninstall process thread start");
    const EngineJob job{param.hCancelEvent, DialogWindowOf(param)};
    system.uninstallProduct(job);

    system.log(StartupLogLevel::Debug, L"Uninstall YCommon check");
    // Unknown is handled like InUse: nothing shared is removed unless the check read the whole
    // list.
    if (CheckYCommonUse(system) == UseCheck::Unused)
    {
        RemoveYCommon(param, system);
    }
    system.postClose(DialogWindowOf(param));
    return 0;
}

DWORD WINAPI UninstallProcessThread(LPVOID parameter)
{
    const auto* param = static_cast<const UpdateThreadParam*>(parameter);
    // Returns without posting a close: in this case either the dialog has already ended or
    // StartWhenDialogIsReady has closed it.
    if (param == nullptr || !StartWhenDialogIsReady(*param))
    {
        return 0;
    }
    try
    {
        return RunUninstallJob(*param, RealUninstallSystem());
    }
    catch (...)
    {
        // The product step promises not to throw; should anything still escape, the dialog
        // must close or the run never ends.
        ::PostMessageW(DialogWindowOf(*param), WM_CLOSE, 0, 0);
        return 0;
    }
}
