#pragma once
// The record of the launcher's run that the update engine and the launcher share, and the job
// the engine works for. The application fills the process-wide record once at start-up, before
// any job runs; the workers and the engine read it without a lock. The one value that changes
// later is the single-instance event, closed by whoever starts a new launcher.
#include <windows.h>

#include <atlstr.h>

#include <cstdint>

// Posts one progress report (percent 0 to 100, text or null) to the window without waiting;
// the window frees the report. Returns whether the post went through; posters may ignore it.
using ProgressPoster = bool (*)(HWND window, int percent, const wchar_t* text);

struct EngineContext
{
    // Membership of the local Administrators group, tested once at start-up.
    bool bAdmin = false;
    // The run is the installer's first install (option "initial_install").
    bool bInitialInstall = false;
    // The program's update server; the direct download of a file takes it for every component.
    CString strProgramIP;
    std::uint16_t nProgramPort = 443;
    // The single-instance event, owned by the application. Whoever closes it sets it to null.
    HANDLE hInstanceEvent = nullptr;
    // How progress reaches the dialog; null posts nothing.
    ProgressPoster postProgress = nullptr;
};

// The process-wide record: built on first use and never destroyed, so that it outlives every
// reader, the application object's destructor at exit included. Tests fill it with their own
// values.
EngineContext& GetEngineContext() noexcept;

// One job of the worker: the dialog that shows its progress and the event that cancels it.
// Neither is owned: both belong to the application and outlive every engine object.
struct EngineJob
{
    // Manual-reset, set by the UI thread only.
    HANDLE hCancelEvent = nullptr;
    HWND hDialog = nullptr;
};

// Posts progress to the job's dialog through the context's poster.
void PostJobProgress(HWND dialog, int percent, const wchar_t* text = nullptr);

// True when the cancel event is set or cannot be waited on (a zero wait that does not time out).
bool IsJobCanceled(HANDLE cancelEvent) noexcept;

// Throws AutoUpdateCancelJobException when IsJobCanceled.
void ThrowIfJobCanceled(HANDLE cancelEvent);
