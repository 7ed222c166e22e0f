#pragma once
// The dialog's text label: its own font and colour, drawn transparently over the parent, long
// text wrapped at any character to the control's width.
#include <afxwin.h>

#include <memory>

struct StaticImage;

class CYStatic : public CStatic
{
public:
    CYStatic();
    ~CYStatic() override;

    // A font of the given cell height (pixels), weight (400 normal, 700 bold) and face becomes the
    // label's font (see CreateFontWithFallback), and the line height follows it.
    void SetTextFont(int nHeight, int nWeight, const CString& strFace);
    // Replaces font's object with a new one of that height, weight and face, or of the fall-back
    // face when GDI makes none of that face. The font is left empty when both fail.
    static void CreateFontWithFallback(CFont& font, int nHeight, int nWeight, const CString& strFace);
    // Gives the window font (null for the system font) and measures the line height with it.
    void UpdateFont(CFont& font);

    void SetTextColor(COLORREF clr) noexcept { m_clrText = clr; }
    COLORREF GetTextColor() const noexcept { return m_clrText; }
    // Options the launcher leaves off. The owner invalidates the label after changing them.
    void SetBackColor(COLORREF clr) noexcept { m_clrBack = clr; }
    void EnableHoverColor(bool enable, COLORREF clr = 0) noexcept;
    void EnablePressedColor(bool enable, COLORREF clr = 0) noexcept;
    void SetTransparent(bool transparent) noexcept { m_bTransparent = transparent; }
    void SetUnderlineOnHover(bool underline) noexcept { m_bUnderlineOnHover = underline; }
    void SetMarkup(bool markup) noexcept { m_bMarkup = markup; }
    void SetLineSpacing(int pixels) noexcept { m_nLineSpacing = pixels; }
    // Shows pImage instead of the text (null: the text again). The label frees an image it is
    // given unless bShared says that the giver keeps it.
    void SetImage(StaticImage* pImage, bool bShared);

    // Pixels from the top of one line to the top of the next; 0 until a font is set.
    int GetLineHeight() const noexcept { return m_nLineHeight; }
    // Width of the last line drawn, in pixels.
    int GetLastLineWidth() const noexcept { return m_nLastLineWidth; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);
    // Colours for the default painting of a static: the text colour in use, the background
    // colour, and a hollow brush so that the parent's background shows through.
    HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);

private:
    void DrawControl();
    void DrawMarkupText(CDC& dc);
    COLORREF CurrentTextColor() const noexcept;
    void OnMouseMove(UINT nFlags);
    void OnMouseLeave();
    // True when the press landed on the text and the default processing should run.
    bool OnLButtonDown(UINT nFlags, POINT point);
    void OnLButtonUp();

    BOOL m_bHover = FALSE;
    BOOL m_bPressed = FALSE;
    RECT m_rcHit{};
    COLORREF m_clrText = RGB(35, 35, 35);
    COLORREF m_clrBack = RGB(255, 255, 255);
    COLORREF m_clrHover = 0;
    COLORREF m_clrPressed = 0;
    BOOL m_bUseHoverColor = FALSE;
    BOOL m_bUsePressedColor = FALSE;
    BOOL m_bTransparent = TRUE;
    BOOL m_bUnderlineOnHover = FALSE;
    BOOL m_bMarkup = FALSE;
    BOOL m_bFontSet = FALSE;
    int m_nLineSpacing = 0;
    int m_nLineHeight = 0;
    int m_nLastLineWidth = 0;
    CFont m_font;
    StaticImage* m_pImage = nullptr;
    std::unique_ptr<StaticImage> m_ownedImage; // m_pImage when the label owns it
    bool m_bImageMode = false;
    BOOL m_bImageShared = FALSE;
};
