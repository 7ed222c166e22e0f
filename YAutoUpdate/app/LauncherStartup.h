#pragma once
// The start-up checks of a launcher run that may end it before any job starts: one launcher at
// a time, and a running client closed before an update that asks for it.
#include <windows.h>

#include <atlstr.h>

#include <functional>

enum class StartupLogLevel
{
    Debug,
    Info,
    Warn,
    Error,
};

// The calls that reach the system, the user or the log.
struct StartupSystem
{
    // CreateEventW(no attributes, auto-reset, signalled, name); lastError: the thread's last
    // error right after the call.
    std::function<HANDLE(const wchar_t* name, DWORD& lastError)> createNamedEvent;
    std::function<void(HANDLE handle)> closeHandle;
    // Without an owner window.
    std::function<int(const wchar_t* text, const wchar_t* caption, UINT type)> messageBox;
    std::function<DWORD(const CString& program, const CString& parameters, DWORD waitMs)> runAndWait;
    std::function<void(StartupLogLevel level, const CString& text)> log;
};

StartupSystem RealStartupSystem();

// The single-instance event "KOVEX Launcher". Returns false when another launcher holds it:
// created before (ERROR_ALREADY_EXISTS) or created by a launcher with other rights, whose event
// this one may not open (ERROR_ACCESS_DENIED). Either way running beside it on the same files
// is wrong: the user is told and nothing is held. Otherwise `instanceEvent` receives the
// handle (possibly null after another error, which is logged) and the run goes on.
bool TakeSingleInstance(const StartupSystem& system, HANDLE& instanceEvent);

// Tells the log and the user that another launcher runs: one that holds the single-instance
// event, or one of another session that holds the machine's install guard.
void ReportAlreadyRunning(const StartupSystem& system);

// Whether the client program runs: its event "KOVEX3.X_MAIN" already exists.
bool IsClientRunning(const StartupSystem& system);

// For a run with the option "update": when the client runs, asks the user (`prompt`, caption
// "TOLKA KOVEX", Yes / No) whether to close it. Yes ends it with "taskkill" and waits for that;
// any other answer returns false (the run ends, the client keeps running).
bool CloseRunningClient(const StartupSystem& system, const CString& prompt);
