#include "UserMessageBox.h"

#include "ProcessLogger.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <fmt/xchar.h>

#include <string>

namespace
{

// A session id that no session has: the enumeration listed nothing.
constexpr DWORD kNoSession = 0xFFFFFFFF;
// The session the system's services run in.
constexpr DWORD kServicesSession = 0;
// The caption the system gives a box that names none.
constexpr wchar_t kDefaultCaption[] = L"Error";

const wchar_t* AnswerName(int answer) noexcept
{
    switch (answer)
    {
    case IDYES:
        return L"Yes";
    case IDNO:
        return L"No";
    case IDCANCEL:
        return L"Cancel";
    default:
        return L"OK";
    }
}

int TakeUnanswered(const std::wstring& why, const std::wstring& text, const std::wstring& caption, UINT type)
{
    const int answer = UnansweredBoxAnswer(type);
    GetLogger().Warn(CString(fmt::format(L"{} - box \"{}\" ({}): taking its default answer {}", why, caption,
                                         text, AnswerName(answer))
                                 .c_str()));
    return answer;
}

DWORD TextBytes(const std::wstring& text)
{
    return static_cast<DWORD>(text.size() * sizeof(wchar_t));
}

} // namespace

int UnansweredBoxAnswer(UINT type) noexcept
{
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

int ShowUserMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    const YCommon::SystemApi& api = YCommon::CurrentSystemApi();
    DWORD ownSession = kNoSession;
    if (!api.ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession))
        return ::MessageBoxW(owner, text, caption, type);
    // The services' session has no desktop that anybody sees.
    const bool ownDesktopSeen = ownSession != kServicesSession;

    DWORD userSession = kNoSession;
    bool userSessionActive = false;
    const bool sessionsKnown = YCommon::ChooseInteractiveSession(api, kNoSession, userSession,
                                                                 &userSessionActive) == ERROR_SUCCESS &&
                               userSession != kNoSession;
    // Without a table of sessions, the launcher's own desktop is the only one there is to go by.
    if (ownDesktopSeen && (!sessionsKnown || (userSessionActive && userSession == ownSession)))
        return ::MessageBoxW(owner, text, caption, type);

    const std::wstring title = caption != nullptr ? caption : kDefaultCaption;
    const std::wstring message = text != nullptr ? text : L"";
    if (!sessionsKnown)
        return TakeUnanswered(L"The user's session is not known", message, title, type);
    if (!userSessionActive)
        return TakeUnanswered(L"Nobody is logged on", message, title, type);

    // The call takes writable texts, though it does not change them.
    std::wstring titleCopy = title;
    std::wstring messageCopy = message;
    DWORD response = 0;
    if (!api.WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, userSession, titleCopy.data(), TextBytes(title),
                             messageCopy.data(), TextBytes(message), type, kOtherSessionBoxWaitSeconds,
                             &response, TRUE))
    {
        const DWORD error = ::GetLastError();
        return TakeUnanswered(fmt::format(L"Box to session {} failed with {}", userSession, error), message,
                              title, type);
    }
    if (response == IDTIMEOUT || response == IDASYNC || response == 0)
        return TakeUnanswered(fmt::format(L"Nobody answered in session {}", userSession), message, title, type);
    return static_cast<int>(response);
}
