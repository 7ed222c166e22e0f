/*
 * Exercises modal dialogs, control binding and command routing. TestDialog posts WM_TEST_STEP from
 * OnInitDialog. Its handler records the window's place and runs the test's step, which usually
 * ends the dialog with EndDialog. The tests then check DoModal's result and the fields recorded
 * along the way. The PlainWindow tests bind a CountingWnd to a bare STATIC window with
 * SubclassWindow. CommandApp and DerivedApp check that OnCmdMsg searches the derived map before
 * the base map. They also check that a dialog passes commands it does not handle, and WM_HELP, on
 * to the application.
 */
#include <afxcmn.h>
#include <afxdialogex.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_dialog_ids.h"

namespace
{
// A message number in the WM_APP range, so it cannot clash with a message the dialog or the system
// sends.
constexpr UINT WM_TEST_STEP = WM_APP + 1;

// A static that answers the colour question its parent receives about it.
class ColouredLabel : public CStatic
{
public:
    HBRUSH brush = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
    int notifications = 0;

protected:
    // The dialog is asked WM_CTLCOLORSTATIC about its child. The test expects the question to be
    // handed down here. Returning TRUE makes *pResult the answer, and notifications counts how
    // often that happened.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override
    {
        if (message == WM_CTLCOLORSTATIC)
        {
            ++notifications;
            *pResult = reinterpret_cast<LRESULT>(brush);
            return TRUE;
        }
        return CStatic::OnChildNotify(message, wParam, lParam, pResult);
    }
};

// Runs a test step once the dialog is up: OnInitDialog posts WM_TEST_STEP, whose handler runs
// the step after the framework has finished initialising (and placing) the window.
class TestDialog : public CDialogEx
{
public:
    explicit TestDialog(UINT id) : CDialogEx(id) {}

    // onInit runs inside OnInitDialog, before the framework has placed the window. step runs
    // later, from WM_TEST_STEP.
    std::function<void(TestDialog&)> onInit;
    std::function<void(TestDialog&)> step;
    ColouredLabel label;
    CProgressCtrl bar;
    bool boundDuringInit = false;
    // Filled in just before step runs, so it holds where the dialog finally stood, even though
    // step then ends it.
    RECT placed{};

    using CWnd::DefWindowProc;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        // Binding is skipped for a template that has no IDC_LABEL, so such a template does not
        // fail DDX_Control.
        if (::GetDlgItem(m_hWnd, IDC_LABEL) != nullptr)
        {
            DDX_Control(pDX, IDC_LABEL, label);
            DDX_Control(pDX, IDC_BAR, bar);
        }
    }
    BOOL OnInitDialog() override
    {
        CDialogEx::OnInitDialog();
        // True only if, by the time the base OnInitDialog returns, both members are attached to
        // the very windows that the template created.
        boundDuringInit = label.m_hWnd != nullptr && label.m_hWnd == ::GetDlgItem(m_hWnd, IDC_LABEL) &&
                          bar.m_hWnd == ::GetDlgItem(m_hWnd, IDC_BAR);
        if (onInit)
        {
            onInit(*this);
        }
        // The message is posted rather than called, so the step runs only after DoModal has
        // finished showing and placing the dialog.
        PostMessage(WM_TEST_STEP);
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TEST_STEP)
        {
            // Recorded before step, because step may move the dialog or end it.
            GetWindowRect(&placed);
            if (step)
            {
                step(*this);
            }
            return 0;
        }
        return CDialogEx::WindowProc(message, wParam, lParam);
    }
};

TEST(Dialog, DoModalReturnsTheEndDialogValueAndUnbinds)
{
    TestDialog dialog(IDD_UNPLACED);
    // 42 is no button id, so DoModal can only have it from this EndDialog.
    dialog.step = [](TestDialog& d) { d.EndDialog(42); };
    EXPECT_EQ(dialog.DoModal(), 42);
    EXPECT_TRUE(dialog.boundDuringInit);
    // After DoModal the dialog and both bound controls are expected to be detached, each m_hWnd
    // null.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(dialog.label.m_hWnd, nullptr);
    EXPECT_EQ(dialog.bar.m_hWnd, nullptr);
}

TEST(Dialog, KeysAndCloseEndTheDialog)
{
    struct Case
    {
        const char* what;
        UINT message;
        WPARAM wParam;
        INT_PTR expected;
    };
    const Case cases[] = {
        {"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
        {"Enter", WM_KEYDOWN, VK_RETURN, IDOK},
        {"WM_CLOSE", WM_CLOSE, 0, IDCANCEL},
    };
    for (const Case& c : cases)
    {
        TestDialog dialog(IDD_UNPLACED);
        dialog.step = [&c](TestDialog& d) {
            // Keys go where the user's would: to the control with the focus.
            const HWND target = c.message == WM_KEYDOWN ? ::GetFocus() : d.m_hWnd;
            ::PostMessageW(target != nullptr ? target : d.m_hWnd, c.message, c.wParam, 0);
        };
        EXPECT_EQ(dialog.DoModal(), c.expected) << c.what;
    }
}

TEST(Dialog, ControlColourQuestionsAreReflectedToTheControl)
{
    TestDialog dialog(IDD_UNPLACED);
    LRESULT forLabel = 0;
    LRESULT forButton = 0;
    dialog.step = [&](TestDialog& d) {
        const HDC dc = ::GetDC(d.m_hWnd);
        forLabel = ::SendMessageW(d.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                  reinterpret_cast<LPARAM>(::GetDlgItem(d.m_hWnd, IDC_LABEL)));
        // IDOK has no object bound to it, so no control can answer this question and the dialog
        // manager's own answer is expected.
        forButton = ::SendMessageW(d.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(::GetDlgItem(d.m_hWnd, IDOK)));
        ::ReleaseDC(d.m_hWnd, dc);
        d.EndDialog(IDOK);
    };
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(forLabel, reinterpret_cast<LRESULT>(dialog.label.brush));
    // Exactly one notification is expected: the question about the button must not reach the
    // label.
    EXPECT_EQ(dialog.label.notifications, 1);
    // A control without an object gets the dialog manager's answer.
    EXPECT_NE(forButton, reinterpret_cast<LRESULT>(dialog.label.brush));
}

POINT Centre(const RECT& r)
{
    // Integer midpoint. The tests allow 1 pixel for the rounding.
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

RECT WorkArea(HWND hWnd)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

TEST(Dialog, TemplateAtOriginIsCentred)
{
    TestDialog dialog(IDD_UNPLACED);
    RECT area{};
    dialog.step = [&](TestDialog& d) {
        area = WorkArea(d.m_hWnd);
        d.EndDialog(IDOK);
    };
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // IDD_UNPLACED sits at the template origin, so it is expected to be centred on its monitor's
    // work area.
    EXPECT_NEAR(Centre(dialog.placed).x, Centre(area).x, 1);
    EXPECT_NEAR(Centre(dialog.placed).y, Centre(area).y, 1);
}

TEST(Dialog, PlacedTemplateOrMovedWindowStaysWhereItIs)
{
    TestDialog placed(IDD_PLACED);
    RECT area{};
    placed.step = [&](TestDialog& d) {
        area = WorkArea(d.m_hWnd);
        d.EndDialog(IDOK);
    };
    ASSERT_EQ(placed.DoModal(), IDOK);
    // IDD_PLACED keeps its own position, so its centre is expected to lie more than 10 pixels from
    // the work area's centre.
    EXPECT_GT(std::abs(Centre(placed.placed).x - Centre(area).x), 10);

    TestDialog moved(IDD_UNPLACED);
    // This move happens in OnInitDialog. The framework's placement that follows is expected to
    // leave it at 5, 6.
    moved.onInit = [](TestDialog& d) { d.SetWindowPos(nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER); };
    moved.step = [](TestDialog& d) { d.EndDialog(IDOK); };
    ASSERT_EQ(moved.DoModal(), IDOK);
    EXPECT_EQ(moved.placed.left, 5);
    EXPECT_EQ(moved.placed.top, 6);
}

TEST(Dialog, MissingTemplateFails)
{
    TestDialog dialog(999);
    // A missing template gives -1 and leaves no window attached.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// A plain window bound and unbound outside any dialog.
class PlainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A popup STATIC window with text, created with no parent. Each PlainWindow test binds it.
        m_hWnd = ::CreateWindowExW(0, L"STATIC", L"text", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(m_hWnd, nullptr);
    }
    void TearDown() override
    {
        // Some tests destroy the window themselves, so TearDown first checks that it still exists.
        if (::IsWindow(m_hWnd))
        {
            ::DestroyWindow(m_hWnd);
        }
    }
    HWND m_hWnd = nullptr;
};

class CountingWnd : public CWnd
{
public:
    int seen = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_APP)
        {
            ++seen;
            // 5 is the marker the test looks for to know that this handler, and not the control,
            // answered.
            return 5;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(PlainWindow, BindingRoutesMessagesAndUnbindingRestores)
{
    const auto original = ::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC);
    CountingWnd wnd;
    // Binding is expected to route the window's messages through this object's WindowProc and to
    // register the handle for FromHandlePermanent.
    ASSERT_TRUE(wnd.SubclassWindow(m_hWnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(m_hWnd), &wnd);
    EXPECT_EQ(::SendMessageW(m_hWnd, WM_APP, 0, 0), 5);
    EXPECT_EQ(wnd.seen, 1);
    // Messages the object leaves alone still reach the control.
    CString text;
    wnd.GetWindowText(text);
    EXPECT_EQ(text, L"text");

    CountingWnd second;
    // A handle that already has an object refuses a second one, and an object already bound
    // refuses another bind.
    EXPECT_FALSE(second.SubclassWindow(m_hWnd));
    EXPECT_FALSE(wnd.SubclassWindow(m_hWnd));

    EXPECT_EQ(wnd.UnsubclassWindow(), m_hWnd);
    // Unbinding is expected to put back the procedure read before binding and to drop the mapping.
    // After that, WM_APP reaches the static control, which answers 0, and seen stays 1.
    EXPECT_EQ(::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC), original);
    EXPECT_EQ(CWnd::FromHandlePermanent(m_hWnd), nullptr);
    EXPECT_EQ(::SendMessageW(m_hWnd, WM_APP, 0, 0), 0);
    EXPECT_EQ(wnd.seen, 1);
}

TEST_F(PlainWindow, DestroyedWindowLetsGoOfItsObject)
{
    CountingWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(m_hWnd));
    ::DestroyWindow(m_hWnd);
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(m_hWnd), nullptr);
}

TEST_F(PlainWindow, ObjectThatDiesTakesItsWindowAlong)
{
    {
        CountingWnd wnd;
        ASSERT_TRUE(wnd.SubclassWindow(m_hWnd));
    }
    // The object's destructor is expected to destroy the window it is still bound to.
    EXPECT_FALSE(::IsWindow(m_hWnd));
}

TEST(Wnd, CannotBindNothing)
{
    CWnd wnd;
    EXPECT_FALSE(wnd.SubclassWindow(nullptr));
    EXPECT_FALSE(wnd.SubclassDlgItem(1, nullptr));
    EXPECT_EQ(wnd.UnsubclassWindow(), nullptr);
}
} // namespace

namespace
{
// An application with commands of its own, and one derived from it that adds a command and
// handles one of its base's differently.
class CommandApp : public CWinApp
{
public:
    CommandApp() : CWinApp(L"Commands") {}
    std::vector<std::string> handled;

    void OnFirst() { handled.push_back("first"); }
    void OnHelpCommand() { handled.push_back("help"); }

    DECLARE_MESSAGE_MAP()
};

// BEGIN_MESSAGE_MAP names the class whose map is searched next when this one has no entry.
BEGIN_MESSAGE_MAP(CommandApp, CWinApp)
    ON_COMMAND(100, &CommandApp::OnFirst)
    ON_COMMAND(ID_HELP, &CommandApp::OnHelpCommand)
END_MESSAGE_MAP()

class DerivedApp : public CommandApp
{
public:
    void OnSecond() { handled.push_back("second"); }
    void OnFirstAgain() { handled.push_back("first, derived"); }

    DECLARE_MESSAGE_MAP()
};

// Id 100 is in both maps. The test expects this entry to win over CommandApp's.
BEGIN_MESSAGE_MAP(DerivedApp, CommandApp)
    ON_COMMAND(200, &DerivedApp::OnSecond)
    ON_COMMAND(100, &DerivedApp::OnFirstAgain)
END_MESSAGE_MAP()
} // namespace

TEST(CommandMap, TheClassMapComesFirstThenTheBaseClassMaps)
{
    struct Case
    {
        UINT id;
        int code;
        BOOL taken;
        const char* handler; // null: none ran
    };
    // 300 is in no map, and 200 with EN_CHANGE is not a CN_COMMAND. Both are expected to return
    // FALSE with no handler run.
    const Case cases[] = {
        {200, CN_COMMAND, TRUE, "second"},
        {100, CN_COMMAND, TRUE, "first, derived"},
        {ID_HELP, CN_COMMAND, TRUE, "help"},
        {300, CN_COMMAND, FALSE, nullptr},
        {200, EN_CHANGE, FALSE, nullptr}, // a control's notification is no command
    };
    for (const Case& c : cases)
    {
        // A fresh application for each case, so handled holds only that case's call.
        DerivedApp app;
        EXPECT_EQ(app.OnCmdMsg(c.id, c.code), c.taken) << c.id;
        EXPECT_EQ(app.handled, c.handler != nullptr ? std::vector<std::string>{c.handler}
                                                    : std::vector<std::string>{})
            << c.id;
    }
    // A plain CWinApp also leaves ID_HELP unhandled, which shows that the help above came from
    // CommandApp's map.
    CWinApp plain;
    EXPECT_FALSE(plain.OnCmdMsg(ID_HELP, CN_COMMAND)) << "the framework's own map is empty";
}

TEST(CommandMap, ADialogHandsTheApplicationTheCommandsItDoesNotHandleAndF1AsHelp)
{
    CommandApp app;
    TestDialog dialog(IDD_UNPLACED);
    dialog.step = [](TestDialog& d) {
        // The dialog has no entry for 100, so the command is expected to reach the current
        // application, app.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(100, CN_COMMAND));
        HELPINFO help{};
        help.cbSize = sizeof(help);
        help.iContextType = HELPINFO_WINDOW;
        help.hItemHandle = d.m_hWnd;
        // F1's WM_HELP is expected to be turned into ID_HELP and routed to the application like
        // the command above.
        d.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(app.handled, (std::vector<std::string>{"first", "help"}));
}
