// The progress dialog on the screen, in Korean and English, at 96, 120 and 144 DPI.
// The system DPI is read once per process, so each DPI runs in a child run of this program
// (ProgressDialogChild) started with the DPI set in the test prefix's registry.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "AutoUpdaterDlg.h"
#include "DpiScale.h"
#include "ProgressMessage.h"
#include "UserTexts.h"
#include "child_process.h"
#include "environment.h"
#include "file_bytes.h"
#include "ui_test_support.h"
#include "unique_handle.h"
#include "time_scale.h"

namespace
{
using test_support::UniqueHandle;
using ui_test::Capture;

constexpr UINT WM_TEST_SYNC = WM_APP + 11;
constexpr DWORD kStepTimeoutMs = 10000;
const wchar_t kDpiVariable[] = L"YAU_DIALOG_TEST_DPI";
// The Korean face that the dialog asks for ("맑은 고딕").
const wchar_t kDialogFace[] = L"\uB9D1\uC740 \uACE0\uB515";

// The two languages the dialog is shown in.
struct Language
{
    const char* name;
    LANGID id;
};
const Language kKorean = {"ko", MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN)};
const Language kEnglish = {"en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};

struct JobRun
{
    const char* name;
    bool uninstall;
    bool initialInstall;
    int jobText;
};
const JobRun kRuns[] = {
    {"update", false, false, 4},
    {"first-install", false, true, 2},
    {"uninstall", true, false, 1},
    {"uninstall-over-first-install", true, true, 1},
};

// How a run ends, and the result DoModal gives for it.
struct Ending
{
    const char* name;
    UINT message;
    WPARAM wParam;
    INT_PTR result;
};
const Ending kEndings[] = {
    {"WM_CLOSE", WM_CLOSE, 0, IDCANCEL},
    {"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
    {"Enter", WM_KEYDOWN, VK_RETURN, IDOK},
};

// Pixel layout at one DPI, as the dialog must place it.
struct Layout
{
    int dpi;
    SIZE window;
    RECT jobLabel; // left, top, width, height
    RECT waitLabel;
    RECT bar;
    int jobFontHeight;
    int waitFontHeight;
};
const Layout kLayouts[] = {
    {96, {380, 177}, {10, 50, 360, 17}, {10, 77, 360, 20}, {40, 117, 300, 10}, 18, 16},
    {120, {475, 221}, {12, 62, 450, 21}, {12, 96, 450, 25}, {50, 146, 375, 12}, 22, 20},
    {144, {570, 265}, {15, 75, 540, 25}, {15, 115, 540, 30}, {60, 175, 450, 15}, 27, 24},
};

RECT AsRect(const RECT& box)
{
    return {box.left, box.top, box.left + box.right, box.top + box.bottom};
}

// The dialog with two hooks for the driver: it reports when it is up (after the framework has
// placed it) and, on request, paints everything at once and reports that the queue before the
// request has been handled.
class ObservedDialog : public CAutoUpdaterDlg
{
public:
    using CAutoUpdaterDlg::CAutoUpdaterDlg;

    // Set once the dialog's own set-up has ended.
    UniqueHandle ready{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle synced{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};

protected:
    BOOL OnInitDialog() override
    {
        const BOOL result = CAutoUpdaterDlg::OnInitDialog();
        ::SetEvent(ready.get());
        return result;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TEST_SYNC)
        {
            ::RedrawWindow(m_hWnd, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            ::SetEvent(synced.get());
            return 0;
        }
        return CAutoUpdaterDlg::WindowProc(message, wParam, lParam);
    }
};

struct LabelObservation
{
    std::wstring text;
    RECT rect{}; // in the dialog's client area
    bool centred = false;
    LOGFONTW font{};
    std::wstring actualFace;
    int missingGlyphs = -1;
};

struct Observation
{
    bool appeared = false;
    bool readyEventSet = false;
    RECT window{};
    RECT workArea{};
    LabelObservation job;
    LabelObservation wait;
    RECT bar{};
    PBRANGE range{};
    bool synced = false;
    int barPosition = -1;
    int auxPosition = -1;
    COLORREF barColour = 0;
    COLORREF barBackground = 0;
    Capture capture;
};

RECT ChildRect(HWND dialog, int id)
{
    RECT rect{};
    const HWND child = ::GetDlgItem(dialog, id);
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LabelObservation ObserveLabel(HWND dialog, int id)
{
    LabelObservation label;
    const HWND hWnd = ::GetDlgItem(dialog, id);
    wchar_t text[256] = {};
    ::GetWindowTextW(hWnd, text, 256);
    label.text = text;
    label.rect = ChildRect(dialog, id);
    label.centred = (::GetWindowLongPtrW(hWnd, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER;
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
    if (font == nullptr || ::GetObjectW(font, sizeof(label.font), &label.font) == 0)
    {
        return label;
    }
    // The glyphs of the font that the label draws with (after the system's font matching).
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = ::SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(dc, LF_FACESIZE, face);
    label.actualFace = face;
    std::vector<WORD> glyphs(label.text.size());
    if (::GetGlyphIndicesW(dc, label.text.c_str(), static_cast<int>(label.text.size()), glyphs.data(),
                           GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR)
    {
        label.missingGlyphs = static_cast<int>(std::count(glyphs.begin(), glyphs.end(), WORD(0xFFFF)));
    }
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    return label;
}

// Drives one dialog from another thread, as the worker does: waits for its window, moves the
// bar from that moment on, observes it, captures it, ends it. Always ends a dialog that appeared.
void Drive(ObservedDialog& dialog, const Ending& ending, Observation& seen)
{
    if (::WaitForSingleObject(dialog.WindowReadyEvent(), test_support::ScaledBound(kStepTimeoutMs)) !=
        WAIT_OBJECT_0)
    {
        return;
    }
    const HWND hWnd = dialog.GetSafeHwnd();
    seen.appeared = hWnd != nullptr;
    if (!seen.appeared)
    {
        return;
    }
    // Forward, back, a message without a block, and one for the hidden bar, posted before the
    // dialog's set-up may have ended: they are handled after it.
    PostProgressMessage(hWnd, 60, L"C:\\Program Files\\KOVEX\\a.dll");
    PostProgressMessage(hWnd, 30);
    ::PostMessageW(hWnd, WM_UPDATE_PROGRESS, 0, 0);
    if (auto aux = MakeProgressMessage(45, nullptr);
        ::PostMessageW(hWnd, WM_AUX_PROGRESS, reinterpret_cast<WPARAM>(aux.get()), 0))
    {
        aux.release();
    }
    ::PostMessageW(hWnd, WM_TEST_SYNC, 0, 0);
    seen.synced = ::WaitForSingleObject(dialog.synced.get(), test_support::ScaledBound(kStepTimeoutMs)) ==
                  WAIT_OBJECT_0;
    seen.readyEventSet = ::WaitForSingleObject(dialog.ready.get(), 0) == WAIT_OBJECT_0;
    ::GetWindowRect(hWnd, &seen.window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    seen.workArea = monitor.rcWork;
    seen.job = ObserveLabel(hWnd, IDC_STATIC_JOB);
    seen.wait = ObserveLabel(hWnd, IDC_STATIC_WAIT);
    seen.bar = ChildRect(hWnd, IDC_PROGRESS);
    ::SendMessageW(::GetDlgItem(hWnd, IDC_PROGRESS), PBM_GETRANGE, FALSE,
                   reinterpret_cast<LPARAM>(&seen.range));
    seen.barPosition = static_cast<int>(::SendMessageW(::GetDlgItem(hWnd, IDC_PROGRESS), PBM_GETPOS, 0, 0));
    seen.auxPosition =
        static_cast<int>(::SendMessageW(::GetDlgItem(hWnd, IDC_PROGRESS_AUX), PBM_GETPOS, 0, 0));
    seen.barColour =
        static_cast<COLORREF>(::SendMessageW(::GetDlgItem(hWnd, IDC_PROGRESS), PBM_GETBARCOLOR, 0, 0));
    seen.barBackground =
        static_cast<COLORREF>(::SendMessageW(::GetDlgItem(hWnd, IDC_PROGRESS), PBM_GETBKCOLOR, 0, 0));
    seen.capture = ui_test::CaptureWindow(hWnd);

    ::PostMessageW(hWnd, ending.message, ending.wParam, 0);
}

bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

struct Ink
{
    RECT bounds{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    bool any = false;
    bool hasColour = false;    // some pixel is the text colour (a fully covered one)
    bool nothingDarker = true; // no pixel darker than the text colour in any channel
};

// The text that a label drew into its rectangle of the capture (client = window: no frame).
Ink InkIn(const Capture& capture, const RECT& rect, COLORREF textColour)
{
    Ink ink;
    for (int y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, capture.height); ++y)
    {
        for (int x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, capture.width); ++x)
        {
            const COLORREF pixel = capture.At(x, y);
            if (pixel == RGB(255, 255, 255))
            {
                continue;
            }
            ink.any = true;
            ink.bounds = {std::min<LONG>(ink.bounds.left, x), std::min<LONG>(ink.bounds.top, y),
                          std::max<LONG>(ink.bounds.right, x + 1), std::max<LONG>(ink.bounds.bottom, y + 1)};
            ink.hasColour = ink.hasColour || Near(pixel, textColour, 3);
            ink.nothingDarker = ink.nothingDarker && GetRValue(pixel) + 3 >= GetRValue(textColour) &&
                                GetGValue(pixel) + 3 >= GetGValue(textColour) &&
                                GetBValue(pixel) + 3 >= GetBValue(textColour);
        }
    }
    return ink;
}

void CheckLabel(const LabelObservation& label, const std::wstring& text, const RECT& box, int fontHeight,
                LONG weight, bool korean)
{
    EXPECT_EQ(label.text, text);
    const RECT expected = AsRect(box);
    EXPECT_TRUE(EqualRect(&label.rect, &expected))
        << "at (" << label.rect.left << ", " << label.rect.top << ") size "
        << label.rect.right - label.rect.left << " x " << label.rect.bottom - label.rect.top;
    EXPECT_TRUE(label.centred);
    EXPECT_EQ(label.font.lfHeight, fontHeight);
    EXPECT_EQ(label.font.lfWeight, weight);
    EXPECT_STREQ(label.font.lfFaceName, kDialogFace);
    EXPECT_EQ(label.missingGlyphs, 0) << (korean ? "Hangul" : "Latin")
                                      << " glyphs missing from the face actually used, " << label.actualFace;
}

void CheckPicture(const Capture& capture, const Layout& layout, const Observation& seen)
{
    ASSERT_EQ(capture.width, layout.window.cx);
    ASSERT_EQ(capture.height, layout.window.cy);
    const int w = capture.width;
    const int h = capture.height;
    const COLORREF border = RGB(51, 51, 51);
    for (const POINT p : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}, POINT{w / 2, 0},
                          POINT{0, h / 2}, POINT{w - 1, h / 2}, POINT{w / 2, h - 1}})
    {
        EXPECT_EQ(capture.At(p.x, p.y), border) << "border at (" << p.x << ", " << p.y << ")";
    }
    EXPECT_EQ(capture.At(1, 1), RGB(255, 255, 255));
    EXPECT_EQ(capture.At(w - 2, h - 2), RGB(255, 255, 255));

    // The bar: filled up to 30 % of its width, empty beyond. (Its colours are checked through the
    // control: the platform may still draw it with a visual theme.)
    const RECT bar = AsRect(layout.bar);
    const int row = (bar.top + bar.bottom) / 2;
    const COLORREF empty = capture.At(bar.right - 3, row);
    int lastFilled = bar.left;
    for (int x = bar.left + 2; x < bar.right - 2; ++x)
    {
        lastFilled = capture.At(x, row) != empty ? x : lastFilled;
    }
    const int width = bar.right - bar.left;
    EXPECT_GE(lastFilled - bar.left, width * 25 / 100) << "bar filled up to 30 %";
    EXPECT_LE(lastFilled - bar.left, width * 32 / 100) << "bar filled up to 30 %";

    // Each line drawn in its colour, centred, starting at the label's top.
    struct Line
    {
        const char* name;
        RECT rect;
        COLORREF colour;
    };
    for (const Line& line :
         {Line{"job", seen.job.rect, RGB(35, 35, 35)}, Line{"wait", seen.wait.rect, RGB(98, 99, 109)}})
    {
        const Ink ink = InkIn(capture, line.rect, line.colour);
        ASSERT_TRUE(ink.any) << line.name << " line not drawn";
        EXPECT_TRUE(ink.hasColour) << line.name << " line colour";
        EXPECT_TRUE(ink.nothingDarker) << line.name << " line colour";
        const int inkCentre = (ink.bounds.left + ink.bounds.right) / 2;
        const int labelCentre = (line.rect.left + line.rect.right) / 2;
        EXPECT_NEAR(inkCentre, labelCentre, 3) << line.name << " line centred";
        EXPECT_LT(ink.bounds.top - line.rect.top, (line.rect.bottom - line.rect.top) / 2) << line.name;
    }
}

// One dialog: its texts, layout, bar and ending, and a screenshot.
void RunDialog(const Layout& layout, const Language& language, const JobRun& run, const Ending& ending)
{
    SCOPED_TRACE(std::string(language.name) + " " + run.name + " at " + std::to_string(layout.dpi) +
                 " DPI, ended by " + ending.name);
    ObservedDialog dialog(DialogJobFor(run.uninstall, run.initialInstall), LocalizedTextSource(language.id));
    Observation seen;
    std::thread driver([&] { Drive(dialog, ending, seen); });
    const INT_PTR result = dialog.DoModal();
    driver.join();

    ASSERT_TRUE(seen.appeared) << "DoModal gave " << result;
    EXPECT_EQ(result, ending.result);
    EXPECT_TRUE(seen.readyEventSet) << "the posts were handled before the dialog's set-up had ended";

    EXPECT_EQ(seen.window.right - seen.window.left, layout.window.cx);
    EXPECT_EQ(seen.window.bottom - seen.window.top, layout.window.cy);
    EXPECT_NEAR((seen.window.left + seen.window.right) / 2, (seen.workArea.left + seen.workArea.right) / 2,
                1);
    EXPECT_NEAR((seen.window.top + seen.window.bottom) / 2, (seen.workArea.top + seen.workArea.bottom) / 2,
                1);

    const bool korean = &language == &kKorean;
    CheckLabel(seen.job, GetLocalizedText(language.id, run.jobText).GetString(), layout.jobLabel,
               layout.jobFontHeight, FW_BOLD, korean);
    CheckLabel(seen.wait, GetLocalizedText(language.id, 3).GetString(), layout.waitLabel,
               layout.waitFontHeight, FW_NORMAL, korean);

    const RECT bar = AsRect(layout.bar);
    EXPECT_TRUE(EqualRect(&seen.bar, &bar));
    EXPECT_EQ(seen.range.iLow, 0);
    EXPECT_EQ(seen.range.iHigh, 100);
    ASSERT_TRUE(seen.synced);
    EXPECT_EQ(seen.barPosition, 30) << "the bar shows the last percent received";
    EXPECT_EQ(seen.auxPosition, 45);
    EXPECT_EQ(seen.barColour, RGB(64, 120, 255));
    EXPECT_EQ(seen.barBackground, RGB(229, 229, 229));

    const std::wstring name = L"progress-dialog-" + std::wstring(CStringW(language.name).GetString()) + L"-" +
                              std::wstring(CStringW(run.name).GetString()) + L"-" +
                              std::to_wstring(layout.dpi) + L"dpi.png";
    EXPECT_TRUE(ui_test::SavePng(seen.capture, ui_test::ArtifactsFolder() / name));
    CheckPicture(seen.capture, layout, seen);
}

// The child run: every language, job and ending at the DPI that the parent set.
TEST(ProgressDialogChild, AtTheDpiOfThisProcess)
{
    const wchar_t* dpiText = _wgetenv(kDpiVariable);
    if (dpiText == nullptr)
    {
        GTEST_SKIP() << "runs as a child of ProgressDialog.OnScreenAtEachDpi";
    }
    const int dpi = _wtoi(dpiText);
    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts)
    {
        layout = candidate.dpi == dpi ? &candidate : layout;
    }
    ASSERT_NE(layout, nullptr);
    ASSERT_FLOAT_EQ(SystemDpiScale(), static_cast<float>(dpi / 96.0))
        << "the system does not report the DPI set";

    ui_test::GdiplusSession gdiplus;
    CWinApp app(L"dialog test"); // the framework's application object, as in the launcher
    size_t endingIndex = 0;
    for (const Language* language : {&kKorean, &kEnglish})
    {
        for (const JobRun& run : kRuns)
        {
            RunDialog(*layout, *language, run, kEndings[endingIndex++ % std::size(kEndings)]);
        }
    }
}

TEST(ProgressDialog, OnScreenAtEachDpi)
{
    // Korean Windows has this face; under Wine it is a Korean font of the host's, as the system's
    // font substitutes name it.
    const wchar_t substitute[] = L"NanumGothic";
    const ui_test::ScopedRegistryValue face(
        HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", kDialogFace,
        REG_SZ, substitute, sizeof(substitute));
    ASSERT_TRUE(face.IsSet());
    for (const Layout& layout : kLayouts)
    {
        const DWORD dpi = static_cast<DWORD>(layout.dpi);
        const ui_test::ScopedRegistryValue logPixels(HKEY_CURRENT_USER, L"Control Panel\\Desktop",
                                                     L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
        ASSERT_TRUE(logPixels.IsSet());
        const test_support::ScopedEnvironmentVariable dpiMark(kDpiVariable, std::to_wstring(layout.dpi));
        const auto log =
            ui_test::ArtifactsFolder() / (L"progress-dialog-" + std::to_wstring(layout.dpi) + L"dpi.log");
        const test_support::ChildResult child =
            test_support::RunSelf(L"--gtest_filter=ProgressDialogChild.* --gtest_color=no", log, 120000);
        const std::string output = test_support::ReadFileBytes(log);
        EXPECT_TRUE(child.finished) << layout.dpi << " DPI: the child run did not end\n" << output;
        EXPECT_EQ(child.exitCode, 0u) << layout.dpi << " DPI\n" << output;
        EXPECT_NE(output.find("[       OK ] ProgressDialogChild.AtTheDpiOfThisProcess"), std::string::npos)
            << layout.dpi << " DPI: the child did not run the dialogs\n"
            << output;
    }
}
} // namespace
