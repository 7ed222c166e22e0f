// Boxes the user can see: the launcher's own in the user's session, else sent to the active
// user's session with a bounded wait, else (nobody logged on, nobody answering) the default answer.
// Before <windows.h>: the network gate's header needs the sockets header first.
#include <winsock2.h>

#include "UserMessageBox.h"

#include "ElevatedRestart.h"
#include "LauncherStartup.h"
#include "NetworkGate.h"
#include "ProcessLogger.h"
#include "UpdateWorker.h"
#include "../common/fake_system.h"
#include "daily_log.h"
#include "file_bytes.h"
#include "wait_until.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace
{

using fake::Session;

// Shows a box on a thread of its own and answers it as a user at the screen would; the box must
// come within a bound. Returns what the box call returned, or nothing when no box came.
std::optional<int> ShowAndAnswerLocally(const std::wstring& caption, UINT type, int answer)
{
    auto shown = std::async(std::launch::async,
                            [&] { return ShowUserMessageBox(nullptr, L"Shall we?", caption.c_str(), type); });
    HWND box = nullptr;
    const bool came = test_support::WaitUntil(
        [&] {
            box = ::FindWindowW(L"#32770", caption.c_str());
            return box != nullptr;
        },
        10000);
    if (came)
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    if (shown.wait_for(test_support::ScaledBound(std::chrono::seconds(10))) != std::future_status::ready)
    {
        // A box that never came cannot be answered: end the call through its window, if any.
        if (HWND late = ::FindWindowW(L"#32770", caption.c_str()))
            ::PostMessageW(late, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return std::nullopt;
    }
    const int result = shown.get();
    return came ? std::optional<int>(result) : std::nullopt;
}

// Runs a box call that must not wait for anybody: it has to return within a bound. A box that
// came anyway is answered with No, so that the test ends; that is a failure.
std::optional<int> ShowUnattended(const std::function<int()>& show, const std::wstring& caption)
{
    auto shown = std::async(std::launch::async, show);
    if (shown.wait_for(test_support::ScaledBound(std::chrono::seconds(5))) == std::future_status::ready)
        return shown.get();
    ADD_FAILURE() << "the box waits for an answer nobody can give";
    test_support::WaitUntil(
        [&] {
            if (HWND stray = ::FindWindowW(L"#32770", caption.c_str()))
                ::PostMessageW(stray, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
            return shown.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        },
        10000);
    return std::nullopt;
}

class UserBox : public fake::FakeSystemTest
{
protected:
    ~UserBox() override { ExpectNothingLeftOpen(); }
};

TEST_F(UserBox, OutsideTheUsersSessionTheBoxGoesThereOrTakesItsDefaultAnswer)
{
    const UINT onTop = MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND;
    struct Case
    {
        const char* name;
        std::vector<Session> sessions;
        DWORD ownSession;
        DWORD sendError;
        DWORD response;
        UINT type;
        int expected;
        std::optional<DWORD> sentTo;
        const char* logged; // part of the log line; null: none
    };
    const Case cases[] = {
        {"services' session, the user answers",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}}, 0, 0, IDYES, MB_YESNO, IDYES, 1, nullptr},
        {"the user does not answer a Yes/No box: No",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}}, 0, 0, IDTIMEOUT, MB_YESNO, IDNO, 1,
         "Nobody answered in session 1 - box \"Update\" (Shall we?): taking its default answer No"},
        {"the user does not answer an OK box that must stay on top",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}}, 0, 0, IDTIMEOUT, onTop, IDOK, 1,
         "Nobody answered in session 1 - box \"Update\" (Shall we?): taking its default answer OK"},
        {"nobody is logged on: nothing is sent",
         {{0, WTSDisconnected, nullptr}, {1, WTSConnected, nullptr}}, 0, 0, IDYES, MB_YESNO, IDNO, std::nullopt,
         "Nobody is logged on - box \"Update\" (Shall we?): taking its default answer No"},
        {"the box cannot be sent",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}}, 0, ERROR_ACCESS_DENIED, IDYES, MB_YESNO,
         IDNO, 1, "Box to session 1 failed with 5 - box \"Update\""},
        {"a disconnected session of its own, another user's active one",
         {{2, WTSDisconnected, L"bob"}, {3, WTSActive, L"alice"}}, 2, 0, IDOK, MB_OK, IDOK, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        machine.sessions = c.sessions;
        machine.ownSession = c.ownSession;
        machine.sendBoxError = c.sendError;
        machine.sentBoxResponse = c.response;
        machine.sentBoxes.clear();
        const test_support::DailyLogTail log;

        EXPECT_EQ(ShowUserMessageBox(nullptr, L"Shall we?", L"Update", c.type), c.expected);

        if (c.sentTo)
        {
            ASSERT_EQ(machine.sentBoxes.size(), 1u);
            const fake::SentBox& sent = machine.sentBoxes[0];
            EXPECT_EQ(sent.session, *c.sentTo);
            EXPECT_EQ(sent.title, L"Update");
            EXPECT_EQ(sent.text, L"Shall we?");
            EXPECT_EQ(sent.style, c.type);
            EXPECT_EQ(sent.timeoutSeconds, kOtherSessionBoxWaitSeconds);
            EXPECT_TRUE(sent.wait);
        }
        else
        {
            EXPECT_TRUE(machine.sentBoxes.empty());
        }
        const std::string added = log.Text();
        if (c.logged != nullptr)
            EXPECT_NE(added.find(c.logged), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("default answer"), std::string::npos) << added;
    }
}

TEST_F(UserBox, InTheUsersSessionTheBoxIsTheLaunchersOwn)
{
    struct Case
    {
        const char* name;
        std::vector<Session> sessions;
        DWORD ownSession;
        DWORD enumerateError;
        DWORD ownSessionError;
    };
    const DWORD none = fake::kNoFailure;
    const Case cases[] = {
        {"its session is the active one",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}},
         1,
         none,
         none},
        // A desktop of some user's session is the best guess there is.
        {"the sessions cannot be listed", {}, 1, ERROR_ACCESS_DENIED, none},
        {"the table is empty", {}, 3, none, none},
        {"its own session cannot be asked",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}},
         0,
         none,
         ERROR_ACCESS_DENIED},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        machine.sessions = c.sessions;
        machine.ownSession = c.ownSession;
        machine.enumerateError = c.enumerateError;
        machine.ownSessionError = c.ownSessionError;
        machine.sentBoxes.clear();
        const std::wstring caption =
            L"yau-own-session-box-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++n);
        EXPECT_EQ(ShowAndAnswerLocally(caption, MB_YESNO, IDYES), std::optional<int>(IDYES));
        EXPECT_TRUE(machine.sentBoxes.empty());
    }
}

// Every box of the launcher goes the same way: with nobody logged on, none of them waits.
TEST_F(UserBox, EveryBoxOfTheLauncherTakesItsDefaultAnswerWhenNobodyIsLoggedOn)
{
    machine.sessions = {{0, WTSDisconnected, nullptr}, {1, WTSConnected, nullptr}};
    machine.ownSession = 0;
    const std::wstring caption = L"yau-nobody-box-" + std::to_wstring(::GetCurrentProcessId());
    const UpdateSystem worker = RealUpdateSystem();
    const ElevatedRestartSystem handOff = RealElevatedRestartSystem();
    const StartupSystem startup = RealStartupSystem();
    const NetworkGateSystem gate = RealNetworkGateSystem();
    const struct
    {
        const char* name;
        std::function<int()> show;
    } boxes[] = {
        {"update worker", [&] { return worker.messageBox(nullptr, L"Restart?", caption.c_str(), MB_YESNO); }},
        {"hand-off", [&] { return handOff.messageBox(nullptr, L"Restart?", caption.c_str(), MB_YESNO); }},
        {"start-up", [&] { return startup.messageBox(L"Restart?", caption.c_str(), MB_YESNO); }},
        {"network gate", [&] { return gate.messageBox(L"Restart?", caption.c_str(), MB_YESNO); }},
    };
    for (const auto& box : boxes)
    {
        SCOPED_TRACE(box.name);
        const std::optional<int> answer = ShowUnattended(box.show, caption);
        if (answer)
        {
            EXPECT_EQ(*answer, IDNO);
        }
    }
}

// The services' session has no desktop anybody sees: a launcher there never shows a box of its
// own, even when the sessions cannot be listed to find the user's.
TEST_F(UserBox, InTheServicesSessionNoBoxIsShownThereEvenWhenTheUsersSessionIsNotKnown)
{
    struct Case
    {
        const char* name;
        std::vector<Session> sessions;
        DWORD enumerateError;
        DWORD stateQueryErrorForSession;
        std::optional<DWORD> sentTo;
    };
    const DWORD none = fake::kNoFailure;
    const DWORD noSession = 0xFFFFFFFE;
    const Case cases[] = {
        {"the sessions cannot be listed",
         {{1, WTSActive, L"alice"}},
         ERROR_ACCESS_DENIED,
         noSession,
         std::nullopt},
        {"the table is empty", {}, none, noSession, std::nullopt},
        {"a session's state cannot be read",
         {{0, WTSDisconnected, nullptr}, {1, WTSActive, L"alice"}},
         none,
         0,
         std::nullopt},
        {"its own session is the active one", {{0, WTSActive, nullptr}}, none, noSession, 0},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        machine.sessions = c.sessions;
        machine.ownSession = 0;
        machine.enumerateError = c.enumerateError;
        machine.stateQueryErrorForSession = c.stateQueryErrorForSession;
        machine.sentBoxResponse = IDTIMEOUT;
        machine.sentBoxes.clear();
        const std::wstring caption = L"yau-services-session-box-" + std::to_wstring(::GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(++n);
        const test_support::DailyLogTail log;

        EXPECT_EQ(
            ShowUnattended(
                [&] { return ShowUserMessageBox(nullptr, L"Restart?", caption.c_str(), MB_YESNO); }, caption),
            std::optional<int>(IDNO));

        if (c.sentTo)
        {
            ASSERT_EQ(machine.sentBoxes.size(), 1u);
            EXPECT_EQ(machine.sentBoxes[0].session, *c.sentTo);
        }
        else
        {
            EXPECT_TRUE(machine.sentBoxes.empty());
            const std::string added = log.Text();
            EXPECT_NE(added.find("The user's session is not known - box \"" +
                                 std::string(CStringA(caption.c_str()).GetString()) +
                                 "\" (Restart?): taking its default answer No"),
                      std::string::npos)
                << added;
        }
    }
}

// Wine keeps no table of sessions: the launcher's desktop is the only one, and its box is
// shown there as ever.
TEST(UserBoxUnderWine, WithoutASessionTableTheBoxIsTheLaunchersOwn)
{
    const std::wstring caption = L"yau-no-session-table-box-" + std::to_wstring(::GetCurrentProcessId());
    EXPECT_EQ(ShowAndAnswerLocally(caption, MB_YESNO, IDNO), std::optional<int>(IDNO));
}

} // namespace
