#include "RunAndWait.h"

#include "ScopedHandle.h"

#include <shellapi.h>

DWORD RunAndWait(const CString& program, const CString& parameters, DWORD milliseconds)
{
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    // No error box for a start that fails: the caller gets the error code, and nobody may be
    // there to close a box that would hold the worker.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = nullptr;
    execute.lpVerb = L"open";
    execute.lpFile = program.GetString();
    execute.lpParameters = parameters.GetString();
    execute.lpDirectory = nullptr;
    execute.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&execute))
    {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SUCCESS)
            return error;
        // The shell's own code (2 for a missing file, 5 for a refused one...) where it left the
        // thread's error unset: a failed start must never read as a program that returned 0.
        const auto shellCode = static_cast<DWORD>(reinterpret_cast<INT_PTR>(execute.hInstApp));
        return shellCode != 0 && shellCode <= 32 ? shellCode : ERROR_GEN_FAILURE;
    }
    // A start that the shell handed to a running program leaves nothing to wait for.
    if (execute.hProcess == nullptr)
        return 0;
    const YCommon::CScopedKernelHandle process(execute.hProcess);
    if (::WaitForSingleObject(process.Get(), milliseconds) == WAIT_TIMEOUT)
        return WAIT_TIMEOUT;
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(process.Get(), &exitCode))
        exitCode = 0;
    return exitCode;
}
