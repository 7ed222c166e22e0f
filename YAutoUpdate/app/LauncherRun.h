#pragma once
// What only the launcher's own code reads of the run: its settings and the options the engine
// has no use for. The flags the engine shares (administrator, first install) and the
// single-instance event are kept in the engine's record (EngineContext.h). The application fills
// both on the UI thread before it starts a worker; the workers read them without a lock.
#include "UpdateServerConfig.h"

struct LauncherRun
{
    UpdateServerConfig config;
    bool bIgnoreSelfUpdate = false;
    bool bUninstall = false;
    bool bUpdate = false;
    // This run was started by the elevated restart hand-off.
    bool bElevatedRestart = false;
};

// The process-wide record. Tests fill it with their own values.
LauncherRun& GetLauncherRun() noexcept;
