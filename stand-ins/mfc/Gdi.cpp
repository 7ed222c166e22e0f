/*
 * Owns a single GDI handle per object. Attach deletes the current handle before taking a new one,
 * Detach hands ownership back to the caller, and DeleteObject destroys the handle. The Create
 * functions pass the new handle straight to Attach, so a failed creation returns FALSE and keeps
 * the old object.
 */
#include "afxwin.h"

BOOL CGdiObject::Attach(HGDIOBJ hObject)
{
    // Refusing null here is what keeps the previous object when creation fails.
    if (hObject == nullptr)
    {
        return FALSE;
    }
    DeleteObject();
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() noexcept
{
    const HGDIOBJ hObject = m_hObject;
    m_hObject = nullptr;
    return hObject;
}

BOOL CGdiObject::DeleteObject()
{
    if (m_hObject == nullptr)
    {
        return FALSE;
    }
    // Nothing attached gives FALSE without a call.
    return ::DeleteObject(Detach());
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision,
                       BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily, LPCWSTR lpszFacename)
{
    return Attach(::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline,
                                cStrikeOut, nCharSet, nOutPrecision, nClipPrecision, nQuality,
                                nPitchAndFamily, lpszFacename));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont)
{
    return Attach(::CreateFontIndirectW(lpLogFont));
}

int CFont::GetLogFont(LOGFONTW* pLogFont) const
{
    if (m_hObject == nullptr)
    {
        // With no font attached, 0 is returned, the same as GetObjectW's failure value, and
        // pLogFont is left untouched.
        return 0;
    }
    return ::GetObjectW(m_hObject, sizeof(LOGFONTW), pLogFont);
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor)
{
    return Attach(::CreatePen(nPenStyle, nWidth, crColor));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight)
{
    // A null pDC gives a bitmap compatible with the screen.
    return Attach(::CreateCompatibleBitmap(pDC != nullptr ? pDC->m_hDC : nullptr, nWidth, nHeight));
}
