/*
 * Gates a worker thread on its dialog. The worker either waits for the window-ready or cancel
 * event, or, when the dialog has no ready event, polls for the window so that it can close it.
 */
#include "UpdateThreadParam.h"

#include "AutoUpdaterDlg.h"
#include "ProcessLogger.h"

bool WaitForDialogWindow(const UpdateThreadParam& param)
{
    if (param.pDialog == nullptr || param.pDialog->WindowReadyEvent() == nullptr ||
        param.hCancelEvent == nullptr)
    {
        return false;
    }
    // The cancel event comes first: when both are set the job is over.
    const HANDLE events[] = {param.hCancelEvent, param.pDialog->WindowReadyEvent()};
    // WaitForMultipleObjects reports the lowest signalled index, so with both events set it
    // returns WAIT_OBJECT_0 and the result is false. A failed wait is also false.
    return ::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

HWND DialogWindowOf(const UpdateThreadParam& param)
{
    return param.pDialog != nullptr ? param.pDialog->GetSafeHwnd() : nullptr;
}

bool StartWhenDialogIsReady(const UpdateThreadParam& param)
{
    // A null dialog goes to WaitForDialogWindow, which returns false at once.
    if (param.pDialog == nullptr || param.pDialog->WindowReadyEvent() != nullptr)
    {
        return WaitForDialogWindow(param);
    }
    GetLogger().Error("Dialog ready event is missing. Close dialog");
    // Each 20 ms timeout looks once for the window. The first window found gets WM_CLOSE and ends
    // the loop, while a set cancel event or a failed wait ends it without posting.
    while (::WaitForSingleObject(param.hCancelEvent, kDialogWindowLookMs) == WAIT_TIMEOUT)
    {
        if (const HWND window = DialogWindowOf(param))
        {
            ::PostMessageW(window, WM_CLOSE, 0, 0);
            break;
        }
    }
    return false;
}
