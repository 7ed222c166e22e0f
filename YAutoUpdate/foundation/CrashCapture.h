#pragma once
// The process's unhandled-exception filter: two dump files of the process, then the
// after-dump hook (the hand-off to the crash reporter).
#include <atlstr.h>
#include <windows.h>

#include <dbghelp.h>

// After-dump hook: path of the normal dump, file name of the faulting module, offset of the
// faulting address in it, exception code.
using DumpDataCallbackFunction = void (*)(const CString& dumpPath, const CString& moduleName,
                                          ULONGLONG offset, DWORD exceptionCode);

// Folder of the dump files. Empty until start-up sets it; the filter then falls back to the
// folder of its own executable. Written before any worker thread exists, then only read.
extern CString g_strDumpFolder;

// Called after the dumps are written; null (no hand-off) until start-up sets it.
extern DumpDataCallbackFunction DumpDataCallback;

// dbghelp's MiniDumpWriteDump, as the filter loads it when a crash comes.
using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file,
                                                MINIDUMP_TYPE type, PMINIDUMP_EXCEPTION_INFORMATION exception,
                                                PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                                                PMINIDUMP_CALLBACK_INFORMATION callback);

// How the filter writes each of its two dumps of the running process into an open file, through
// the loaded MiniDumpWriteDump: the full one with the whole memory (CRASH_FULL_DUMP_TYPE), the
// normal one as MiniDumpNormal. A program may replace an entry before anything can crash (a test's
// crashing child takes a full dump without the memory, which Wine writes in a fraction of the
// time); the launcher keeps these.
using CrashDumpWriter = BOOL (*)(MiniDumpWriteDumpFunction write, HANDLE file,
                                 PMINIDUMP_EXCEPTION_INFORMATION exception);
struct CrashDumpWriters
{
    CrashDumpWriter WriteFullDump;
    CrashDumpWriter WriteNormalDump;
};
extern CrashDumpWriters g_crashDumpWriters;

// MiniDumpWithFullMemory | MiniDumpWithHandleData | MiniDumpWithUnloadedModules |
// MiniDumpWithProcessThreadData | MiniDumpWithFullMemoryInfo | MiniDumpWithThreadInfo
constexpr MINIDUMP_TYPE CRASH_FULL_DUMP_TYPE = static_cast<MINIDUMP_TYPE>(0x1926);

// Writes "<base>_Crash_Full.dmp" (full memory) and "<base>_Crash.dmp" (normal) into the dump
// folder, <base> being the file name of the filter's own executable without its extension
// ("Crash_Full.dmp" and "Crash.dmp" when that name cannot be read), then calls the hook.
// Returns EXCEPTION_EXECUTE_HANDLER when the normal dump was written, else
// EXCEPTION_CONTINUE_SEARCH. Each dump is written through g_crashDumpWriters. Shows a message box (no owner)
// when dbghelp.dll cannot be loaded or the normal dump's file cannot be created.
LONG WINAPI WriteCrashDumps(EXCEPTION_POINTERS* pExceptionInfo);

// Where a faulting address lies: the file name of the module that holds it and the offset
// from the module's base. An address in no module is reported against the executable with
// the whole address as offset; a module whose path cannot be read is named "Unknown".
struct FaultLocation
{
    CString moduleName;
    ULONGLONG offset = 0;
};
FaultLocation LocateFault(const void* address);
