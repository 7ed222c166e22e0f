#include <afxwin.h>
#include <gtest/gtest.h>

namespace
{
// Records what AfxWinMain asks of the application object.
class SpyApp : public CWinApp
{
public:
    explicit SpyApp(BOOL initResult) : CWinApp(L"Spy"), m_initResult(initResult) {}

    BOOL InitInstance() override
    {
        ++initCalls;
        return m_initResult;
    }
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
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 22);
    EXPECT_EQ(app.initCalls, 1);
    EXPECT_EQ(app.runCalls, 0);
    EXPECT_EQ(app.exitCalls, 1);
}

TEST(AppEntry, TrueFromInitInstanceRunsTheLoop)
{
    SpyApp app(TRUE);
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), 11);
    EXPECT_EQ(app.initCalls, 1);
    EXPECT_EQ(app.runCalls, 1);
}

TEST(AppEntry, NoApplicationObject)
{
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW), -1);
}

// The base's loop, ended by a quit message that InitInstance leaves in the queue.
class QuittingApp : public CWinApp
{
public:
    QuittingApp() : CWinApp(L"Quitting") {}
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
