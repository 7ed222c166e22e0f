#pragma once
// The launcher's application object: the whole run happens in InitInstance, which checks that
// the run may start, shows the progress dialog while one worker thread does the update or the
// uninstall, and returns FALSE so that the framework ends the process afterwards.
// Before the framework brings in <windows.h>: the network gate needs the sockets header.
#include <winsock2.h>
#include <afxwin.h>

#include "TrustedRootsPreload.h"

// The run's state is kept in the run's records, not here: the settings and options in
// GetLauncherRun, the administrator and first-install flags and the single-instance event in
// GetEngineContext, whose lifetime covers this object's destructor. This object fills them.
class CAutoUpdaterApp : public CWinApp
{
public:
    // Loads "config.ini" into the run's settings and installs the crash filter; runs during
    // static construction.
    CAutoUpdaterApp();
    // Gives up the single-instance event if it is still held and puts the earlier crash filter
    // back.
    ~CAutoUpdaterApp() override;

    BOOL InitInstance() override;

    // Declared first: the loading overlaps the whole start-up, "config.ini" included.
    TrustedRootsPreload m_trustedRoots;

    // ID_HELP, the framework's own help.
    DECLARE_MESSAGE_MAP()
};
