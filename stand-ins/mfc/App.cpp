/*
 * Keeps one current application object in a file-local pointer that the constructor sets and the
 * destructor clears, and the Afx functions read it. AfxWinMain stores the instance handle, command
 * line and show state on that object. It then runs InitInstance and, on success, Run's GetMessage
 * loop, whose WM_QUIT code ExitInstance returns. Message boxes are titled with the application
 * name and owned by the main window only while that window still exists.
 */
#include "afxwin.h"

#include <string>

namespace
{
// Only one object is current: a later constructor replaces it, and a destructor clears it only
// while it still points at itself.
CWinApp* g_pCurrentApp = nullptr;

CString ExecutableBaseName()
{
    // The buffer starts at MAX_PATH characters and doubles each time GetModuleFileNameW fills it
    // completely, until the whole path fits; a failed call gives an empty name.
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
        {
            return CString();
        }
        // A length equal to the buffer size means the path was cut short, so the loop tries again
        // with twice the room.
        if (length < path.size())
        {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    // For "C:\Tools\app.exe" this leaves "app"; dot > 0 keeps a name such as ".cfg" whole rather
    // than emptying it.
    if (dot != std::wstring::npos && dot > 0)
    {
        name.resize(dot);
    }
    return CString(name.c_str());
}

HWND MessageBoxOwner()
{
    CWnd* const pMainWnd = AfxGetMainWnd();
    // A main window object whose handle is gone or stale would make a bad owner, so the box then
    // has no owner.
    if (pMainWnd == nullptr || pMainWnd->m_hWnd == nullptr || !::IsWindow(pMainWnd->m_hWnd))
    {
        return nullptr;
    }
    return pMainWnd->m_hWnd;
}
} // namespace

CWinApp::CWinApp(LPCWSTR lpszAppName)
    : m_strAppName(lpszAppName != nullptr ? CString(lpszAppName) : ExecutableBaseName())
{
    // The pointer refers into m_strAppName and stays valid as long as this object lives.
    m_pszAppName = m_strAppName.GetString();
    g_pCurrentApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pCurrentApp == this)
    {
        g_pCurrentApp = nullptr;
    }
}

BOOL CWinApp::InitInstance()
{
    if ((m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0)
    {
        // A restart after a crash or a hang repeats the arguments of this run.
        ::RegisterApplicationRestart(SkipProgramName(::GetCommandLineW()), 0);
    }
    return TRUE;
}

int CWinApp::Run()
{
    MSG msg{};
    for (;;)
    {
        // GetMessageW gives 0 for WM_QUIT and -1 on error; an error ends the loop with m_nExitCode
        // unchanged (0 unless a subclass set it).
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            m_nExitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1)
        {
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return m_nExitCode;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo)
{
    ParseCommandLineText(rCmdInfo, ::GetCommandLineW());
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey)
{
    m_strRegistryKey = lpszRegistryKey != nullptr ? lpszRegistryKey : L"";
    // A null key becomes an empty string, and the public pointer refers into the member copy.
    m_pszRegistryKey = m_strRegistryKey.GetString();
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() noexcept
{
    return g_pCurrentApp;
}

CWnd* AfxGetMainWnd() noexcept
{
    return g_pCurrentApp != nullptr ? g_pCurrentApp->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() noexcept
{
    // Before AfxWinMain stores m_hInstance, or with no application, the executable's own module
    // handle is used.
    if (g_pCurrentApp != nullptr && g_pCurrentApp->m_hInstance != nullptr)
    {
        return g_pCurrentApp->m_hInstance;
    }
    return ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() noexcept
{
    return AfxGetInstanceHandle();
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow)
{
    CWinApp* const pApp = AfxGetApp();
    if (pApp == nullptr)
    {
        return -1;
    }
    pApp->m_hInstance = hInstance;
    pApp->m_lpCmdLine = lpCmdLine;
    pApp->m_nCmdShow = nCmdShow;
    // When set-up fails, a main window it already made is destroyed and the loop is skipped.
    if (!pApp->InitInstance())
    {
        if (pApp->m_pMainWnd != nullptr)
        {
            pApp->m_pMainWnd->DestroyWindow();
        }
        return pApp->ExitInstance();
    }
    return pApp->Run();
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT)
{
    const CWinApp* const pApp = AfxGetApp();
    // With no application object the caption is null and MessageBoxW chooses its own.
    const LPCWSTR caption = pApp != nullptr ? pApp->m_pszAppName : nullptr;
    return ::MessageBoxW(MessageBoxOwner(), lpszText, caption, nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp)
{
    // A length of 0 asks for a read-only pointer into the resource itself (not NUL-terminated).
    const wchar_t* resource = nullptr;
    // A missing resource gives 0, and the box shows empty text; otherwise exactly length
    // characters are copied, since the resource text has no terminator.
    const int length =
        ::LoadStringW(AfxGetResourceHandle(), nIDPrompt, reinterpret_cast<LPWSTR>(&resource), 0);
    const std::wstring text =
        length > 0 ? std::wstring(resource, static_cast<size_t>(length)) : std::wstring();
    return AfxMessageBox(text.c_str(), nType, nIDHelp);
}
