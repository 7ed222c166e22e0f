/*
 * Wraps progress-bar messages sent to the control's window. The range setter packs both limits
 * into one LPARAM, and the getter reads them back through a PBRANGE. The setters return the
 * control's previous position or colour.
 */
#include "afxcmn.h"

void CProgressCtrl::SetRange(short nLower, short nUpper)
{
    // MAKELPARAM puts nLower in the low word and nUpper in the high word, which limits both to 16
    // bits.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper));
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const
{
    // The control fills the structure with both limits, and the message's return value is not
    // used.
    PBRANGE range{};
    ::SendMessageW(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    nLower = range.iLow;
    nUpper = range.iHigh;
}

int CProgressCtrl::SetPos(int nPos)
{
    // The previous position is returned.
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos)));
}

int CProgressCtrl::GetPos() const
{
    return static_cast<int>(::SendMessageW(m_hWnd, PBM_GETPOS, 0, 0));
}

COLORREF CProgressCtrl::SetBarColor(COLORREF clrBar)
{
    return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(clrBar)));
}

COLORREF CProgressCtrl::SetBkColor(COLORREF clrNew)
{
    return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(clrNew)));
}
