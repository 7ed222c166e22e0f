// The label control painting on a real window: its lines, mark-up, background and image.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "StaticImage.h"
#include "YStatic.h"
#include "ui_test_support.h"

namespace
{
using ui_test::Capture;

// The host window's background, and the colour that InkBands and InkColumns treat as empty.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A white popup window holding labels, shown and painted for the captures.
class LabelHost : public ::testing::Test
{
protected:
    // Registered once for the whole suite; the result is not checked, and the window creation in
    // SetUp is what fails if the class is missing.
    static void SetUpTestSuite()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"LabelPaintHost";
        ::RegisterClassW(&wc);
    }

    void SetUp() override
    {
        // A frameless popup at the screen origin, so its window and client coordinates coincide,
        // and the positions given to AddLabel are the positions checked in the captures.
        m_host = ::CreateWindowExW(0, L"LabelPaintHost", L"", WS_POPUP, 0, 0, 400, 400, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_host, nullptr);
    }
    void TearDown() override
    {
        // The label objects are released while their static windows still exist; destroying the
        // host then destroys those child windows with it.
        m_labels.clear();
        ::DestroyWindow(m_host);
    }

    // A label bound to a new static at (x, y), sized w x h, in a 16-pixel font.
    CYStatic& AddLabel(int x, int y, int w, int h, const wchar_t* text, DWORD style = SS_LEFT)
    {
        const HWND hWnd = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                            m_host, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        // Held by unique_ptr, so the returned reference stays valid when later labels grow the
        // vector.
        m_labels.push_back(std::make_unique<CYStatic>());
        CYStatic& label = *m_labels.back();
        EXPECT_TRUE(label.SubclassWindow(hWnd));
        // Every label gets the same 16-pixel Tahoma font, so line heights and widths compare
        // across labels in one test.
        label.SetTextFont(16, FW_NORMAL, L"Tahoma");
        return label;
    }

    Capture Paint()
    {
        ::ShowWindow(m_host, SW_SHOWNOACTIVATE);
        ::RedrawWindow(m_host, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // The window is shown without activation and redrawn with RDW_UPDATENOW, so the host and
        // every child have painted before the capture.
        return ui_test::CaptureWindow(m_host);
    }

    HWND m_host = nullptr;
    std::vector<std::unique_ptr<CYStatic>> m_labels;
};

// Rows of a rectangle of the capture that hold anything but white, as runs (top, bottom).
std::vector<std::pair<int, int>> InkBands(const Capture& capture, const RECT& r)
{
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    // Example: ink in rows 3, 4, 5 and 8 gives {(3, 6), (8, 9)}, with exclusive bottoms.
    for (int y = r.top; y < r.bottom; ++y)
    {
        bool ink = false;
        for (int x = r.left; x < r.right && !ink; ++x)
        {
            ink = capture.At(x, y) != kWhite;
        }
        // A band opens on the first inked row after a white one; later inked rows only move its
        // bottom.
        if (ink && !inBand)
        {
            bands.emplace_back(y, y + 1);
        }
        if (ink)
        {
            bands.back().second = y + 1;
        }
        inBand = ink;
    }
    return bands;
}

// The columns of a rectangle that hold anything but white: [left, right), or {0, 0}.
std::pair<int, int> InkColumns(const Capture& capture, const RECT& r)
{
    // INT_MAX survives only when no pixel is inked, which is reported as {0, 0}; callers test the
    // right end against 0.
    int left = INT_MAX;
    int right = INT_MIN;
    for (int y = r.top; y < r.bottom; ++y)
    {
        for (int x = r.left; x < r.right; ++x)
        {
            if (capture.At(x, y) != kWhite)
            {
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        }
    }
    return left == INT_MAX ? std::pair<int, int>{0, 0} : std::pair<int, int>{left, right};
}

TEST_F(LabelHost, LinesStackByTheLineHeight)
{
    CYStatic& breaks = AddLabel(10, 10, 300, 80, L"bd\nbd\r\nbd");
    CYStatic& markup = AddLabel(10, 100, 300, 80, L"bd\n<br>bd\nbd");
    markup.SetMarkup(true);
    const Capture capture = Paint();
    ASSERT_FALSE(capture.pixels.empty());
    // The label's own line height is the expected distance between line tops; requiring more than
    // 10 pixels rules out a degenerate value.
    const int lineHeight = breaks.GetLineHeight();
    ASSERT_GT(lineHeight, 10);

    const auto lines = InkBands(capture, {10, 10, 310, 90});
    ASSERT_EQ(lines.size(), 3u) << "a line feed and a CR LF each end a line";
    EXPECT_EQ(lines[1].first - lines[0].first, lineHeight);
    EXPECT_EQ(lines[2].first - lines[1].first, lineHeight);
    EXPECT_LT(lines[0].first, 10 + lineHeight) << "the first line at the top";

    // "<br>" moves its line and every later line down by 10 pixels.
    const auto spaced = InkBands(capture, {10, 100, 310, 180});
    ASSERT_EQ(spaced.size(), 3u);
    // The "<br>" line starts 10 pixels further down than a plain line would, and the line after it
    // keeps the plain spacing.
    EXPECT_EQ(spaced[1].first - spaced[0].first, lineHeight + 10);
    EXPECT_EQ(spaced[2].first - spaced[1].first, lineHeight);
    // Its tag is not drawn: the line is as wide as a line without it.
    const auto first = InkColumns(capture, {10, spaced[0].first, 310, spaced[0].second});
    const auto second = InkColumns(capture, {10, spaced[1].first, 310, spaced[1].second});
    EXPECT_EQ(second.second - second.first, first.second - first.first);
}

TEST_F(LabelHost, BoldMarkupAndTagsAsText)
{
    // Three labels with the same four characters: plain, bold with mark-up on, and tags as text
    // with mark-up off.
    AddLabel(10, 10, 300, 30, L"mmmm");
    CYStatic& bold = AddLabel(10, 50, 300, 30, L"<b>mmmm</b>");
    bold.SetMarkup(true);
    AddLabel(10, 90, 300, 30, L"<b>mmmm</b>"); // mark-up off: the tags are text
    const Capture capture = Paint();
    const auto plain = InkColumns(capture, {10, 10, 310, 40});
    const auto boldInk = InkColumns(capture, {10, 50, 310, 80});
    const auto tagged = InkColumns(capture, {10, 90, 310, 120});
    const int plainWidth = plain.second - plain.first;
    ASSERT_GT(plainWidth, 0);
    EXPECT_GT(boldInk.second - boldInk.first, plainWidth) << "drawn bold";
    // Bold widens the ink by less than half, while drawn tags add more than half, which tells the
    // two cases apart.
    EXPECT_LT(boldInk.second - boldInk.first, plainWidth * 3 / 2) << "without its tags";
    EXPECT_GT(tagged.second - tagged.first, plainWidth * 3 / 2) << "tags drawn as text";
}

TEST_F(LabelHost, CentredLineAndItsWidth)
{
    CYStatic& label = AddLabel(20, 10, 360, 30, L"abc xyz", SS_CENTER);
    const Capture capture = Paint();
    const auto ink = InkColumns(capture, {20, 10, 380, 40});
    ASSERT_NE(ink.second, 0);
    // The label spans x 20 to 380, so a centred line's ink has its middle at 200, within 2 pixels.
    EXPECT_NEAR((ink.first + ink.second) / 2, 200, 2);

    const HDC dc = ::CreateCompatibleDC(nullptr);
    // Measures with the font the label reports through WM_GETFONT, so GetLastLineWidth must equal
    // the extent of the whole one-line text.
    const HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label.m_hWnd, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, L"abc xyz", 7, &extent);
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    EXPECT_EQ(label.GetLastLineWidth(), extent.cx);
}

TEST_F(LabelHost, WrapsAtTheLabelWidth)
{
    AddLabel(10, 10, 60, 100, L"wwwwwwwwwwwwwwwwwwww");
    const Capture capture = Paint();
    // The label spans x 10 to 70, and twenty "w" characters cannot fit into 60 pixels on one line.
    const auto lines = InkBands(capture, {10, 10, 70, 110});
    EXPECT_GE(lines.size(), 2u);
    // Nothing beyond the label's right edge, since the label clips; but no line is cut short
    // either: each line reaches close to the edge.
    const auto firstLine = InkColumns(capture, {10, lines[0].first, 70, lines[0].second});
    // The first line's ink must end past x 56, so a wrap leaves no more than 14 pixels unused at
    // the edge.
    EXPECT_GT(firstLine.second, 70 - 14);
}

TEST_F(LabelHost, NarrowerThanASpaceDrawsNothing)
{
    // Two pixels wide, which is too narrow for any line, so nothing is inked in the label's
    // rectangle.
    AddLabel(10, 10, 2, 30, L"MMM");
    const Capture capture = Paint();
    EXPECT_TRUE(InkBands(capture, {10, 10, 12, 40}).empty());
}

TEST_F(LabelHost, OpaqueLabelFillsItsBackground)
{
    CYStatic& label = AddLabel(10, 10, 100, 30, L"x");
    label.SetTransparent(false);
    label.SetBackColor(RGB(200, 230, 200));
    const Capture capture = Paint();
    // Away from the text: its cell is drawn with the device context's own background.
    EXPECT_EQ(capture.At(100, 12), RGB(200, 230, 200));
    EXPECT_EQ(capture.At(109, 39), RGB(200, 230, 200));
    EXPECT_EQ(capture.At(110, 40), kWhite);
    // The fill is not white, so every row of the label counts as inked, and together they form a
    // single band.
    EXPECT_EQ(InkBands(capture, {10, 10, 110, 40}).size(), 1u);
}

TEST_F(LabelHost, ImageWithColourKeyShowsTheParentThrough)
{
    ui_test::GdiplusSession gdiplus;
    auto image = std::make_unique<StaticImage>();
    image->width = 8;
    image->height = 8;
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(8, 8, PixelFormat32bppARGB);
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            // The left four columns are magenta, the right four dark blue.
            bitmap->SetPixel(x, y, x < 4 ? Gdiplus::Color(255, 255, 0, 255) : Gdiplus::Color(255, 0, 0, 200));
        }
    }
    image->image = std::move(bitmap);
    image->colorKey = true;

    CYStatic& label = AddLabel(10, 10, 40, 40, L"text");
    label.SetImage(image.release(), false); // the label owns it now
    const Capture capture = Paint();
    // The image sits at the label's origin here: capture x 11 is image column 1 (magenta, keyed
    // out) and x 16 is column 6 (blue).
    EXPECT_EQ(capture.At(11, 12), kWhite) << "magenta is the colour key";
    EXPECT_EQ(capture.At(16, 12), RGB(0, 0, 200));
    EXPECT_EQ(capture.At(30, 30), kWhite) << "no text in image mode";
    m_labels.clear(); // frees the image while GDI+ still runs
}
TEST_F(LabelHost, MouseChangesNothingUnlessAHoverColourIsOn)
{
    CYStatic& plain = AddLabel(10, 10, 100, 30, L"plain");
    CYStatic& hover = AddLabel(10, 50, 100, 30, L"hover");
    hover.EnableHoverColor(true, RGB(255, 0, 0));
    Paint();
    // Right after Paint, neither label has a pending update region.
    RECT dirty{};
    ASSERT_FALSE(::GetUpdateRect(plain.m_hWnd, &dirty, FALSE));
    ASSERT_FALSE(::GetUpdateRect(hover.m_hWnd, &dirty, FALSE));

    ::SendMessageW(plain.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ::SendMessageW(hover.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    // A mouse move alone leaves the plain label valid, while the hover label invalidates itself.
    EXPECT_FALSE(::GetUpdateRect(plain.m_hWnd, &dirty, FALSE));
    EXPECT_TRUE(::GetUpdateRect(hover.m_hWnd, &dirty, FALSE)) << "redrawn in the hover colour";

    const Capture capture = Paint();
    bool red = false;
    // Any pure red pixel in the hover label's rectangle shows that the hover colour was drawn.
    for (int y = 50; y < 80; ++y)
    {
        for (int x = 10; x < 110; ++x)
        {
            red = red || capture.At(x, y) == RGB(255, 0, 0);
        }
    }
    EXPECT_TRUE(red);
}
} // namespace
