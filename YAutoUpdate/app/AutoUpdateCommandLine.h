#pragma once
// The launcher's options on its command line.
#include <afxwin.h>

// Receives the command line from CWinApp::ParseCommandLine. Each option is a flag ("-" or "/"
// before it) matched without regard to case; a flag may appear more than once and unknown flags
// are ignored. Every token, the options included, also goes to the framework's own handling.
class AutoUpdateCommandLine : public CCommandLineInfo
{
public:
    AutoUpdateCommandLine() = default;
    ~AutoUpdateCommandLine() override = default;

    void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast) override;

    // "initial_install": a first install started by the product's installer.
    bool m_bInitialInstall = false;
    // "ignore_self_update": neither the registry copy nor the launcher's own update.
    bool m_bIgnoreSelfUpdate = false;
    // "uninstall": the uninstall job instead of the update.
    bool m_bUninstall = false;
    // "update": close a running client before the update; the elevated restart passes it.
    bool m_bUpdate = false;
};
