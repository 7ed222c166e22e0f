#pragma once
// What the workers read of the running launcher: its settings and its options. The application
// fills it on the UI thread before it starts a worker; the workers read it without a lock.
#include "UpdateServerConfig.h"

struct LauncherRun
{
    UpdateServerConfig config;
    bool bInitialInstall = false;
    bool bIgnoreSelfUpdate = false;
    bool bUninstall = false;
    bool bUpdate = false;
    // This run was started by the elevated restart hand-off.
    bool bElevatedRestart = false;
};

// The process-wide record. Tests fill it with their own values.
LauncherRun& GetLauncherRun() noexcept;
