#pragma once
// One run of the launcher program for the fault matrix: a copy of AutoUpdater.exe in a folder of
// its own (with config.ini and the client stand-in beside it), its message boxes answered in the
// order a scenario expects, the dialog closed as a user would when the scenario cancels, and the
// whole process ended after a bound.
#include "child_process.h"
#include "wait_until.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace matrix
{

struct ExpectedBox
{
    std::wstring caption;
    std::wstring text; // a part of the box's text
    int answer;        // IDOK, IDYES, IDNO, IDCANCEL
};

struct LauncherScript
{
    std::vector<ExpectedBox> boxes;
    // Cancel: once `cancelWhen` holds, the dialog is closed after `cancelAfterMs`.
    std::function<bool()> cancelWhen;
    DWORD cancelAfterMs = 0;
    DWORD limitMs = 60000;
};

struct SeenBox
{
    std::wstring caption;
    std::wstring text;
    bool expected = false;
};

struct LauncherReport
{
    bool started = false;
    bool ended = false; // within the limit
    DWORD elapsedMs = 0;
    bool cancelled = false;
    std::vector<SeenBox> boxes;
    size_t missingBoxes = 0; // scripted boxes that never came
};

// A top-level dialog window of the process: a message box (it has the static text 0xFFFF) or
// the progress dialog.
struct ProcessWindows
{
    HWND messageBox = nullptr;
    std::wstring caption;
    std::wstring text;
    HWND dialog = nullptr;
};

inline ProcessWindows FindProcessWindows(DWORD processId)
{
    struct Search
    {
        DWORD processId;
        ProcessWindows found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t className[32] = {};
            ::GetClassNameW(window, className, 32);
            if (owner != s.processId || std::wstring(className) != L"#32770" || !::IsWindowVisible(window))
                return TRUE;
            wchar_t text[1024] = {};
            if (::GetDlgItemTextW(window, 0xFFFF, text, 1024) == 0)
            {
                s.found.dialog = window;
                return TRUE;
            }
            wchar_t caption[256] = {};
            ::GetWindowTextW(window, caption, 256);
            s.found.messageBox = window;
            s.found.caption = caption;
            s.found.text = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The answer for a box nobody expected: the one that ends it without agreeing to anything.
inline int NeutralAnswer(HWND box)
{
    for (const int button : {IDCANCEL, IDNO, IDOK})
        if (::GetDlgItem(box, button) != nullptr)
            return button;
    return IDOK;
}

// Runs `commandLine` (the launcher copy, quoted) and plays `script` against it.
inline LauncherReport RunLauncher(const std::wstring& commandLine, const LauncherScript& script)
{
    LauncherReport report;
    test_support::ChildProcess launcher(commandLine, test_support::ChildOutput::Discarded);
    report.started = launcher.Started();
    if (!report.started)
        return report;
    const ULONGLONG start = ::GetTickCount64();
    size_t nextBox = 0;
    ULONGLONG cancelAt = 0;
    HWND answered = nullptr;
    while (!launcher.WaitForExit(50))
    {
        const ULONGLONG now = ::GetTickCount64();
        if (now - start > script.limitMs)
            break;
        const ProcessWindows windows = FindProcessWindows(launcher.ProcessId());
        if (windows.messageBox != nullptr && windows.messageBox != answered)
        {
            SeenBox seen{windows.caption, windows.text, false};
            int answer = NeutralAnswer(windows.messageBox);
            if (nextBox < script.boxes.size() && script.boxes[nextBox].caption == windows.caption &&
                windows.text.find(script.boxes[nextBox].text) != std::wstring::npos)
            {
                seen.expected = true;
                answer = script.boxes[nextBox++].answer;
            }
            report.boxes.push_back(seen);
            answered = windows.messageBox;
            ::PostMessageW(windows.messageBox, WM_COMMAND, static_cast<WPARAM>(answer), 0);
        }
        if (script.cancelWhen && !report.cancelled)
        {
            if (cancelAt == 0 && script.cancelWhen())
                cancelAt = now + script.cancelAfterMs;
            if (cancelAt != 0 && now >= cancelAt && windows.dialog != nullptr)
            {
                ::PostMessageW(windows.dialog, WM_CLOSE, 0, 0);
                report.cancelled = true;
            }
        }
    }
    report.elapsedMs = static_cast<DWORD>(::GetTickCount64() - start);
    report.ended = launcher.WaitForExit(0);
    report.missingBoxes = script.boxes.size() - nextBox;
    return report;
}

} // namespace matrix
