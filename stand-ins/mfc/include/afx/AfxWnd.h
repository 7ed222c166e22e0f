#pragma once
// Window objects bound to existing windows by subclassing.
#include <windows.h>
#include <atlstr.h>

class CFont;

// A window object. Once bound to a window (SubclassWindow), every message of the window reaches
// the virtual WindowProc: a derived class handles the messages it cares about and hands the rest
// to its base class, ending in the window's original procedure. This takes the place of message
// maps. Binding is per thread, like the window itself.
class CWnd
{
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // A window that is still bound when its object dies is unbound and destroyed, so that no
    // message can reach a dead object.
    virtual ~CWnd();

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const noexcept { return m_hWnd; }
    operator HWND() const noexcept { return m_hWnd; }

    // The object bound to hWnd on the calling thread, or null.
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Routes the window's messages through this object. False when hWnd is null or not a window,
    // when this object or the window is already bound, or when the procedure cannot be replaced.
    BOOL SubclassWindow(HWND hWnd);
    // SubclassWindow on the parent's child with this control id.
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    // Puts the original procedure back; returns the window, or null when none was bound.
    HWND UnsubclassWindow();
    BOOL DestroyWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    // Centres the window over its owner, or over the work area of its monitor when it has none.
    void CenterWindow();
    BOOL ShowWindow(int nCmdShow);
    BOOL IsIconic() const;

    void SetWindowText(LPCWSTR lpszString);
    void GetWindowText(CString& rString) const;
    int GetDlgCtrlID() const;

    void Invalidate(BOOL bErase = TRUE);
    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;
    void ClientToScreen(LPPOINT lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;

    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    // Changes the style bits; nFlags, when not 0, are SetWindowPos flags applied afterwards
    // (SWP_FRAMECHANGED among them) so that the frame notices. False when nothing changed.
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);

    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);

protected:
    // The message dispatcher of the bound window. The base reflects WM_CTLCOLOR* and WM_DRAWITEM
    // to the control they concern (OnChildNotify) and hands everything else to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's original procedure.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A message that the parent received about this control, offered to the control first.
    // Returns TRUE and sets *pResult when the control has answered it.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Runs after the window's last message, once the object is no longer bound.
    virtual void PostNcDestroy() {}

private:
    static LRESULT CALLBACK BoundWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    WNDPROC m_pfnSuper = nullptr;
};

// A static control bound to its window.
class CStatic : public CWnd
{
};
