/*
 * Draws a label over a CStatic. DrawControl paints either an image or the window text; the text is
 * wrapped into lines by BreakLabelLines and, when enabled, read as mark-up by PrepareLabelLine.
 * SetTextFont creates the font, with a fall-back face, and UpdateFont installs it and measures
 * m_nLineHeight, which both the line stepping and the click hit area use. The mouse handlers keep
 * m_bHover and m_bPressed, which CurrentTextColor turns into the pressed, hover or normal colour.
 */
#include "YStatic.h"

#include "BufferDC.h"
#include "FontFaces.h"
#include "LabelLayout.h"
#include "StaticImage.h"

namespace
{
// Extra pixels above a mark-up line that begins with "<br>", and every line after it.
constexpr int kBreakSpace = 10;

// WM_GETFONT returns null while the window uses the system font.
HFONT WindowFont(HWND hWnd)
{
    return reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
}

// A copy of font with some change to its description; empty when font cannot be described.
template <typename Change> void DeriveFont(HFONT font, CFont& derived, Change change)
{
    LOGFONTW description{};
    if (font != nullptr && ::GetObjectW(font, sizeof(description), &description) == sizeof(description))
    {
        change(description);
        derived.CreateFontIndirect(&description);
    }
}
} // namespace

CYStatic::CYStatic() = default;

CYStatic::~CYStatic() = default;

void CYStatic::SetTextFont(int nHeight, int nWeight, const CString& strFace)
{
    // The font lives in m_font so that the handle given to the window stays valid for as long as
    // the label exists.
    CreateFontWithFallback(m_font, nHeight, nWeight, strFace);
    UpdateFont(m_font);
}

void CYStatic::CreateFontWithFallback(CFont& font, int nHeight, int nWeight, const CString& strFace)
{
    // CreateFont attaches a new handle, which needs the CFont to be empty first.
    font.DeleteObject();
    const auto create = [&](const CString& face) {
        return font.CreateFont(nHeight, 0, 0, 0, nWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, face);
    };
    if (!create(strFace))
    {
        create(g_strFontMalgunGothic);
    }
}

void CYStatic::UpdateFont(CFont& font)
{
    // The font is marked as set even when the measuring below fails; in that case the line height
    // keeps its old value.
    m_bFontSet = TRUE;
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font.GetSafeHandle()), TRUE);

    CDC measuring;
    if (!measuring.CreateCompatibleDC(nullptr))
    {
        return;
    }
    // The font is read back from the window, so a null font measures with the memory DC's default
    // font.
    const HFONT current = WindowFont(m_hWnd);
    const HGDIOBJ previous = current != nullptr ? measuring.SelectObject(current) : nullptr;
    RECT bounds{};
    measuring.DrawTextEx(CString(L"Ag"), &bounds, DT_CALCRECT, nullptr);
    // Line height is the spacing plus the sample's height: spacing 2 and a 16-pixel sample give 18
    // pixels between line tops.
    m_nLineHeight = m_nLineSpacing + (bounds.bottom - bounds.top);
    if (previous != nullptr)
    {
        // Puts the DC's original font back before the DC is destroyed.
        measuring.SelectObject(previous);
    }
}

void CYStatic::EnableHoverColor(bool enable, COLORREF clr) noexcept
{
    m_bUseHoverColor = enable;
    m_clrHover = clr;
}

void CYStatic::EnablePressedColor(bool enable, COLORREF clr) noexcept
{
    m_bUsePressedColor = enable;
    m_clrPressed = clr;
}

void CYStatic::SetImage(StaticImage* pImage, bool bShared)
{
    // A shared image is never owned. An owned one replaces, and so frees, any image owned before.
    m_ownedImage.reset(bShared ? nullptr : pImage);
    m_pImage = pImage;
    m_bImageShared = bShared;
    // A null image returns the label to text mode.
    m_bImageMode = pImage != nullptr;
}

COLORREF CYStatic::CurrentTextColor() const noexcept
{
    // Pressed outranks hover, and hover outranks the plain text colour.
    if (m_bUsePressedColor && m_bPressed)
    {
        return m_clrPressed;
    }
    if (m_bUseHoverColor && m_bHover)
    {
        return m_clrHover;
    }
    return m_clrText;
}

LRESULT CYStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Client coordinates are signed 16-bit values; the casts keep positions left of or above the
    // control negative.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message)
    {
    case WM_PAINT:
        // All painting is done here, and returning skips the static's own painting.
        DrawControl();
        return 0;
    case WM_DRAWITEM:
        DrawControl();
        return TRUE;
    case WM_MOUSEMOVE:
        OnMouseMove(static_cast<UINT>(wParam));
        break;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_LBUTTONDOWN:
        // A press off the text goes to the parent and is swallowed here, so the static's default
        // handling never sees it.
        if (!OnLButtonDown(static_cast<UINT>(wParam), point))
        {
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        OnLButtonUp();
        break;
    default:
        break;
    }
    return CStatic::WindowProc(message, wParam, lParam);
}

BOOL CYStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
    {
        CDC dc;
        // The DC belongs to the parent's painting, so it is only attached for the call and then
        // detached, not deleted.
        dc.Attach(reinterpret_cast<HDC>(wParam));
        *pResult = reinterpret_cast<LRESULT>(CtlColor(&dc, message - WM_CTLCOLORMSGBOX));
        dc.Detach();
        return TRUE;
    }
    if (message == WM_DRAWITEM)
    {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        *pResult = TRUE;
        return TRUE;
    }
    return CStatic::OnChildNotify(message, wParam, lParam, pResult);
}

void CYStatic::DrawItem(LPDRAWITEMSTRUCT)
{
    DrawControl();
}

HBRUSH CYStatic::CtlColor(CDC* pDC, UINT)
{
    pDC->SetTextColor(CurrentTextColor());
    pDC->SetBkColor(m_clrBack);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

void CYStatic::DrawControl()
{
    if (m_bTransparent)
    {
        // Nothing fills the background on this path, so whatever the parent painted behind the
        // label stays visible.
        CPaintDC dc(this);
        if (m_bImageMode)
        {
            DrawStaticImage(m_pImage, dc, 1.0f);
            return;
        }
        dc.SetBkMode(TRANSPARENT);
        DrawMarkupText(dc);
        return;
    }
    CBufferDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // The opaque path fills the whole client area with m_clrBack before the image or text is
    // drawn.
    dc.FillSolidRect(&client, m_clrBack);
    if (m_bImageMode)
    {
        DrawStaticImage(m_pImage, dc, 1.0f);
        return;
    }
    DrawMarkupText(dc);
}

void CYStatic::DrawMarkupText(CDC& dc)
{
    HFONT font = WindowFont(m_hWnd);
    CFont underlined;
    // The underlined copy lives only for this draw; if it cannot be made, the plain font is kept.
    if (m_bUnderlineOnHover && m_bHover)
    {
        DeriveFont(font, underlined, [](LOGFONTW& description) { description.lfUnderline = TRUE; });
        if (underlined.GetSafeHandle() != nullptr)
        {
            font = underlined;
        }
    }
    // Without a font of its own the window draws in the device context's default font.
    const HGDIOBJ previousFont = font != nullptr ? dc.SelectObject(font) : nullptr;
    dc.SetTextColor(CurrentTextColor());

    const DWORD style = GetStyle();
    // DT_NOPREFIX draws '&' as itself rather than as an accelerator underline.
    UINT flags = DT_NOPREFIX;
    if ((style & SS_RIGHT) != 0)
    {
        flags |= DT_RIGHT;
    }
    else if ((style & SS_CENTER) != 0)
    {
        flags |= DT_CENTER;
    }
    if ((style & SS_ENDELLIPSIS) != 0)
    {
        flags |= DT_END_ELLIPSIS;
    }

    RECT client{};
    GetClientRect(&client);
    CString text;
    GetWindowText(text);
    // A control narrower than one space in the current font draws nothing, and m_nLastLineWidth
    // keeps its old value.
    if (client.right - client.left < dc.GetTextExtent(L" ", 1).cx)
    {
        // Too narrow for a single space: nothing is drawn.
    }
    else if ((style & SS_ENDELLIPSIS) != 0)
    {
        // Ellipsis text is drawn as a single line. The width recorded is the full text's, which
        // can be larger than what was shown.
        dc.DrawText(text, &client, flags);
        m_nLastLineWidth = dc.GetTextExtent(text).cx;
    }
    else
    {
        // The bold font is made once per draw, on the first bold line, and reused for later bold
        // lines.
        CFont bold;
        RECT line = client;
        for (const CString& raw :
             BreakLabelLines(text, client.right - client.left, DeviceTextWidth(dc.m_hAttribDC)))
        {
            const LabelLine prepared = PrepareLabelLine(raw, m_bMarkup != FALSE);
            if (prepared.bold)
            {
                if (bold.GetSafeHandle() == nullptr)
                {
                    DeriveFont(font, bold, [](LOGFONTW& description) { description.lfWeight = FW_BOLD; });
                }
                if (bold.GetSafeHandle() != nullptr)
                {
                    dc.SelectObject(&bold);
                }
            }
            else if (prepared.spaceBefore)
            {
                // The extra space moves this line and every later one down. A bold line never gets
                // it, even when it is marked for space.
                line.top += kBreakSpace;
                line.bottom += kBreakSpace;
            }
            dc.SetTextColor(CurrentTextColor());
            dc.DrawText(prepared.text, &line, flags);
            line.left = 0;
            line.top += m_nLineHeight;
            line.bottom += m_nLineHeight;
            line.right = client.right;
            // Overwritten on each line, so after the loop it holds the last line's width, which
            // OnLButtonDown uses for its hit area.
            m_nLastLineWidth = dc.GetTextExtent(prepared.text).cx;
            if (font != nullptr)
            {
                // Selects the base font again so that a bold line does not carry over to the next
                // one.
                dc.SelectObject(font);
            }
        }
    }
    if (previousFont != nullptr)
    {
        dc.SelectObject(previousFont);
    }
}

void CYStatic::OnMouseMove(UINT nFlags)
{
    // Leave tracking starts once per hover, and only when a hover or pressed colour is enabled;
    // otherwise mouse moves change nothing.
    if (m_bHover || !(m_bUseHoverColor || m_bUsePressedColor))
    {
        return;
    }
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    ::TrackMouseEvent(&track);
    m_bHover = TRUE;
    // Entering with the button already down shows the pressed colour at once.
    m_bPressed = (nFlags & MK_LBUTTON) != 0;
    Invalidate(TRUE);
}

void CYStatic::OnMouseLeave()
{
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    // TME_CANCEL ends the leave tracking; the next mouse move starts it again.
    track.dwFlags = TME_CANCEL | TME_LEAVE;
    track.hwndTrack = m_hWnd;
    ::TrackMouseEvent(&track);
    m_bHover = FALSE;
    Invalidate(TRUE);
}

bool CYStatic::OnLButtonDown(UINT nFlags, POINT point)
{
    // The hit area starts at the client origin and spans the line height by the last drawn line's
    // width. With a line height of 18 and a last width of 120, a press at (100, 10) lands on it
    // and one at (100, 25) does not.
    const RECT text{0, 0, m_nLastLineWidth, m_nLineHeight};
    if (::PtInRect(&text, point))
    {
        m_bPressed = TRUE;
        ::SetCapture(m_hWnd);
        m_rcHit = text;
        // Kept in screen coordinates because the release compares it with GetCursorPos.
        ClientToScreen(&m_rcHit);
        Invalidate(TRUE);
        return true;
    }
    // The parent gets the point in the label's client coordinates, not its own.
    if (const HWND parent = ::GetParent(m_hWnd); parent != nullptr)
    {
        ::SendMessageW(parent, WM_LBUTTONDOWN, nFlags, MAKELPARAM(point.x, point.y));
    }
    return false;
}

void CYStatic::OnLButtonUp()
{
    m_bPressed = FALSE;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Hover stays on only when the release is inside the hit rectangle, edges included.
    m_bHover = cursor.x >= m_rcHit.left && cursor.x <= m_rcHit.right && cursor.y >= m_rcHit.top &&
               cursor.y <= m_rcHit.bottom;
    ::ReleaseCapture();
    Invalidate(TRUE);
}
