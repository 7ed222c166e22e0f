#pragma once
// Modal dialogs over a dialog template of the program's resources.
#include "afxwin.h"

// Direction of a data exchange between a dialog and its members.
class CDataExchange
{
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
    {
    }
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Binds the dialog's control nIDC to rControl (subclassing it) unless rControl is bound already.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// A modal dialog. DoModal creates the window from the template, calls OnInitDialog and runs the
// modal loop until EndDialog. Enter reaches OnOK, Escape and WM_CLOSE reach OnCancel (the dialog
// manager turns both into the IDCANCEL command). Any other command goes to the application's
// command map; F1 (WM_HELP) is the command ID_HELP. A template placed at (0, 0) is centred once
// OnInitDialog has returned, unless OnInitDialog moved the window.
class CDialogEx : public CWnd
{
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // The value given to EndDialog, or -1 when the window could not be created.
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult; the window is destroyed before DoModal returns.
    void EndDialog(int nResult);
    // DoDataExchange in the given direction.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

protected:
    // The base binds the members (UpdateData(FALSE)) and returns TRUE: focus goes to the first
    // control that takes it.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL HandleInitDialog(HWND hWnd);
};
