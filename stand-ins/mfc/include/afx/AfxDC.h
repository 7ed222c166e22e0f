#pragma once
// Device contexts.
#include <windows.h>
#include <atlstr.h>
#include "AfxGdi.h"

class CWnd;

// A device context. m_hDC receives the drawing, m_hAttribDC answers queries (text extents);
// both are the same handle unless a derived class redirects the drawing.
// Like its model, the object deletes the handle it holds when it dies: wrappers of borrowed
// handles (CPaintDC) detach theirs first.
class CDC
{
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC();

    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;

    operator HDC() const noexcept { return m_hDC; }
    HDC GetSafeHdc() const noexcept { return m_hDC; }

    // A memory device context compatible with pDC (with the screen when pDC is null).
    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();
    BOOL Attach(HDC hDC);
    HDC Detach() noexcept;

    // Returns the object that was selected before (null on failure).
    HGDIOBJ SelectObject(HGDIOBJ hObject);
    HGDIOBJ SelectObject(CGdiObject* pObject) { return SelectObject(pObject->GetSafeHandle()); }

    COLORREF SetTextColor(COLORREF crColor);
    COLORREF SetBkColor(COLORREF crColor);
    int SetBkMode(int nBkMode);
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
    POINT MoveTo(int x, int y);
    BOOL LineTo(int x, int y);
    BOOL DrawIcon(int x, int y, HICON hIcon);
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);

    int DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat);
    int DrawText(const CString& str, LPRECT lpRect, UINT nFormat);
    int DrawTextEx(const CString& str, LPRECT lpRect, UINT nFormat, LPDRAWTEXTPARAMS lpDTParams);
    SIZE GetTextExtent(LPCWSTR lpszString, int nCount) const;
    SIZE GetTextExtent(const CString& str) const { return GetTextExtent(str.GetString(), str.GetLength()); }

    int SaveDC();
    virtual BOOL RestoreDC(int nSavedDC);
};

// Painting of a window between BeginPaint and EndPaint, for the life of the object.
class CPaintDC : public CDC
{
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};
