#pragma once
// The progress report that the worker posts to the progress dialog.
#include <windows.h>

#include <cstdint>
#include <memory>

// wParam: a heap ProgressMessage, owned by the dialog once the post has succeeded; lParam: 0.
constexpr UINT WM_UPDATE_PROGRESS = WM_USER + 1;

struct ProgressMessage
{
    // Position of the progress bar, 0 to 100.
    int32_t percent;
    // NUL-terminated, in the thread's ANSI code page: the file being downloaded or installed, or
    // empty. The dialog does not show it.
    char text[260];
};
static_assert(sizeof(ProgressMessage) == 264, "posters and the dialog share this layout");

// A new block. The text is empty when text is null or when, converted with its NUL, it does not
// fit the 260 characters. Null when memory is short.
std::unique_ptr<ProgressMessage> MakeProgressMessage(int percent, const wchar_t* text);

// Posts WM_UPDATE_PROGRESS with a new block to hDialog without waiting. The dialog frees a block
// that it received; a block whose post fails (the window is gone) is freed here. Returns whether
// the post went through (false for a null window); posters may ignore it.
bool PostProgressMessage(HWND hDialog, int percent, const wchar_t* text = nullptr);

// Takes over the block that a WM_UPDATE_PROGRESS message carries; null when it carries none.
std::unique_ptr<ProgressMessage> AdoptProgressMessage(WPARAM wParam) noexcept;
