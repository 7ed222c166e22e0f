/*
 * Makes sure the WebView2 runtime is present before the launcher goes on. A stored failure code
 * under YCommon's key skips everything. A version value under the machine's or the logged-on
 * user's client key counts as installed. Otherwise the bundled installer runs silently, only for
 * an administrator, and its outcome decides whether a failure is recorded. The installer wait
 * lives in an atomic so that tests can shorten it.
 */
#include "WebView2Runtime.h"

#include "EngineContext.h"
#include "KnownFolders.h"
#include "ProcessLogger.h"
#include "ProductRegistry.h"
#include "Registry.h"
#include "RunAndWait.h"
#include "ScopedHandle.h"
#include "UpdateExceptions.h"
#include "UserSession.h"

#include <fmt/format.h>

#include <atomic>

namespace
{

constexpr wchar_t kMachineClientKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-"
    L"4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kUserClientKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-"
                                     L"00C3A9A7E4C5}";
constexpr wchar_t kVersionValue[] = L"pv";
constexpr wchar_t kInstaller[] = L"TOLKA Rarar\\YCommon\\MicrosoftEdgeWebview2Setup.exe";
constexpr wchar_t kInstallerParameters[] = L"/silent /install";

// Atomic so that the test setter and EnsureWebView2Runtime can touch it from different threads
// without a data race.
std::atomic<DWORD> g_installerWaitMs{kWebView2InstallerWaitMs};

bool IsRuntimeInstalled()
{
    // When the user hive cannot be opened, only the machine key decides.
    const YCommon::CScopedRegKey userHive = YCommon::OpenLoggedOnUserHive(KEY_ALL_ACCESS);
    // Any non-empty "pv" value counts as installed; the version itself is not compared.
    if (!YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, kMachineClientKey, kVersionValue, CString())
             .IsEmpty())
        return true;
    return userHive &&
           !YCommon::ReadRegistryString(userHive.Get(), kUserClientKey, kVersionValue, CString()).IsEmpty();
}

} // namespace

DWORD WebView2InstallerWaitMs() noexcept
{
    return g_installerWaitMs.load();
}

void SetWebView2InstallerWaitMsForTests(DWORD waitMs) noexcept
{
    g_installerWaitMs.store(waitMs);
}

void EnsureWebView2Runtime()
{
    LocalFileLog& log = GetLogger();
    log.Info(std::string("Check webview runtime is installed"));

    const std::uint64_t failedBefore =
        YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL, 0);
    // Any non-zero earlier exit code skips the check on every later run, since nothing here ever
    // clears the value.
    if (failedBefore != 0)
    {
        log.Warn(fmt::format("Webview2 installation is skipped ({})", failedBefore));
        return;
    }
    if (IsRuntimeInstalled())
        return;

    log.Info(std::string("Install webview runtime"));
    // Administrator rights are checked only once the runtime is known to be missing, so a
    // non-administrator with the runtime installed passes.
    if (!GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Install WebView runtime need admin");

    // Quoted so that a Program Files path containing spaces reaches the installer as a single
    // argument.
    const CString installer = L"\"" + YCommon::GetProgramFilesPath(kInstaller) + L"\"";
    const DWORD waitMs = WebView2InstallerWaitMs();
    const DWORD exitCode = RunAndWait(installer, kInstallerParameters, waitMs);
    // A timeout is told apart from a real exit code only by the value WAIT_TIMEOUT.
    if (exitCode == WAIT_TIMEOUT)
    {
        // Not a failure to remember: a later run looks for the runtime again.
        log.Error(fmt::format("Webview2 installation is not finished after {} ms; left running", waitMs));
        return;
    }
    if (exitCode != 0)
    {
        log.Error(fmt::format("Webview2 installation is failed ({})", exitCode));
        // Exit code 0 stores nothing; any other code is stored, and that stored value makes the
        // check above skip every later run.
        YCommon::WriteRegistryDword(REG_KEY_YCOMMON, REG_VALUE_WEBVIEW2_INSTALL, exitCode);
    }
}
