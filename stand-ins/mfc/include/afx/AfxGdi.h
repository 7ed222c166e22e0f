#pragma once
// GDI objects owned by C++ objects: the handle is deleted with the object.
#include <windows.h>

class CDC;

class CGdiObject
{
public:
    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject() { DeleteObject(); }

    HGDIOBJ m_hObject = nullptr;

    HGDIOBJ GetSafeHandle() const noexcept { return m_hObject; }
    // Takes ownership of hObject, deleting the object held before. False (and nothing changed)
    // when hObject is null.
    BOOL Attach(HGDIOBJ hObject);
    // Gives up ownership without deleting.
    HGDIOBJ Detach() noexcept;
    // Deletes the object held, if any. False when there was none or GDI refused.
    BOOL DeleteObject();
};

class CFont : public CGdiObject
{
public:
    operator HFONT() const noexcept { return static_cast<HFONT>(m_hObject); }

    // Each Create* replaces the font held; false (and the old font kept) when GDI makes none.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCWSTR lpszFacename);
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
    // The font's description; 0 when there is no font.
    int GetLogFont(LOGFONTW* pLogFont) const;
};

class CPen : public CGdiObject
{
public:
    operator HPEN() const noexcept { return static_cast<HPEN>(m_hObject); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
};

class CBitmap : public CGdiObject
{
public:
    operator HBITMAP() const noexcept { return static_cast<HBITMAP>(m_hObject); }
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
};
