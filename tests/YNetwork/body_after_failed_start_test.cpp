// A caller that streams a request body waits until the request head is queued. A request that
// ends before it has a connection never queues a head: every body call, whether it began before
// the failure or comes after it, must then return with a failure instead of waiting on.
#include "async_client.h"
#include "file_bytes.h"
#include "https_peer.h"
#include "ScopedHandle.h"
#include "scratch_folder.h"
#include "silent_listener.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace
{

using namespace YNetwork;
using async_test::AsyncClient;

// How long a body call may take once its request has failed.
constexpr DWORD BODY_CALL_LIMIT_MS = 10000;

// Runs one body call on a thread of its own, so that a call that would wait for ever cannot hold
// the test: past the limit the test releases it.
class BodyCall
{
public:
    BodyCall(CSession& session, std::function<DWORD(CSession&)> call)
        : m_session(session), m_thread([this, call] {
              m_result = call(m_session);
              ::SetEvent(m_done.Get());
          })
    {
    }
    ~BodyCall()
    {
        if (::WaitForSingleObject(m_done.Get(), 0) != WAIT_OBJECT_0)
            Release();
        m_thread.join();
    }
    BodyCall(const BodyCall&) = delete;
    BodyCall& operator=(const BodyCall&) = delete;

    // The call's flags once it returned within the limit; nothing when it was still waiting.
    bool Returned(DWORD& result)
    {
        if (::WaitForSingleObject(m_done.Get(), test_support::ScaledBound(BODY_CALL_LIMIT_MS)) !=
            WAIT_OBJECT_0)
            return false;
        result = m_result;
        return true;
    }

private:
    // Ends both waits a body call can hang in.
    void Release()
    {
        ::SetEvent(m_session.m_hRequestSentEvent.Get());
        ::SetEvent(m_session.m_SendInfo.SendCompleteEvent());
    }

    CSession& m_session;
    YCommon::CScopedKernelHandle m_done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<DWORD> m_result{0};
    std::thread m_thread;
};

TEST(BodyAfterFailedStart, EveryBodyCallReturnsWithAFailure)
{
    test_support::ScratchFolder folder(L"body-after-failure");
    const std::wstring filePath = folder / L"body.bin";
    ASSERT_TRUE(test_support::WriteFileBytes(filePath, std::string(5000, 'f')));
    const std::string block(5000, 'b');

    async_test::SilentListener listener;
    listener.Fill();
    const std::string unused = "http://127.0.0.1:" + std::to_string(async_test::UnusedLoopbackPort()) + "/x";
    // A call that waits through a deadline may see the deadline pass before the request ends.
    struct Start
    {
        const char* name;
        std::string url;
        bool started;
        DWORD deadlineMs;
        bool withResult;
        DWORD orAtTheDeadline;
    };
    const Start starts[] = {
        {"unresolvable host", "http://no-such-host.invalid/x", true, REQUEST_DEADLINE_MS, true, 0},
        {"refused port", unused, true, REQUEST_DEADLINE_MS, true, 0},
        {"URL too long", "http://localhost/" + std::string(4096, 'a'), true, REQUEST_DEADLINE_MS, true, 0},
        {"manager not started", "http://localhost/x", false, REQUEST_DEADLINE_MS, true, 0},
        {"deadline passed during connect", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x", true,
         1000, true, ERROR_NETWORK_WAIT_TIMEOUT},
        {"no result", "http://localhost/x", true, REQUEST_DEADLINE_MS, false, 0},
    };
    struct Body
    {
        const char* name;
        std::function<DWORD(CSession&)> call;
    };
    const Body bodies[] = {
        {"SendData",
         [&](CSession& s) {
             return s.SendData(block.data(), static_cast<std::int64_t>(block.size()), nullptr, TRUE);
         }},
        {"chunked SendData",
         [&](CSession& s) {
             static_cast<CHTTPSession&>(s).m_nSendMode = SEND_MODE_CHUNKED;
             return s.SendData(block.data(), static_cast<std::int64_t>(block.size()), nullptr, TRUE);
         }},
        {"SendFile", [&](CSession& s) { return s.SendFile(CString(filePath.c_str()), TRUE); }},
    };
    for (const Start& start : starts)
        for (const Body& body : bodies)
            for (const bool callFirst : {true, false})
            {
                SCOPED_TRACE(std::string(start.name) + ", " + body.name +
                             (callFirst ? ", called while the request starts" : ", called after it failed"));
                AsyncClient client(REQUEST_PROGRESS_TIMEOUT_MS, start.started);
                client.Manager().SetRequestDeadline(start.deadlineMs);
                CHTTPSessionResult result;
                CSession* pSession = client.Pool().GetAvailableSession(CStringA(start.url.c_str()));
                ASSERT_NE(pSession, nullptr);
                if (start.withResult)
                    pSession->m_pResult = &result;
                pSession->SetURL(CStringA(start.url.c_str()));
                std::optional<BodyCall> call;
                if (callFirst)
                    call.emplace(*pSession, body.call);
                EXPECT_NE(client.Manager().Request(pSession), 0u);
                if (!callFirst)
                    call.emplace(*pSession, body.call);
                DWORD flags = 0;
                if (!call->Returned(flags))
                {
                    ADD_FAILURE() << "the body call waited on after the request had failed";
                    continue;
                }
                EXPECT_TRUE(flags == ERROR_NETWORK_SEND_STOP ||
                            (flags != 0 && flags == start.orAtTheDeadline))
                    << std::hex << flags;
            }
}

// A session handed out for a request that never gets going: the wait for its head ends at the
// request's deadline.
TEST(BodyAfterFailedStart, WaitForTheHeadEndsAtTheDeadline)
{
    AsyncClient client;
    const std::string url = "http://localhost/x";
    CSession* pSession = client.Pool().GetAvailableSession(CStringA(url.c_str()));
    ASSERT_NE(pSession, nullptr);
    pSession->NoteRequestStart(300);
    const char data[] = "body";
    const DWORD started = ::GetTickCount();
    BodyCall call(*pSession, [&](CSession& s) { return s.SendData(data, 4, nullptr, FALSE); });
    DWORD flags = 0;
    ASSERT_TRUE(call.Returned(flags)) << "the wait for the head outlived the deadline";
    EXPECT_GE(::GetTickCount() - started, 250u);
    EXPECT_EQ(flags, static_cast<DWORD>(ERROR_NETWORK_WAIT_TIMEOUT));
    pSession->m_bInUse = FALSE;
}

// Request called again on a session whose request is under way fails, and leaves the running
// request's body alone.
TEST(BodyAfterFailedStart, SecondRequestOnASessionInUseLeavesTheBodyAlone)
{
    test_support::HttpsPeerOptions options;
    options.plain = true;
    test_support::HttpsPeer peer(options);
    CHTTPSessionResult result;
    AsyncClient client;
    const std::string url = peer.Url("/echo");
    auto* pSession = static_cast<CHTTPSession*>(client.Pool().GetAvailableSession(CStringA(url.c_str())));
    ASSERT_NE(pSession, nullptr);
    pSession->m_pResult = &result;
    pSession->SetURL(CStringA(url.c_str()));
    const std::string block(5000, 'b');
    pSession->SetHeader("Content-Length", std::to_string(block.size()).c_str());
    ASSERT_EQ(client.Manager().Request(pSession), 0u);
    ASSERT_TRUE(test_support::WaitUntil([&] { return pSession->m_nRequestState == REQUEST_SENT; }, 10000));

    EXPECT_NE(client.Manager().Request(pSession) & ERROR_NETWORK_ALREADY_USED, 0u);
    EXPECT_EQ(pSession->SendData(block.data(), static_cast<std::int64_t>(block.size()), nullptr, TRUE), 0u);
    // The running request ends before its result goes.
    EXPECT_TRUE(test_support::WaitUntil([&] { return !pSession->m_bRequesting; }, 10000));
}

} // namespace
