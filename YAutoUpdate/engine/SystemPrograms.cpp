/*
 * Builds full paths to programs in the system folder and runs the command interpreter by that
 * path, waiting for it to end. RunCommandInterpreter depends on SystemProgramPath and gives -1
 * when the path is empty or the process cannot be created.
 */
#include "SystemPrograms.h"

#include "ScopedHandle.h"

#include <windows.h>

#include <vector>

CString SystemProgramPath(const wchar_t* fileName)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    // The buffer holds MAX_PATH characters plus the terminator; a larger result is the size
    // GetSystemDirectoryW needs, so the path did not fit.
    if (length == 0 || length > MAX_PATH)
        return CString();
    CString path(folder, static_cast<int>(length));
    if (path.Right(1) != L"\\")
        path += L'\\';
    return path + fileName;
}

int RunCommandInterpreter(const CString& commandLine)
{
    const CString interpreter = SystemProgramPath(L"cmd.exe");
    if (interpreter.IsEmpty())
        return -1;
    // The same command line the run time's command-interpreter call builds.
    const CString line = L"\"" + interpreter + L"\" /c " + commandLine;
    // CreateProcessW may write into its command-line buffer, so it gets a writable copy that
    // includes the terminating null.
    std::vector<wchar_t> writable(line.GetString(), line.GetString() + line.GetLength() + 1);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // The interpreter is named as the application, so the first token of the line is never looked
    // up along the search path.
    if (!::CreateProcessW(interpreter.GetString(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started))
        return -1;
    const YCommon::CScopedKernelHandle process(started.hProcess);
    const YCommon::CScopedKernelHandle thread(started.hThread);
    ::WaitForSingleObject(process.Get(), INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    return static_cast<int>(exitCode);
}
