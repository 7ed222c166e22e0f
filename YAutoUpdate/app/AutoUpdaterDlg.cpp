/*
 * Builds and drives the progress dialog. The constructor takes ownership of the window-ready
 * event. OnInitDialog signals that event and then lays out the scaled labels and the bar.
 * WindowProc routes paint, erase and the two progress messages to their handlers. Each posted
 * progress message carries a block that SetBarPosition adopts, and any still queued when the
 * window is destroyed are drained by DiscardQueuedProgress.
 */
#include "AutoUpdaterDlg.h"

#include <uxtheme.h>

#include "DpiScale.h"
#include "FontFaces.h"
#include "ProgressMessage.h"

namespace
{
constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kBorder = RGB(51, 51, 51);
constexpr COLORREF kWaitText = RGB(98, 99, 109);
constexpr COLORREF kBar = RGB(64, 120, 255);
constexpr COLORREF kBarBackground = RGB(229, 229, 229);

// Puts the previous object back into the device context when the scope ends.
class ScopedSelection
{
public:
    // m_previous stays null when the selection fails, and then the destructor selects nothing
    // back.
    ScopedSelection(CDC& dc, CGdiObject& object) : m_dc(dc), m_previous(dc.SelectObject(&object)) {}
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;
    ~ScopedSelection()
    {
        if (m_previous != nullptr)
        {
            m_dc.SelectObject(m_previous);
        }
    }

private:
    CDC& m_dc;
    HGDIOBJ m_previous;
};

LRESULT SetBarPosition(CProgressCtrl& bar, WPARAM wParam)
{
    // A wParam without a block leaves the bar where it was; the result is 0 either way.
    if (const auto message = AdoptProgressMessage(wParam))
    {
        bar.SetPos(message->percent);
    }
    return 0;
}
} // namespace

CAutoUpdaterDlg::CAutoUpdaterDlg(DialogJob job, UserTextSource texts, HANDLE windowReady)
    : CDialogEx(IDD, nullptr), m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_fDpiScale(SystemDpiScale()), m_job(job), m_texts(std::move(texts)),
      m_windowReady(windowReady)
{
}

CAutoUpdaterDlg::~CAutoUpdaterDlg() = default;

int CAutoUpdaterDlg::Scaled(int length) const
{
    return ScaleLength(length, m_fDpiScale);
}

void CAutoUpdaterDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_PROGRESS_AUX, m_auxProgress);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_STATIC_JOB, m_jobLabel);
    DDX_Control(pDX, IDC_STATIC_WAIT, m_waitLabel);
}

BOOL CAutoUpdaterDlg::OnInitDialog()
{
    // The base call runs DoDataExchange, so the controls are attached before the event below lets
    // the worker post.
    CDialogEx::OnInitDialog();
    // The window exists: the worker may start posting to it. What it posts waits in the queue
    // until the set-up below is done, so the worker need not wait for the fonts and the layout.
    if (m_windowReady != nullptr)
    {
        ::SetEvent(m_windowReady.get());
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // No frame: the window size is the client size. The framework centres the window afterwards.
    SetWindowPos(nullptr, 0, 0, Scaled(380), Scaled(177), SWP_NOMOVE | SWP_NOZORDER);
    m_jobLabel.SetWindowPos(nullptr, Scaled(10), Scaled(50), Scaled(360), Scaled(17),
                            SWP_NOREDRAW | SWP_NOZORDER);
    m_waitLabel.SetWindowPos(nullptr, Scaled(10), Scaled(77), Scaled(360), Scaled(20),
                             SWP_NOREDRAW | SWP_NOZORDER);

    const UserTextSource& text = m_texts;
    // An empty text source is never called; both lines are then left blank.
    m_jobLabel.SetWindowText(text ? text(JobTextId(m_job)) : CString());
    m_jobLabel.Invalidate(TRUE);
    m_waitLabel.SetWindowText(text ? text(kPleaseWaitText) : CString());
    m_waitLabel.Invalidate(TRUE);

    m_jobLabel.ModifyStyle(0, SS_CENTER);
    m_waitLabel.ModifyStyle(0, SS_CENTER);

    m_jobLabel.SetTextFont(Scaled(18), FW_BOLD, g_strFontMalgunGothic);
    m_waitLabel.SetTextFont(Scaled(16), FW_NORMAL, g_strFontMalgunGothic);
    m_waitLabel.SetTextColor(kWaitText);

    // The range is 0 to 100, so a message's percent is used directly as the bar position.
    m_progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    m_progress.SetWindowPos(nullptr, Scaled(40), Scaled(117), Scaled(300), Scaled(10),
                            SWP_NOREDRAW | SWP_NOZORDER);
    // A themed bar ignores the colours below.
    ::SetWindowTheme(m_progress.m_hWnd, L"", L"");
    m_progress.SetBarColor(kBar);
    m_progress.SetBkColor(kBarBackground);
    return TRUE;
}

LRESULT CAutoUpdaterDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND: {
        // The HDC belongs to the system: it is attached only for the call and detached so that the
        // CDC destructor does not delete it.
        CDC dc;
        dc.Attach(reinterpret_cast<HDC>(wParam));
        const BOOL erased = OnEraseBkgnd(&dc);
        dc.Detach();
        return erased;
    }
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    case WM_AUX_PROGRESS:
        return OnAuxProgress(wParam, lParam);
    case WM_UPDATE_PROGRESS:
        return OnUpdateProgress(wParam, lParam);
    case WM_DESTROY:
        // Drains the queued progress before the base handles WM_DESTROY, while m_hWnd still names
        // this window.
        DiscardQueuedProgress();
        break;
    default:
        break;
    }
    return CDialogEx::WindowProc(message, wParam, lParam);
}

BOOL CAutoUpdaterDlg::OnEraseBkgnd(CDC* pDC)
{
    RECT client{};
    GetClientRect(&client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Fills inside the border first, then the pen traces the client edge. Each LineTo stops one
    // pixel short of its end point, and every segment starts at the corner where the one before it
    // stopped, so all four corners are drawn.
    pDC->FillSolidRect(1, 1, width - 2, height - 1, kBackground);

    CPen border;
    border.CreatePen(PS_SOLID, 1, kBorder);
    const ScopedSelection selection(*pDC, border);
    pDC->MoveTo(width - 1, 0);
    pDC->LineTo(0, 0);
    pDC->LineTo(0, height - 1);
    pDC->LineTo(width - 1, height - 1);
    pDC->LineTo(width - 1, 0);
    return TRUE;
}

void CAutoUpdaterDlg::OnPaint()
{
    // A window that is not minimized paints through the default procedure; the icon is drawn by
    // hand only when minimized.
    if (!IsIconic())
    {
        DefWindowProc(WM_PAINT, 0, 0);
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client{};
    GetClientRect(&client);
    // Centres the icon: a 32-pixel icon in a 40-pixel-wide client gives x = (40 - 32 + 1) / 2 = 4.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CAutoUpdaterDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

LRESULT CAutoUpdaterDlg::OnUpdateProgress(WPARAM wParam, LPARAM)
{
    return SetBarPosition(m_progress, wParam);
}

LRESULT CAutoUpdaterDlg::OnAuxProgress(WPARAM wParam, LPARAM)
{
    return SetBarPosition(m_auxProgress, wParam);
}

void CAutoUpdaterDlg::DiscardQueuedProgress()
{
    // One PeekMessage range can take both messages only because the two ids are adjacent.
    static_assert(WM_AUX_PROGRESS + 1 == WM_UPDATE_PROGRESS, "one range covers both messages");
    MSG message{};
    while (::PeekMessageW(&message, m_hWnd, WM_AUX_PROGRESS, WM_UPDATE_PROGRESS, PM_REMOVE))
    {
        // Adopting each removed block is what frees it; the message itself is never dispatched.
        AdoptProgressMessage(message.wParam);
    }
}
