#pragma once
// The launcher's application object: the whole run happens in InitInstance, which checks that
// the run may start, shows the progress dialog while one worker thread does the update or the
// uninstall, and returns FALSE so that the framework ends the process afterwards.
// Before the framework brings in <windows.h>: the network gate needs the sockets header.
#include <winsock2.h>
#include <afxwin.h>

#include "AutoUpdateCommandLine.h"
#include "TrustedRootsPreload.h"
#include "UpdateServerConfig.h"

class CAutoUpdaterApp : public CWinApp
{
public:
    // Loads "config.ini" and installs the crash filter; runs during static construction.
    CAutoUpdaterApp();
    // Gives up the single-instance event and puts the earlier crash filter back.
    ~CAutoUpdaterApp() override;

    BOOL InitInstance() override;

    // Declared first: the loading overlaps the whole start-up, "config.ini" included.
    TrustedRootsPreload m_trustedRoots;
    // The process token is a member of the local Administrators group (tested in InitInstance).
    bool m_bAdmin;
    UpdateServerConfig m_config;
    AutoUpdateCommandLine m_cmdInfo;
    // The single-instance event is kept in the engine's context (GetEngineContext), where the
    // step that starts a new launcher closes it; this reads it there.
    HANDLE InstanceEvent() const noexcept;
};
