#pragma once
// Flicker-free painting: the drawing of a paint cycle goes to an off-screen bitmap.
#include <afxwin.h>

// A paint device context whose drawing lands in a bitmap of the client's size, copied to the
// window when the object dies. When no bitmap can be made, drawing goes straight to the window.
class CBufferDC : public CPaintDC
{
public:
    explicit CBufferDC(CWnd* pWnd);
    ~CBufferDC() override;

    // RestoreDC of the base; then, when asked for with ReselectBitmapOnRestore, the bitmap is
    // selected again (a saved state from before the bitmap would otherwise take it out).
    BOOL RestoreDC(int nSavedDC) override;
    void ReselectBitmapOnRestore(bool reselect) noexcept { m_bReselectBitmap = reselect; }

private:
    HDC m_hPaintDC = nullptr;
    HDC m_hPaintAttribDC = nullptr;
    CDC m_memDC;
    CBitmap m_bitmap;
    HGDIOBJ m_hOldBitmap = nullptr;
    RECT m_rcClient{};
    bool m_bReselectBitmap = false;
};
