/*
 * Wraps a pair of device-context handles: m_hDC receives output and m_hAttribDC answers queries.
 * Attach sets both to one handle, so most calls touch a single DC. Setters update the attribute DC
 * first when the two differ, and the returned value comes from the output DC. The destructor
 * deletes an attached DC, while CPaintDC takes its DC from BeginPaint and detaches it before that
 * deletion, so EndPaint alone releases it.
 */
#include "afxwin.h"

#include <string>

CDC::~CDC()
{
    DeleteDC();
}

BOOL CDC::CreateCompatibleDC(CDC* pDC)
{
    // A null pDC gives a DC compatible with the screen.
    const HDC hDC = ::CreateCompatibleDC(pDC != nullptr ? pDC->m_hAttribDC : nullptr);
    if (hDC == nullptr)
    {
        return FALSE;
    }
    // The old DC is deleted only after the new one exists, so a failed call leaves the object as
    // it was.
    DeleteDC();
    return Attach(hDC);
}

BOOL CDC::DeleteDC()
{
    if (m_hDC == nullptr)
    {
        return FALSE;
    }
    return ::DeleteDC(Detach());
}

BOOL CDC::Attach(HDC hDC)
{
    // Attaching over an existing DC is refused; the caller must Detach or DeleteDC first, as
    // CreateCompatibleDC does.
    if (hDC == nullptr || m_hDC != nullptr)
    {
        return FALSE;
    }
    m_hDC = hDC;
    m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach() noexcept
{
    const HDC hDC = m_hDC;
    m_hDC = nullptr;
    m_hAttribDC = nullptr;
    return hDC;
}

HGDIOBJ CDC::SelectObject(HGDIOBJ hObject)
{
    HGDIOBJ previous = nullptr;
    // When the handles differ, both DCs get the object, and the returned previous object is the
    // one taken from m_hDC.
    if (m_hDC != m_hAttribDC && m_hAttribDC != nullptr)
    {
        previous = ::SelectObject(m_hAttribDC, hObject);
    }
    if (m_hDC != nullptr)
    {
        previous = ::SelectObject(m_hDC, hObject);
    }
    return previous;
}

COLORREF CDC::SetTextColor(COLORREF crColor)
{
    if (m_hDC != m_hAttribDC && m_hAttribDC != nullptr)
    {
        ::SetTextColor(m_hAttribDC, crColor);
    }
    return ::SetTextColor(m_hDC, crColor);
}

COLORREF CDC::SetBkColor(COLORREF crColor)
{
    if (m_hDC != m_hAttribDC && m_hAttribDC != nullptr)
    {
        ::SetBkColor(m_hAttribDC, crColor);
    }
    return ::SetBkColor(m_hDC, crColor);
}

int CDC::SetBkMode(int nBkMode)
{
    if (m_hDC != m_hAttribDC && m_hAttribDC != nullptr)
    {
        ::SetBkMode(m_hAttribDC, nBkMode);
    }
    return ::SetBkMode(m_hDC, nBkMode);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr)
{
    // An opaque text output of nothing fills the rectangle with the background colour without a brush.
    const COLORREF previous = ::SetBkColor(m_hDC, clr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, previous);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr)
{
    // Width and height become the right and bottom edges: x 10 and cx 5 give right 15.
    const RECT rect{x, y, x + cx, y + cy};
    FillSolidRect(&rect, clr);
}

POINT CDC::MoveTo(int x, int y)
{
    POINT previous{};
    ::MoveToEx(m_hDC, x, y, &previous);
    return previous;
}

BOOL CDC::LineTo(int x, int y)
{
    return ::LineTo(m_hDC, x, y);
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon)
{
    return ::DrawIcon(m_hDC, x, y, hIcon);
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop)
{
    // A null source becomes a null HDC, which is usable only with raster operations that read no
    // source.
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC != nullptr ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                    dwRop);
}

int CDC::DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat)
{
    return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
}

int CDC::DrawText(const CString& str, LPRECT lpRect, UINT nFormat)
{
    return DrawText(str.GetString(), str.GetLength(), lpRect, nFormat);
}

int CDC::DrawTextEx(const CString& str, LPRECT lpRect, UINT nFormat, LPDRAWTEXTPARAMS lpDTParams)
{
    // DrawTextExW may write into its text (DT_MODIFYSTRING): it gets a copy of its own.
    std::wstring text(str.GetString(), static_cast<size_t>(str.GetLength()));
    // The length is passed explicitly, so the copy needs no terminator count.
    return ::DrawTextExW(m_hDC, text.data(), static_cast<int>(text.size()), lpRect, nFormat, lpDTParams);
}

SIZE CDC::GetTextExtent(LPCWSTR lpszString, int nCount) const
{
    SIZE size{};
    ::GetTextExtentPoint32W(m_hAttribDC, lpszString, nCount, &size);
    return size;
}

int CDC::SaveDC()
{
    int saved = 0;
    if (m_hAttribDC != nullptr)
    {
        saved = ::SaveDC(m_hAttribDC);
    }
    // When the handles differ, both are saved and the index returned is the one from m_hDC, so
    // RestoreDC applies that same index to both.
    if (m_hDC != m_hAttribDC && m_hDC != nullptr)
    {
        saved = ::SaveDC(m_hDC);
    }
    return saved;
}

BOOL CDC::RestoreDC(int nSavedDC)
{
    BOOL restored = TRUE;
    if (m_hDC != m_hAttribDC && m_hDC != nullptr)
    {
        restored = ::RestoreDC(m_hDC, nSavedDC);
    }
    if (m_hAttribDC != nullptr)
    {
        // The attribute DC is restored even if the output DC failed; the result is TRUE only when
        // both succeed.
        restored = ::RestoreDC(m_hAttribDC, nSavedDC) && restored;
    }
    return restored;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
{
    // pWnd must already hold a window; m_ps keeps the paint data that EndPaint needs later.
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // Detaching leaves nothing for ~CDC to delete, since a BeginPaint DC is released by EndPaint
    // and not by DeleteDC.
    Detach();
}
