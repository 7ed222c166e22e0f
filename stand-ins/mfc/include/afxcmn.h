#pragma once
// Common controls.
#include "afxwin.h"
#include <commctrl.h>

// A progress bar control ("msctls_progress32") bound to its window.
class CProgressCtrl : public CWnd
{
public:
    void SetRange(short nLower, short nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    // Returns the previous position.
    int SetPos(int nPos);
    int GetPos() const;
    // Colours apply only while the control is not drawn by a visual theme. Return the previous one.
    COLORREF SetBarColor(COLORREF clrBar);
    COLORREF SetBkColor(COLORREF clrNew);
};
