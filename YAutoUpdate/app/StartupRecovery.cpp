#include "StartupRecovery.h"

#include "FileChangeSnapshot.h"
#include "InstallGuard.h"
#include "InstallRecovery.h"
#include "ModulePaths.h"
#include "UserSession.h"

StartupRecovery RecoverAtStartup(const CString& journalPath)
{
    if (!IsInstallRecoveryDue(journalPath))
        return StartupRecovery::GoOn;
    // Without administrator rights nothing is changed (the recovery only says so), and the guard's
    // folder cannot be written anyway.
    if (!YCommon::IsUserAdmin())
    {
        RecoverInterruptedInstall(journalPath);
        return StartupRecovery::GoOn;
    }
    const CInstallGuard guard(journalPath);
    if (guard.AnotherLauncherInstalls())
        return StartupRecovery::AnotherLauncherInstalls;
    // The process runs the bytes its file held at its start; when the repair puts others there
    // (the new launcher rolled forward, or the old one back), this process is no longer the
    // launcher that is installed.
    const CFileChangeSnapshot ownFile({YCommon::GetModuleFilePath()});
    RecoverInterruptedInstall(journalPath);
    return ownFile.AnyChanged() ? StartupRecovery::LauncherChanged : StartupRecovery::GoOn;
}
