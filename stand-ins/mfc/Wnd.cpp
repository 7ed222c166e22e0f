/*
 * Binds CWnd objects to existing windows by replacing each window procedure with BoundWindowProc
 * and recording the pair in a per-thread map. BoundWindowProc finds the object and calls its
 * virtual WindowProc. By default WindowProc offers colour and draw notifications to a bound child
 * control, then chains to the saved procedure. On WM_NCDESTROY the object unbinds, stops being the
 * main window, lets the original procedure finish and then gets PostNcDestroy. The destructor
 * unbinds and destroys a window that still exists; the other members pass m_hWnd to the matching
 * Win32 call.
 */
#include "afxwin.h"

#include <unordered_map>

namespace
{
// Windows belong to the thread that made them, and their messages arrive on that thread: one
// map per thread needs no lock.
std::unordered_map<HWND, CWnd*>& BoundWindows()
{
    thread_local std::unordered_map<HWND, CWnd*> windows;
    return windows;
}

bool IsReflectedNotification(UINT message)
{
    // For the WM_CTLCOLOR messages, lParam is the control's handle; for WM_DRAWITEM the control is
    // found in the structure.
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_DRAWITEM;
}

// A main window that is gone must not stay named as the application's main window: a dialog-based
// program keeps its dialog in InitInstance's frame, and after InitInstance the framework (and any
// message box) would reach for the dead object.
void ForgetAsMainWindow(const CWnd* pWnd)
{
    CWinApp* const pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd == pWnd)
    {
        pApp->m_pMainWnd = nullptr;
    }
}
} // namespace

CWnd::~CWnd()
{
    ForgetAsMainWindow(this);
    // Unbinding first means the messages that DestroyWindow sends no longer reach an object that
    // is being destroyed.
    if (const HWND hWnd = UnsubclassWindow(); hWnd != nullptr && ::IsWindow(hWnd))
    {
        ::DestroyWindow(hWnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    auto& windows = BoundWindows();
    const auto found = windows.find(hWnd);
    return found != windows.end() ? found->second : nullptr;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // Refused for a null or dead handle, for an object that is already bound, and for a window
    // that another object already holds.
    if (hWnd == nullptr || m_hWnd != nullptr || !::IsWindow(hWnd) || FromHandlePermanent(hWnd) != nullptr)
    {
        return FALSE;
    }
    // Bound before the procedure changes: the first message may arrive during the swap.
    BoundWindows()[hWnd] = this;
    m_hWnd = hWnd;
    ::SetLastError(ERROR_SUCCESS);
    // A previous value of 0 is also a legitimate result, so the error code, cleared just before
    // the call, decides whether the call failed.
    const auto previous =
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoundWindowProc));
    if (previous == 0 && ::GetLastError() != ERROR_SUCCESS)
    {
        BoundWindows().erase(hWnd);
        m_hWnd = nullptr;
        return FALSE;
    }
    // Kept for chaining in DefWindowProc and for restoring in UnsubclassWindow.
    m_pfnSuper = reinterpret_cast<WNDPROC>(previous);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    if (pParent == nullptr || pParent->m_hWnd == nullptr)
    {
        return FALSE;
    }
    return SubclassWindow(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)));
}

HWND CWnd::UnsubclassWindow()
{
    const HWND hWnd = m_hWnd;
    if (hWnd == nullptr)
    {
        return nullptr;
    }
    // The original procedure is put back only while the window still exists.
    if (m_pfnSuper != nullptr && ::IsWindow(hWnd))
    {
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    BoundWindows().erase(hWnd);
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    return hWnd;
}

BOOL CWnd::DestroyWindow()
{
    return m_hWnd != nullptr && ::DestroyWindow(m_hWnd);
}

LRESULT CALLBACK CWnd::BoundWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* const pWnd = FromHandlePermanent(hWnd);
    if (pWnd == nullptr)
    {
        // A window with no bound object on this thread, for example after unbinding, gets default
        // handling.
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    }
    if (message != WM_NCDESTROY)
    {
        return pWnd->WindowProc(message, wParam, lParam);
    }
    // The window's last message: the object lets go of it, the original procedure finishes it.
    const WNDPROC super = pWnd->m_pfnSuper;
    pWnd->UnsubclassWindow();
    ForgetAsMainWindow(pWnd);
    const LRESULT result = super != nullptr ? ::CallWindowProcW(super, hWnd, message, wParam, lParam)
                                            : ::DefWindowProcW(hWnd, message, wParam, lParam);
    // This runs last, after the object has let go of the window.
    pWnd->PostNcDestroy();
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (ReflectToChild(message, wParam, lParam, &result))
    {
        // When a bound child handled the notification, the child's result is returned and the
        // window's own procedure is skipped.
        return result;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper != nullptr)
    {
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

BOOL CWnd::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (!IsReflectedNotification(message))
    {
        return FALSE;
    }
    HWND child = nullptr;
    if (message == WM_DRAWITEM)
    {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Owner-drawn menu items have no child window to ask.
        if (item != nullptr && item->CtlType != ODT_MENU)
        {
            child = item->hwndItem;
        }
    }
    else
    {
        child = reinterpret_cast<HWND>(lParam);
    }
    CWnd* const pChild = FromHandlePermanent(child);
    // A window is never asked to answer its own notification.
    return pChild != nullptr && pChild != this && pChild->OnChildNotify(message, wParam, lParam, pResult);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    const HWND insertAfter = pWndInsertAfter != nullptr ? pWndInsertAfter->m_hWnd : nullptr;
    return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, nFlags);
}

BOOL CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint)
{
    return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

void CWnd::CenterWindow()
{
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    RECT area{};
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner))
    {
        ::GetWindowRect(owner, &area);
    }
    else
    {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
        area = monitor.rcWork;
    }
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // The window is centred in the area: with an area from 0 to 1920 and a width of 800, x is 560.
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

void CWnd::SetWindowText(LPCWSTR lpszString)
{
    ::SetWindowTextW(m_hWnd, lpszString);
}

void CWnd::GetWindowText(CString& rString) const
{
    const int length = ::GetWindowTextLengthW(m_hWnd);
    if (length <= 0)
    {
        rString.Empty();
        return;
    }
    // One more character is needed for the terminator; ReleaseBuffer then sets the length to what
    // was actually copied.
    wchar_t* buffer = rString.GetBuffer(length + 1);
    const int copied = ::GetWindowTextW(m_hWnd, buffer, length + 1);
    rString.ReleaseBuffer(copied > 0 ? copied : 0);
}

int CWnd::GetDlgCtrlID() const
{
    return ::GetDlgCtrlID(m_hWnd);
}

void CWnd::Invalidate(BOOL bErase)
{
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    ::GetClientRect(m_hWnd, lpRect);
}

void CWnd::GetWindowRect(LPRECT lpRect) const
{
    ::GetWindowRect(m_hWnd, lpRect);
}

void CWnd::ClientToScreen(LPPOINT lpPoint) const
{
    ::ClientToScreen(m_hWnd, lpPoint);
}

void CWnd::ClientToScreen(LPRECT lpRect) const
{
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    const DWORD style = GetStyle();
    const DWORD changed = (style & ~dwRemove) | dwAdd;
    // When nothing changes, no style is written and FALSE is returned.
    if (changed == style)
    {
        return FALSE;
    }
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    // Flags such as SWP_FRAMECHANGED are applied without moving, sizing or reordering the window.
    if (nFlags != 0)
    {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    }
    return TRUE;
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw)
{
    // A null or empty font sends a null handle, which returns the control to its default font.
    const HGDIOBJ font = pFont != nullptr ? pFont->GetSafeHandle() : nullptr;
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), bRedraw);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    // The previous icon of that size is returned.
    return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(hIcon)));
}
