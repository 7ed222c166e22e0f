/*
 * Checks the application entry point and the application object. AfxWinMain is driven with small
 * CWinApp subclasses that count or steer InitInstance, Run and ExitInstance. The tests expect
 * InitInstance's result to decide whether Run is called, and the exit code to come from Run,
 * ExitInstance or the quit message. They also expect the object being built to be the current
 * application only while it lives. Each test builds its own application object on its stack frame.
 */
#include <afxdialogex.h>
#include <afxwin.h>
#include <gtest/gtest.h>

#include "test_dialog_ids.h"

namespace
{
// Records what AfxWinMain asks of the application object.
class SpyApp : public CWinApp
{
public:
    // initResult is what InitInstance hands back, so one class covers both the FALSE path and the
    // TRUE path of AfxWinMain.
    explicit SpyApp(BOOL initResult) : CWinApp(L"Spy"), m_initResult(initResult) {}

    BOOL InitInstance() override
    {
        ++initCalls;
        return m_initResult;
    }
    // Run and ExitInstance give different codes, 11 and 22, so AfxWinMain's return shows which of
    // them supplied the exit code.
    int Run() override
    {
        ++runCalls;
        return 11;
    }
    int ExitInstance() override
    {
        ++exitCalls;
        return 22;
    }

    int initCalls = 0;
    int runCalls = 0;
    int exitCalls = 0;

private:
    BOOL m_initResult;
};

TEST(AppEntry, FalseFromInitInstanceEndsWithoutMessageLoop)
{
    SpyApp app(FALSE);
    // When InitInstance gives FALSE, Run must never be called, and the exit code is expected to be
    // ExitInstance's 22.
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 22);
    EXPECT_EQ(app.initCalls, 1);
    EXPECT_EQ(app.runCalls, 0);
    EXPECT_EQ(app.exitCalls, 1);
}

TEST(AppEntry, TrueFromInitInstanceRunsTheLoop)
{
    SpyApp app(TRUE);
    // When InitInstance gives TRUE, the exit code is expected to be Run's 11. How many times
    // ExitInstance ran is not checked here.
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 11);
    EXPECT_EQ(app.initCalls, 1);
    EXPECT_EQ(app.runCalls, 1);
}

TEST(AppEntry, NoApplicationObject)
{
    // No CWinApp exists in this test, so AfxGetApp is null and AfxWinMain is expected to give -1.
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), -1);
}

// The base's loop, ended by a quit message that InitInstance leaves in the queue.
class QuittingApp : public CWinApp
{
public:
    QuittingApp() : CWinApp(L"Quitting") {}
    // The quit message is posted before the base loop starts, so it is the first message Run
    // retrieves. The exit code is then expected to be its 7.
    BOOL InitInstance() override
    {
        ::PostQuitMessage(7);
        return CWinApp::InitInstance();
    }
};

TEST(AppEntry, MessageLoopEndsWithTheQuitCode)
{
    QuittingApp app;
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 7);
}

// A dialog-based program: the dialog lives in InitInstance's frame and is the main window while it
// runs; InitInstance returns FALSE once it has ended.
class DialogApp : public CWinApp
{
public:
    explicit DialogApp(UINT templateId) : CWinApp(L"Dialog"), m_templateId(templateId) {}

    BOOL InitInstance() override
    {
        SelfEndingDialog dialog(m_templateId);
        // m_pMainWnd points at an object on this frame. The test expects the framework to clear it
        // once the dialog's window is destroyed, before InitInstance returns.
        m_pMainWnd = &dialog;
        result = dialog.DoModal();
        mainWndAfterDialog = m_pMainWnd;
        return FALSE;
    }
    int ExitInstance() override
    {
        mainWndAtExit = m_pMainWnd;
        return 0;
    }

    INT_PTR result = 0;
    const CWnd* mainWndAfterDialog = nullptr;
    // This starts as a non-null marker, so a null seen after the run proves that ExitInstance ran
    // and found m_pMainWnd cleared.
    const CWnd* mainWndAtExit = reinterpret_cast<const CWnd*>(1);

private:
    class SelfEndingDialog : public CDialogEx
    {
    public:
        explicit SelfEndingDialog(UINT id) : CDialogEx(id) {}

    protected:
        BOOL OnInitDialog() override
        {
            CDialogEx::OnInitDialog();
            EndDialog(IDOK);
            return TRUE;
        }
    };

    UINT m_templateId;
};

TEST(AppEntry, FrameworkFindsNoMainWindowOnceTheDialogIsGone)
{
    struct Case
    {
        const char* what;
        UINT templateId;
        INT_PTR result;
        bool mainWndGoneWithTheWindow; // false: the object never had a window
    };
    // 999 names no template, so DoModal gives -1 and no window ever exists. In that case only the
    // pointer at exit and AfxGetMainWnd are checked.
    const Case cases[] = {
        {"dialog shown and ended", IDD_UNPLACED, IDOK, true},
        {"dialog that cannot be shown", 999, -1, false},
    };
    for (const Case& c : cases)
    {
        DialogApp app(c.templateId);
        EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 0) << c.what;
        EXPECT_EQ(app.result, c.result) << c.what;
        if (c.mainWndGoneWithTheWindow)
        {
            EXPECT_EQ(app.mainWndAfterDialog, nullptr) << c.what;
        }
        EXPECT_EQ(app.mainWndAtExit, nullptr) << c.what;
        EXPECT_EQ(AfxGetMainWnd(), nullptr) << c.what;
    }
}

TEST(AppObject, IsCurrentForItsLifetime)
{
    {
        CWinApp app(L"Name");
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_STREQ(app.m_pszAppName, L"Name");
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
        EXPECT_EQ(AfxGetInstanceHandle(), ::GetModuleHandleW(nullptr));
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(AppObject, DefaultNameIsTheExecutableBaseName)
{
    CWinApp app;
    // With no name given, the application name is expected to be the base name of the test
    // executable, test_mfc.
    EXPECT_STREQ(app.m_pszAppName, L"test_mfc");
}

TEST(AppObject, RegistryKeyIsKept)
{
    CWinApp app;
    EXPECT_EQ(app.m_pszRegistryKey, nullptr);
    app.SetRegistryKey(L"Local AppWizard-Generated Applications");
    EXPECT_STREQ(app.m_pszRegistryKey, L"Local AppWizard-Generated Applications");
}
} // namespace
