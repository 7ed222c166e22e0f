/*
 * Writes two dumps of the crashing process from the unhandled-exception filter, then passes the
 * crash's place to the after-dump hook. WriteCrashDumps names the dumps after the module that
 * holds it and loads dbghelp only when a crash comes. It writes the full dump and then the normal
 * dump through g_crashDumpWriters, and calls DumpDataCallback last, with the normal dump's path
 * and the fault's module and offset. The globals are read at crash time; the filter fills
 * g_strDumpFolder only when it is still empty. A static initialiser applies the exception policy
 * and installs the terminate handler.
 */
#include "CrashCapture.h"

#include "ExceptionPolicy.h"
#include "SafeFolderFiles.h"
#include "ScopedHandle.h"

#include <exception>

namespace
{
// Default full-dump writer: no user streams and no callback, so the dump holds what
// CRASH_FULL_DUMP_TYPE asks for and nothing more.
BOOL WriteFullMemoryDump(MiniDumpWriteDumpFunction write, HANDLE file,
                         PMINIDUMP_EXCEPTION_INFORMATION exception)
{
    return write(::GetCurrentProcess(), ::GetCurrentProcessId(), file, CRASH_FULL_DUMP_TYPE, exception,
                 nullptr, nullptr);
}

BOOL WriteNormalMemoryDump(MiniDumpWriteDumpFunction write, HANDLE file,
                           PMINIDUMP_EXCEPTION_INFORMATION exception)
{
    return write(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal, exception, nullptr,
                 nullptr);
}
} // namespace

CString g_strDumpFolder;
DumpDataCallbackFunction DumpDataCallback = nullptr;
// Both entries start as this file's writers; a program swaps one by assigning the field before
// anything can crash.
CrashDumpWriters g_crashDumpWriters = {&WriteFullMemoryDump, &WriteNormalMemoryDump};

namespace
{
// The dump folder is the user's: a link planted under a dump's name must not let a crashing
// elevated launcher overwrite whatever the link leads to.
YCommon::CScopedFileHandle CreateDumpFile(const CString& folder, const CString& name)
{
    // The file is asked for with CREATE_ALWAYS, so a dump left under the same name by an earlier
    // crash is replaced.
    return YCommon::OpenFileInFolder(folder, name, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS);
}

void ShowDumpMessage(const wchar_t* text)
{
    ::MessageBoxW(nullptr, text, L"Dump", MB_OK);
}

// The module holding `address`; null when none does. No reference is taken: the filter
// only reads the module's name while the process still has it loaded.
HMODULE ModuleOfAddress(const void* address)
{
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the name argument an address inside the module; UNCHANGED_REFCOUNT means
    // no FreeLibrary is owed for the handle.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// Runs before the program's entry point in every program that installs the filter.
const bool g_bFailuresReachFilter = [] {
    ApplyExceptionPolicy();
    std::set_terminate(&RaiseTerminateIntoCrashFilter);
    return true;
}();
} // namespace

FaultLocation LocateFault(const void* address)
{
    // With no module found, the name query below names the executable (null module).
    const HMODULE module = ModuleOfAddress(address);
    wchar_t path[MAX_PATH] = {};
    // Example: "C:\App\bin\Tool.exe" gives lastSlash at the last backslash and the module name
    // "Tool.exe".
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    const CString modulePath(path, static_cast<int>(length));
    const int lastSlash = modulePath.ReverseFind(L'\\');

    FaultLocation location;
    location.moduleName =
        (length == 0 || lastSlash < 0) ? CString(L"Unknown") : modulePath.Mid(lastSlash + 1);
    // An HMODULE is the module's base address. Example: address 0x7FF6A0001234 in a module based
    // at 0x7FF6A0000000 gives offset 0x1234. With a null module the whole address remains.
    location.offset = reinterpret_cast<ULONG_PTR>(address) - reinterpret_cast<ULONG_PTR>(module);
    return location;
}

LONG WINAPI WriteCrashDumps(EXCEPTION_POINTERS* pExceptionInfo)
{
    // Fallback names, kept when the path of the filter's own module cannot be read or holds no
    // backslash.
    CString fullName = L"Crash_Full.dmp";
    CString normalName = L"Crash.dmp";

    wchar_t ownPath[MAX_PATH] = {};
    // The module holding this function, not necessarily the process's executable, gives the dumps
    // their names and default folder.
    const HMODULE self = ModuleOfAddress(reinterpret_cast<const void*>(&WriteCrashDumps));
    const DWORD ownLength = self != nullptr ? ::GetModuleFileNameW(self, ownPath, MAX_PATH) : 0;
    const CString modulePath(ownPath, static_cast<int>(ownLength));
    const int lastSlash = modulePath.ReverseFind(L'\\');
    if (ownLength != 0 && lastSlash >= 0)
    {
        // Only an empty folder is filled in, so a folder set at start-up takes precedence.
        if (g_strDumpFolder.IsEmpty())
            g_strDumpFolder = modulePath.Left(lastSlash);
        CString baseName = modulePath.Mid(lastSlash + 1);
        // Example: "Updater.exe" becomes "Updater", giving "Updater_Crash_Full.dmp" and
        // "Updater_Crash.dmp"; a name with no dot is kept whole.
        const int dot = baseName.ReverseFind(L'.');
        if (dot >= 0)
            baseName = baseName.Left(dot);
        fullName = baseName + L"_Crash_Full.dmp";
        normalName = baseName + L"_Crash.dmp";
    }

    // dbghelp is loaded at crash time and freed when the filter returns, after both dumps are
    // written.
    const YCommon::CScopedLibrary dbghelp(::LoadLibraryW(L"dbghelp.dll"));
    if (!dbghelp)
    {
        ShowDumpMessage(L"There is no dbghelp.dll in System!");
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto miniDumpWriteDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dbghelp.Get(), "MiniDumpWriteDump")));
    // A missing export gives up without a message box, unlike a missing library.
    if (miniDumpWriteDump == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;

    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = ::GetCurrentThreadId();
    exception.ExceptionPointers = pExceptionInfo;
    // FALSE: the exception pointers belong to this process, so dbghelp reads them directly.
    exception.ClientPointers = FALSE;

    {
        // This block closes the full dump's handle before the normal dump is opened. A full dump
        // that cannot be created or written is ignored and does not stop the normal one.
        const YCommon::CScopedFileHandle fullDump = CreateDumpFile(g_strDumpFolder, fullName);
        if (fullDump)
            g_crashDumpWriters.WriteFullDump(miniDumpWriteDump, fullDump.Get(), &exception);
    }

    // The path handed to the hook, joined from the same folder and name that the normal dump is
    // opened with.
    const CString normalPath = g_strDumpFolder + L"\\" + normalName;
    LONG result = EXCEPTION_CONTINUE_SEARCH;
    {
        const YCommon::CScopedFileHandle normalDump = CreateDumpFile(g_strDumpFolder, normalName);
        if (!normalDump)
        {
            ShowDumpMessage(L"Failed to create dump file!");
            // Returning here skips the hook, so nothing is handed on when no normal dump file
            // exists.
            return EXCEPTION_CONTINUE_SEARCH;
        }
        // Only a successful normal dump changes the result to EXCEPTION_EXECUTE_HANDLER; the full
        // dump has no effect on it.
        if (g_crashDumpWriters.WriteNormalDump(miniDumpWriteDump, normalDump.Get(), &exception))
            result = EXCEPTION_EXECUTE_HANDLER;
    }

    // The hook runs even when writing the normal dump failed, as long as its file was created.
    if (DumpDataCallback != nullptr && pExceptionInfo != nullptr &&
        pExceptionInfo->ExceptionRecord != nullptr)
    {
        const EXCEPTION_RECORD& record = *pExceptionInfo->ExceptionRecord;
        const FaultLocation location = LocateFault(record.ExceptionAddress);
        DumpDataCallback(normalPath, location.moduleName, location.offset, record.ExceptionCode);
    }
    return result;
}
