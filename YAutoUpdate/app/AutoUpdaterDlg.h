#pragma once
// The launcher's progress dialog: two centred lines and a progress bar on a white, bordered,
// captionless window, shown for the whole job.
#include <afxdialogex.h>
#include <afxcmn.h>

#include <memory>
#include <type_traits>

#include "DialogJob.h"
#include "YStatic.h"
#include "resource.h"

// Like WM_UPDATE_PROGRESS, for the hidden second bar; nothing posts it.
constexpr UINT WM_AUX_PROGRESS = WM_USER;

class CAutoUpdaterDlg : public CDialogEx
{
public:
    enum
    {
        IDD = IDD_AUTOUPDATER_DIALOG
    };

    // job picks the first line; texts supplies the user texts of both lines. windowReady: the
    // manual-reset event the dialog sets once its window exists, owned by the dialog from here
    // on; null when none could be made.
    CAutoUpdaterDlg(DialogJob job, UserTextSource texts,
                    HANDLE windowReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ~CAutoUpdaterDlg() override;

    // Manual-reset event, set once the dialog's window exists and its controls are attached (the
    // rest of its set-up is done before it handles any posted message): a worker waits for it
    // before its first post or owned message box. Never set when the dialog cannot be
    // shown, so a worker waits on it together with its cancel event. Null when none could be made.
    HANDLE WindowReadyEvent() const noexcept { return m_windowReady.get(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    BOOL OnEraseBkgnd(CDC* pDC);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    // Takes over the block in wParam (none: ignored) and moves the bar to its percent.
    LRESULT OnUpdateProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnAuxProgress(WPARAM wParam, LPARAM lParam);

    HICON m_hIcon;
    float m_fDpiScale;
    CProgressCtrl m_auxProgress;
    CProgressCtrl m_progress;
    CYStatic m_jobLabel;
    CYStatic m_waitLabel;

private:
    int Scaled(int length) const;
    // Frees the blocks of progress messages still queued for the window as it goes away.
    void DiscardQueuedProgress();

    struct HandleClose
    {
        void operator()(HANDLE handle) const { ::CloseHandle(handle); }
    };

    DialogJob m_job;
    UserTextSource m_texts;
    std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose> m_windowReady;
};
