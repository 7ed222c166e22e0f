// The application object: what it keeps of the run, and for how long.
#include <gtest/gtest.h>

#include "AutoUpdaterApp.h"
#include "EngineContext.h"
#include "LauncherRun.h"

#include "child_process.h"
#include "file_bytes.h"
#include "scratch_folder.h"

#include <cwchar>
#include <string>

namespace
{

constexpr wchar_t kResultVariable[] = L"YAU_APP_LIFETIME_RESULT";
constexpr int kMarkLength = 1 << 20;

LONG WINAPI EndAtFault(EXCEPTION_POINTERS*)
{
    ::ExitProcess(3);
}

// What the child found once its application object was gone: written by the last object that
// static destruction reaches. Constant-initialised, so it is destroyed after every object built
// at run time, the application object included.
class AtExitCheck
{
public:
    constexpr AtExitCheck() = default;
    ~AtExitCheck()
    {
        if (m_resultPath[0] == L'\0')
            return;
        const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, m_eventName);
        const bool eventClosed = event == nullptr;
        if (event != nullptr)
            ::CloseHandle(event);
        // A record destroyed before this point has freed its text: reading it faults, which
        // ends the child at once (no debugger) without a result.
        ::SetUnhandledExceptionFilter(EndAtFault);
        const CString& mark = GetEngineContext().strProgramIP;
        const bool recordAlive =
            mark.GetLength() == kMarkLength && mark[0] == L'm' && mark[kMarkLength - 1] == L'm';
        const std::string result = std::string(eventClosed ? "event closed" : "event open") + ", " +
                                   (recordAlive ? "record alive" : "record gone");
        test_support::WriteFileBytes(m_resultPath, result);
    }

    void Arm(const wchar_t* resultPath, const wchar_t* eventName)
    {
        std::wcsncpy(m_resultPath, resultPath, MAX_PATH);
        std::wcsncpy(m_eventName, eventName, 63);
    }

private:
    wchar_t m_resultPath[MAX_PATH + 1] = {};
    wchar_t m_eventName[64] = {};
};

AtExitCheck g_atExit;

// The launcher's order: the application object is built first (during static construction
// there), the run's record on its first use afterwards. At exit the application object closes
// the single-instance event it finds in the record.
TEST(AppObjectChild, DISABLED_ClosesTheInstanceEventFromARecordThatIsStillAlive)
{
    const wchar_t* resultPath = _wgetenv(kResultVariable);
    ASSERT_NE(resultPath, nullptr);
    static CAutoUpdaterApp app;
    const std::wstring eventName = L"yau-app-lifetime-" + std::to_wstring(::GetCurrentProcessId());
    EngineContext& record = GetEngineContext();
    record.hInstanceEvent = ::CreateEventW(nullptr, FALSE, TRUE, eventName.c_str());
    ASSERT_NE(record.hInstanceEvent, nullptr);
    record.strProgramIP = CString(L'm', kMarkLength);
    g_atExit.Arm(resultPath, eventName.c_str());
}

TEST(AppObject, ClosesTheInstanceEventAtExitFromARecordThatOutlivesIt)
{
    const test_support::ScratchFolder folder(L"lifetime");
    const std::wstring resultPath = folder / L"result.txt";
    test_support::ChildProcess child = test_support::StartSelf(
        L"AppObjectChild.DISABLED_ClosesTheInstanceEventFromARecordThatIsStillAlive", kResultVariable,
        resultPath);
    ASSERT_TRUE(child.WaitForExit(30000));
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_EQ(test_support::ReadFileBytes(resultPath), "event closed, record alive");
}

TEST(AppObject, TakesTheHelpCommandAndNoOther)
{
    const LauncherRun earlier = GetLauncherRun();
    {
        CAutoUpdaterApp app;
        EXPECT_TRUE(app.OnCmdMsg(ID_HELP, CN_COMMAND));
        EXPECT_FALSE(app.OnCmdMsg(IDOK, CN_COMMAND));
        EXPECT_FALSE(app.OnCmdMsg(ID_HELP, EN_CHANGE));
    }
    GetLauncherRun() = earlier;
}

} // namespace
