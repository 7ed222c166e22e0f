#pragma once
// Message boxes that reach the user whichever session the launcher runs in. A launcher that the
// YCommon service started may run in the services' session, or while nobody is logged on: a box
// shown there is never seen and would hold the run, and its single-instance event, for ever.
#include <windows.h>

// How long a box shown in another session waits for its answer.
constexpr DWORD kOtherSessionBoxWaitSeconds = 60;

// The answer of a box of this type that nobody answers: No for a Yes/No box, so that nothing the
// user did not ask for is done (no restart, no launch); OK otherwise.
int UnansweredBoxAnswer(UINT type) noexcept;

// The launcher's session is the user's when it is the interactive session (the first active one,
// as the client's launch chooses it): the box is then shown there as ever, owned by `owner`. So
// it is when the system keeps no table of sessions (or its own session cannot be asked), unless
// the launcher runs in the services' session 0, whose desktop nobody sees. Otherwise the box is
// shown in the interactive session (WTSSendMessageW) with a wait of at most
// kOtherSessionBoxWaitSeconds. When the user's session is not known from session 0, no session
// is active (nobody is logged on), nobody answers in time or the box cannot be sent, that is
// logged and UnansweredBoxAnswer(type) is returned.
int ShowUserMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
