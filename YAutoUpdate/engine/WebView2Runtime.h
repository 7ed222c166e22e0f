#pragma once
// The WebView2 runtime that YCommon's components need, installed when it is missing.
#include <windows.h>

// How long the runtime installer is awaited before the launcher goes on without it.
constexpr DWORD kWebView2InstallerWaitMs = 15 * 60 * 1000;

// Installs the runtime with YCommon's bundled installer when neither the machine's nor the logged-on user's
// client key has a version and no earlier install failed (a non-zero "Webview2Install" under YCommon's key
// skips the check). A failed installer's exit code is stored there; one still running after the wait is
// logged and left running. Throws AutoUpdateNoPermissionException when the runtime is missing and the process
// is not an administrator.
void EnsureWebView2Runtime();

// The installer wait that EnsureWebView2Runtime uses; kWebView2InstallerWaitMs unless a test has lowered it.
// Tests only.
DWORD WebView2InstallerWaitMs() noexcept;
void SetWebView2InstallerWaitMsForTests(DWORD waitMs) noexcept;
