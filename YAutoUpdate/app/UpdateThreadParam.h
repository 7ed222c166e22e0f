#pragma once
// The job context that the application hands to its worker thread.
#include <windows.h>

class CAutoUpdaterDlg;

struct UpdateThreadParam
{
    // Manual-reset, set only by the UI thread once the dialog has ended.
    HANDLE hCancelEvent;
    // Target of every progress message and of WM_CLOSE, owner of the worker's message boxes.
    CAutoUpdaterDlg* pDialog;
};

// How often a worker looks for the dialog's window when the dialog has no ready event.
constexpr DWORD kDialogWindowLookMs = 20;

// Blocks until the dialog's window exists (true) or the job is cancelled first (false): a dialog
// that could not be shown never signals its window, and the UI thread then sets the cancel event.
bool WaitForDialogWindow(const UpdateThreadParam& param);

// A worker's first step: true when its job may start (WaitForDialogWindow). A dialog without a
// ready event cannot say when its window is initialised: the worker then looks for the window
// until it comes (or the job is cancelled), logs that, closes the dialog so that the run ends,
// and returns false.
bool StartWhenDialogIsReady(const UpdateThreadParam& param);

// The dialog's window at this moment; null once it is gone (or never came).
HWND DialogWindowOf(const UpdateThreadParam& param);
