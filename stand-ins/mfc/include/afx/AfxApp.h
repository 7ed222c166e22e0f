#pragma once
// The application object and the program's start.
#include <windows.h>
#include <atlstr.h>
#include "AfxCmdTarget.h"
#include "AfxCommandLine.h"

class CWnd;

// CWinApp::m_dwRestartManagerSupportFlags: register for restart after a crash or a hang.
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

// The one application object of the program. Its constructor makes it the current application;
// AfxWinMain then runs InitInstance and, only when that returns TRUE, the message loop (Run).
// Commands that a dialog does not handle itself come to its command map (OnCmdMsg).
class CWinApp : public CCmdTarget
{
public:
    // lpszAppName: the title of AfxMessageBox boxes; null takes the executable's base name.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp();

    // The program's set-up. The base registers for restart when the restart flag is set and
    // returns TRUE.
    virtual BOOL InitInstance();
    // The message loop: until WM_QUIT, whose code goes to ExitInstance.
    virtual int Run();
    // The program's exit code: the code of the WM_QUIT that ended Run, else 0.
    virtual int ExitInstance();

    // Hands each token of the process's command line to rCmdInfo (see ParseCommandLineText).
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    // Names the registry key under HKCU\Software that the application's settings would use.
    void SetRegistryKey(LPCWSTR lpszRegistryKey);

    // The handler a program lists for ID_HELP. No help file comes with a program here: the
    // command is taken and nothing is shown.
    void OnHelp();

    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWDEFAULT;
    // Cleared by the framework when the main window is destroyed or its object dies.
    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszRegistryKey = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

protected:
    int m_nExitCode = 0;

private:
    CString m_strAppName;
    CString m_strRegistryKey;
};

// The current application object, or null.
CWinApp* AfxGetApp() noexcept;
// The application's main window object, or null.
CWnd* AfxGetMainWnd() noexcept;
// The module that holds the program (and its resources).
HINSTANCE AfxGetInstanceHandle() noexcept;
HINSTANCE AfxGetResourceHandle() noexcept;

// The body of the program's entry point: InitInstance, then Run only when it returned TRUE,
// else ExitInstance. Returns the exit code; -1 when there is no application object.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

// A message box owned by the main window (when it has one), titled with the application name.
// There is no help file: nIDHelp is accepted and ignored.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The same with the text of the string resource nIDPrompt (empty when it is missing).
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
