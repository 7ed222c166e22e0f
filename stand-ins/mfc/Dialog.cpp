/*
 * Runs a modal dialog from a dialog resource: DoModal passes this object through DialogBoxParamW,
 * and on WM_INITDIALOG the object binds itself to the dialog window. From then on CWnd's bound
 * procedure sends messages to WindowProc. WindowProc turns OK and Cancel clicks into OnOK and
 * OnCancel, offers other commands to the application's command map, and turns WM_HELP into an
 * ID_HELP command. After OnInitDialog, a dialog that its template leaves at 0,0 and that nothing
 * has moved is centred. DDX_Control binds control objects during data exchange.
 */
#include "afxdialogex.h"

namespace
{
// The position of a dialog template (extended or classic) in dialog units; false when the
// template cannot be read.
bool ReadTemplatePosition(HINSTANCE module, UINT id, POINT& position)
{
    const HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    const HGLOBAL loaded = info != nullptr ? ::LoadResource(module, info) : nullptr;
    const auto* words = loaded != nullptr ? static_cast<const WORD*>(::LockResource(loaded)) : nullptr;
    // 22 bytes are 11 words, enough for the extended y at index 10; the classic y at index 6 needs
    // fewer.
    if (words == nullptr || ::SizeofResource(module, info) < 22)
    {
        return false;
    }
    // An extended template starts with version 1 followed by the 0xFFFF signature.
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    // Extended: version, signature, help id, extended style, style, item count, then x and y.
    // Classic: style, extended style, item count, then x and y.
    const size_t xIndex = extended ? 9 : 5;
    // Coordinates are signed, so each word is read as SHORT.
    position.x = static_cast<SHORT>(words[xIndex]);
    position.y = static_cast<SHORT>(words[xIndex + 1]);
    return true;
}
} // namespace

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // A control object that is already bound is left alone, so each later UpdateData skips the
    // binding.
    if (rControl.m_hWnd == nullptr)
    {
        rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
    }
}

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

INT_PTR CDialogEx::DoModal()
{
    if (m_hWnd != nullptr)
    {
        // An object that already holds a window cannot run a second dialog.
        return -1;
    }
    const HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    // The return value is the code passed to EndDialog, or -1 if the dialog could not be made.
    return ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner, &DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

void CDialogEx::EndDialog(int nResult)
{
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialogEx::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange exchange(this, bSaveAndValidate);
    DoDataExchange(&exchange);
    // No validation takes place, so the result is always TRUE and OnOK always ends the dialog.
    return TRUE;
}

BOOL CDialogEx::OnInitDialog()
{
    // The FALSE direction fills the controls from the members.
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

void CDialogEx::OnOK()
{
    if (UpdateData(TRUE))
    {
        EndDialog(IDOK);
    }
}

void CDialogEx::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialogEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
    {
        switch (LOWORD(wParam))
        {
        case IDOK:
            OnOK();
            return 0;
        case IDCANCEL:
            OnCancel();
            return 0;
        default:
            break;
        }
    }
    if (message == WM_COMMAND)
    {
        CWinApp* const pApp = AfxGetApp();
        if (pApp != nullptr && pApp->OnCmdMsg(LOWORD(wParam), HIWORD(wParam)))
        {
            return 0;
        }
    }
    if (message == WM_HELP)
    {
        // The command is sent to this same window, so it returns through the WM_COMMAND branch
        // above to the application's map, where ID_HELP may be handled.
        SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, CN_COMMAND));
        return TRUE;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam)
{
    // Only the first message is answered here: once bound, the object's WindowProc sees every
    // message before the dialog manager, which lands here again and gets "not handled".
    if (message != WM_INITDIALOG)
    {
        return FALSE;
    }
    // lParam is the object pointer that DoModal passed in.
    return reinterpret_cast<CDialogEx*>(lParam)->HandleInitDialog(hWnd);
}

BOOL CDialogEx::HandleInitDialog(HWND hWnd)
{
    if (!SubclassWindow(hWnd))
    {
        ::EndDialog(hWnd, -1);
        return FALSE;
    }
    RECT before{};
    GetWindowRect(&before);
    const BOOL result = OnInitDialog();
    // If OnInitDialog left the object without a window, there is nothing to place.
    if (m_hWnd == nullptr)
    {
        return result;
    }
    RECT after{};
    GetWindowRect(&after);
    POINT position{};
    // An unreadable template counts as placed and is never centred.
    const bool unplaced = ReadTemplatePosition(AfxGetResourceHandle(), m_nIDTemplate, position) &&
                          position.x == 0 && position.y == 0;
    const bool moved = before.left != after.left || before.top != after.top;
    // For example, a top-level dialog with a template at (0,0) that OnInitDialog did not move is
    // centred over its owner or the work area.
    if (unplaced && !moved && (GetStyle() & (WS_CHILD | DS_CENTER)) == 0)
    {
        CenterWindow();
    }
    return result;
}
