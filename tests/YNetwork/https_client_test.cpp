// The asynchronous client against the scripted HTTPS peer: connection reuse and close, bodies
// into memory, a file and a callback, the memory limit, failures before and during a response,
// the time limit on a request that stops making progress, TLS edge cases and parallel use.
#include "async_client.h"
#include "file_bytes.h"
#include "https_peer.h"
#include "ScopedHandle.h"
#include "scratch_folder.h"
#include "shared_https_peer.h"
#include "silent_listener.h"
#include "time_scale.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace YNetwork;
using async_test::AsyncClient;
using async_test::Outcome;
using test_support::HttpsPeer;
using test_support::HttpsPeerOptions;

namespace
{

bool IsPattern(const std::string& body, size_t expectedSize)
{
    return body.size() == expectedSize && !test_support::FirstPatternMismatch(body.data(), body.size());
}

// The peer's log once every connection it opened has been closed (bounded wait).
test_support::PeerLog LogWhenAllClosed(const HttpsPeer& peer)
{
    peer.WaitForLog(
        [](const test_support::PeerLog& log) { return log.Count("close") >= log.ConnectionCount(); }, 10000);
    return peer.Log();
}

class HttpsClientTest : public test_support::SharedHttpsPeerTest
{
};

TEST_F(HttpsClientTest, KeptConnectionCarriesTheNextRequest)
{
    AsyncClient client;
    const size_t connectionsBefore = Peer().Log().ConnectionCount();
    const Outcome first = client.Fetch(Peer().Url("/bytes/1000"));
    const Outcome second = client.Fetch(Peer().Url("/bytes/2000"));

    ASSERT_TRUE(first.signalled && second.signalled);
    EXPECT_EQ(first.error, 0u);
    EXPECT_EQ(second.error, 0u);
    EXPECT_TRUE(first.completed && second.completed);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(IsPattern(first.body, 1000));
    EXPECT_TRUE(IsPattern(second.body, 2000));
    EXPECT_EQ(first.sessionId, second.sessionId);
    const test_support::PeerLog log = Peer().Log();
    EXPECT_EQ(log.ConnectionCount(), connectionsBefore + 1) << "the second request opened a connection";
    const auto requests = log.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 1].connection, requests[requests.size() - 2].connection);
}

TEST_F(HttpsClientTest, ConnectionCloseEndsTheConnectionAfterTheResponse)
{
    AsyncClient client;
    CSession* pUsed = nullptr;
    const Outcome outcome = client.Fetch(Peer().Url("/close/5000"), {}, [&](CSession& s) { pUsed = &s; });
    ASSERT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(IsPattern(outcome.body, 5000));
    EXPECT_EQ(outcome.completions, 1);
    ASSERT_NE(pUsed, nullptr);
    EXPECT_TRUE(test_support::WaitUntil([&] { return pUsed->m_nConnectionState == CONNECTION_NONE; }, 5000));
    EXPECT_EQ(pUsed->m_hSocket, INVALID_SOCKET);

    // The next request connects anew on the same, now unconnected session.
    const Outcome next = client.Fetch(Peer().Url("/bytes/10"));
    EXPECT_EQ(next.error, 0u);
    EXPECT_EQ(next.sessionId, outcome.sessionId);
}

// The URL limit holds before a kept connection is reused, as it does for a new one.
TEST_F(HttpsClientTest, OverlongUrlIsRefusedAlsoOnAKeptConnection)
{
    AsyncClient client;
    ASSERT_EQ(client.Fetch(Peer().Url("/bytes/10")).error, 0u);
    const size_t requestsBefore = Peer().Log().Count("request");
    const std::string base = Peer().Url("/bytes/10?");
    for (const size_t length : {size_t{4096}, size_t{5000}})
    {
        SCOPED_TRACE(length);
        const Outcome outcome = client.Fetch(base + std::string(length - base.size(), 'a'));
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_NETWORK_CONNECT));
        EXPECT_FALSE(outcome.completed);
    }
    const Outcome longest = client.Fetch(base + std::string(4095 - base.size(), 'a'));
    EXPECT_EQ(longest.error, 0u);
    EXPECT_EQ(Peer().Log().Count("request"), requestsBefore + 1);
}

// Bytes behind the end of a response would be read as the next response: the connection is
// closed, never handed out again.
TEST_F(HttpsClientTest, BytesBehindAResponseEndItsConnection)
{
    AsyncClient client;
    CSession* pUsed = nullptr;
    const Outcome outcome =
        client.Fetch(Peer().Url("/raw/bytes-after-body/hold"), {}, [&](CSession& s) { pUsed = &s; });
    ASSERT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.body, "ok");
    ASSERT_NE(pUsed, nullptr);
    EXPECT_TRUE(test_support::WaitUntil([&] { return pUsed->m_nConnectionState == CONNECTION_NONE; }, 5000));

    const size_t connectionsBefore = Peer().Log().ConnectionCount();
    const Outcome next = client.Fetch(Peer().Url("/bytes/10"));
    EXPECT_EQ(next.error, 0u);
    EXPECT_EQ(Peer().Log().ConnectionCount(), connectionsBefore + 1);
}

TEST_F(HttpsClientTest, ServerClosingAnIdleKeptConnectionLeavesTheNextRequestAFreshOne)
{
    AsyncClient client;
    CSession* pUsed = nullptr;
    const size_t connectionsBefore = Peer().Log().ConnectionCount();
    const Outcome first =
        client.Fetch(Peer().Url("/idle-close/200/100"), {}, [&](CSession& s) { pUsed = &s; });
    ASSERT_TRUE(first.signalled);
    EXPECT_EQ(first.error, 0u);
    ASSERT_NE(pUsed, nullptr);
    // The close of the idle connection touches no result and leaves the session unconnected.
    EXPECT_TRUE(test_support::WaitUntil([&] { return pUsed->m_nConnectionState == CONNECTION_NONE; }, 5000));

    const Outcome second = client.Fetch(Peer().Url("/bytes/300"));
    EXPECT_EQ(second.error, 0u);
    EXPECT_TRUE(IsPattern(second.body, 300));
    EXPECT_EQ(second.sessionId, first.sessionId);
    EXPECT_EQ(Peer().Log().ConnectionCount(), connectionsBefore + 2);
}

TEST_F(HttpsClientTest, FailuresInTheMiddleOfABodyCompleteTheRequestOnce)
{
    struct Case
    {
        const char* path;
        DWORD expected;
    };
    const Case cases[] = {
        {"/reset/200000/70000", ERROR_NETWORK_ABNORMAL_CLOSE},
        {"/cut/200000/70000", ERROR_NETWORK_ABNORMAL_CLOSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        AsyncClient client;
        const Outcome outcome = client.Fetch(Peer().Url(c.path));
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error & c.expected, c.expected) << std::hex << outcome.error;
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.completions, 1);
    }
}

TEST_F(HttpsClientTest, BodyGoesIntoAFileCreatingItsFoldersAndTruncatingAnOlderFile)
{
    test_support::ScratchFolder folder(L"async-file");
    const std::wstring path = folder / L"new\\sub\\body.bin";
    for (int round = 0; round < 2; ++round)
    {
        // The second round writes over a longer file left by a previous download.
        if (round == 1)
        {
            ASSERT_TRUE(test_support::WriteFileBytes(path, std::string(400000, 'x')));
        }
        AsyncClient client;
        const Outcome outcome = client.Fetch(Peer().Url("/bytes/150000"),
                                             [&](CHTTPSessionResult& r) { r.m_strFilePath = path.c_str(); });
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, 0u);
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(IsPattern(test_support::ReadFileBytes(path), 150000)) << "round " << round;
    }
}

struct CallbackLog
{
    std::mutex lock;
    std::string body;
    int dataCalls = 0;
    int completeCalls = 0;
    bool offsetsAgree = true;
};
CallbackLog* g_pCallbackLog = nullptr;

void RecordBody(CSession*, LONGLONG nOffset, const char* pData, DWORD nLength, DWORD nKind)
{
    std::lock_guard<std::mutex> guard(g_pCallbackLog->lock);
    if (nKind == RECV_DATA)
    {
        g_pCallbackLog->offsetsAgree &= nOffset == static_cast<LONGLONG>(g_pCallbackLog->body.size());
        g_pCallbackLog->body.append(pData, nLength);
        ++g_pCallbackLog->dataCalls;
    }
    else if (nKind == RECV_COMPLETE)
        ++g_pCallbackLog->completeCalls;
}

TEST_F(HttpsClientTest, BodyGoesThroughTheCallbackInOrder)
{
    CallbackLog log;
    g_pCallbackLog = &log;
    AsyncClient client;
    const Outcome outcome = client.Fetch(Peer().Url("/chunked/200000/plain-lines"),
                                         [](CHTTPSessionResult& r) { r.m_pfnRecvCallback = &RecordBody; });
    g_pCallbackLog = nullptr;
    ASSERT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_TRUE(IsPattern(log.body, 200000));
    EXPECT_TRUE(log.offsetsAgree);
    EXPECT_EQ(log.completeCalls, 1);
}

TEST_F(HttpsClientTest, MemoryLimitAcceptsABodyOfExactlyTheLimit)
{
    struct Case
    {
        int size;
        DWORD expected;
    };
    for (const Case c : {Case{1000, 0u}, Case{1001, ERROR_NETWORK_MEMORY_SIZE_OVER}})
    {
        SCOPED_TRACE(c.size);
        AsyncClient client;
        const Outcome outcome = client.Fetch(Peer().Url("/bytes/" + std::to_string(c.size)),
                                             [](CHTTPSessionResult& r) { r.m_nMaxSize = 1000; });
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error & ERROR_NETWORK_MEMORY_SIZE_OVER, c.expected);
        EXPECT_EQ(outcome.completed, c.expected == 0);
        EXPECT_EQ(outcome.completions, 1);
    }
}

TEST_F(HttpsClientTest, RecordsSplitOrCoalescedAcrossReceivesArriveWhole)
{
    const char* const paths[] = {
        "/tls-split/100000/1000",       // every record's bytes in several sends
        "/tls-split/3000/7",            // a few bytes per receive
        "/tls-coalesced/3000000/16384", // more plain bytes from one receive than the session holds
        "/bytewise/3000",               // one byte per record and per send
        "/until-close/100000",          // ends with the close notification and the close
    };
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        AsyncClient client;
        const std::string url = Peer().Url(path);
        const size_t size = std::stoul(std::string(path).substr(std::string(path).find('/', 1) + 1));
        const Outcome outcome = client.Fetch(url);
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, 0u);
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(IsPattern(outcome.body, size)) << outcome.body.size();
    }
}

TEST_F(HttpsClientTest, RequestWithoutProgressEndsWithTheWaitTimeout)
{
    const char* const paths[] = {"/never-answer", "/stall/200000/70000"};
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        AsyncClient client(1000);
        const DWORD started = ::GetTickCount();
        const Outcome outcome = client.Fetch(Peer().Url(path));
        ASSERT_TRUE(outcome.signalled);
        EXPECT_LT(::GetTickCount() - started, 10000u);
        EXPECT_NE(outcome.error & ERROR_NETWORK_WAIT_TIMEOUT, 0u) << std::hex << outcome.error;
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.completions, 1);
    }
    // The connections went down with their requests.
    const test_support::PeerLog log = LogWhenAllClosed(Peer());
    EXPECT_EQ(log.Count("close"), log.ConnectionCount());
}

// A response that keeps trickling in makes progress all the time: only the request's deadline
// ends it.
TEST_F(HttpsClientTest, DeadlineEndsAResponseThatNeverStopsTrickling)
{
    AsyncClient client;
    client.Manager().SetRequestDeadline(1500);
    const DWORD started = ::GetTickCount();
    const Outcome outcome = client.Fetch(Peer().Url("/slow/100/200/1"));
    ASSERT_TRUE(outcome.signalled);
    EXPECT_LT(::GetTickCount() - started, 10000u);
    EXPECT_NE(outcome.error & ERROR_NETWORK_WAIT_TIMEOUT, 0u) << std::hex << outcome.error;
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.completions, 1);
}

// Each request keeps the deadline it started with: a later request that starts with another one
// leaves it as it was.
TEST_F(HttpsClientTest, DeadlineIsFixedWhenTheRequestStarts)
{
    AsyncClient client;
    client.Manager().SetRequestDeadline(1500);
    Outcome trickling;
    std::thread first([&] { trickling = client.Fetch(Peer().Url("/slow/100/200/1")); });
    ::Sleep(300);
    client.Manager().SetRequestDeadline(REQUEST_DEADLINE_MS);
    const Outcome second = client.Fetch(Peer().Url("/bytes/10"));
    first.join();
    EXPECT_EQ(second.error, 0u);
    ASSERT_TRUE(trickling.signalled);
    EXPECT_NE(trickling.error & ERROR_NETWORK_WAIT_TIMEOUT, 0u) << std::hex << trickling.error;
    EXPECT_FALSE(trickling.completed);
}

// A worker that delivers the first piece of a body stays there until the test lets go (bounded),
// so that a test can keep every worker of a manager busy.
struct HeldWorkers
{
    std::atomic<int> held{0};
    YCommon::CScopedKernelHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
HeldWorkers* g_pHeldWorkers = nullptr;

void HoldTheWorker(CSession*, LONGLONG nOffset, const char*, DWORD, DWORD nKind)
{
    if (nKind != RECV_DATA || nOffset != 0)
        return;
    ++g_pHeldWorkers->held;
    ::WaitForSingleObject(g_pHeldWorkers->release.Get(), test_support::ScaledBound(20000));
}

// A request that no worker serves is ended from the watch: at its deadline its I/O is cancelled
// and, as that reaches no worker either, its connection is closed after a deadline's more. Both
// steps keep to the deadline the request started with, also when later requests get a longer one.
TEST_F(HttpsClientTest, ARequestThatNoWorkerServesEndsByItsOwnDeadline)
{
    HeldWorkers workers;
    g_pHeldWorkers = &workers;
    std::vector<std::unique_ptr<CHTTPSessionResult>> holders;
    CHTTPSessionResult stuck;
    {
        AsyncClient client;
        const LONG limit = client.Manager().WorkerLimit();
        for (LONG i = 0; i < limit; ++i)
        {
            holders.push_back(std::make_unique<CHTTPSessionResult>());
            holders.back()->m_pfnRecvCallback = &HoldTheWorker;
            client.Start(Peer().Url("/bytes/100"), *holders.back());
        }
        const bool allHeld = test_support::WaitUntil([&] { return workers.held.load() == limit; }, 20000);
        EXPECT_TRUE(allHeld) << workers.held.load() << " of " << limit << " workers held";
        EXPECT_EQ(client.Manager().RunningThreads(), limit);
        if (allHeld)
        {
            client.Manager().SetRequestDeadline(1000);
            client.Start(Peer().Url("/bytes/10"), stuck);
            client.Manager().SetRequestDeadline(REQUEST_DEADLINE_MS);
            const DWORD started = ::GetTickCount();
            const bool ended = ::WaitForSingleObject(stuck.m_hEvent.Get(),
                                                     test_support::ScaledBound(15000)) == WAIT_OBJECT_0;
            EXPECT_TRUE(ended) << "not ended within 15 s";
            if (ended)
            {
                EXPECT_LT(::GetTickCount() - started, 8000u);
                EXPECT_NE(stuck.m_nError & ERROR_NETWORK_WAIT_TIMEOUT, 0u) << std::hex << stuck.m_nError;
                EXPECT_FALSE(stuck.m_bCompleted);
            }
        }
        ::SetEvent(workers.release.Get());
        for (const auto& holder : holders)
        {
            EXPECT_EQ(::WaitForSingleObject(holder->m_hEvent.Get(),
                                            test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
                      WAIT_OBJECT_0);
            EXPECT_EQ(holder->m_nError, 0u);
        }
    }
    g_pHeldWorkers = nullptr;
}

// A request on a session whose last connection still has a completion on its way through the
// port waits for it, as long as its deadline allows, and then connects anew.
TEST_F(HttpsClientTest, ALastCompletionOnItsWayIsWaitedForWithinTheDeadline)
{
    AsyncClient client;
    client.Manager().SetRequestDeadline(4000);
    CHTTPSessionResult result;
    std::thread lastCompletion;
    client.Start(Peer().Url("/bytes/10"), result, [&](CHTTPSession& session) {
        // It comes off the port past half of the deadline.
        session.m_nPendingPackets = 1;
        lastCompletion = std::thread([&session] {
            ::Sleep(2500);
            --session.m_nPendingPackets;
        });
    });
    lastCompletion.join();
    ASSERT_EQ(
        ::WaitForSingleObject(result.m_hEvent.Get(), test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
        WAIT_OBJECT_0);
    EXPECT_EQ(result.m_nError, 0u) << std::hex << result.m_nError;
    EXPECT_TRUE(result.m_bCompleted);
}

// A server may answer before it has read the whole request body. What is left of the body then
// goes out or is given up while the request ends, and its connection is closed: a send still
// posted would end inside the next request, and a body cut short would be read by the server as
// the next request's start.
TEST_F(HttpsClientTest, AnAnswerBeforeTheWholeBodyWentOutEndsTheConnection)
{
    // More than the system's buffers on both ends hold while the peer reads nothing.
    const std::string body(16 << 20, 'b');
    struct Case
    {
        const char* name;
        std::string path;
        DWORD deadlineMs;
        DWORD expected;
    };
    const auto scaled = [](DWORD ms) { return std::to_string(test_support::ScaledBound(ms)); };
    const Case cases[] = {
        // The peer reads again 300 ms after its answer: the posted send ends, the rest is given up.
        {"rest given up", "/early/10/0/" + scaled(300), REQUEST_DEADLINE_MS, ERROR_NETWORK_SEND_STOP},
        // The peer answers once the buffers are full ("full": a busy machine fills them slowly)
        // and reads nothing until after the deadline: a send is still posted then.
        {"send posted at the deadline", "/early/10/300/" + scaled(6000) + "/full", test_support::ScaledBound(2500),
         ERROR_NETWORK_WAIT_TIMEOUT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHTTPSessionResult result;
        AsyncClient client(test_support::ScaledBound(3000));
        client.Manager().SetRequestDeadline(c.deadlineMs);
        CHTTPSession* pSession = client.Start(Peer().Url(c.path), result, [&](CHTTPSession& session) {
            session.SetHeader("Content-Length", std::to_string(body.size()).c_str());
            session.m_pRequestBody = reinterpret_cast<const BYTE*>(body.data());
            session.m_nRequestBodySize = static_cast<std::int64_t>(body.size());
        });
        ASSERT_EQ(::WaitForSingleObject(result.m_hEvent.Get(),
                                        test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
                  WAIT_OBJECT_0);
        EXPECT_EQ(result.m_nStatusCode, 200);
        EXPECT_EQ(result.m_nError & c.expected, c.expected) << std::hex << result.m_nError;
        EXPECT_TRUE(test_support::WaitUntil([&] { return pSession->m_nConnectionState == CONNECTION_NONE; }, 5000))
            << "the connection was kept";

        const size_t connectionsBefore = Peer().Log().ConnectionCount();
        client.Manager().SetRequestDeadline(REQUEST_DEADLINE_MS);
        const Outcome next = client.Fetch(Peer().Url("/bytes/10"));
        EXPECT_EQ(next.error, 0u) << std::hex << next.error;
        EXPECT_TRUE(IsPattern(next.body, 10));
        EXPECT_EQ(Peer().Log().ConnectionCount(), connectionsBefore + 1);
    }
}

TEST_F(HttpsClientTest, ManyRequestsInParallelEachCompleteOnce)
{
    AsyncClient client;
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 8;
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i)
            {
                const int size = 1000 + 7919 * ((t * ROUNDS + i) % 13);
                // Every third request closes its connection, so kept and new ones mix.
                const std::string path = "/bytes/" + std::to_string(size) +
                                         ((t + i) % 3 == 0 ? std::string("/close") : std::string());
                const Outcome outcome = client.Fetch(Peer().Url(path));
                const bool ok = outcome.signalled && outcome.error == 0 && outcome.completed &&
                                outcome.completions == 1 &&
                                IsPattern(outcome.body, static_cast<size_t>(size));
                (ok ? good : bad)++;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), THREADS * ROUNDS);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(client.Pool().m_nSessionCount, static_cast<unsigned>(THREADS));
}

// Two requests whose body callbacks each wait for the other's: they finish only when each
// request has a worker of its own.
struct WaitingCallbacks
{
    std::mutex lock;
    CSession* sessions[2] = {};
    YCommon::CScopedKernelHandle arrived[2] = {
        YCommon::CScopedKernelHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        YCommon::CScopedKernelHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr))};
    std::atomic<int> sawTheOther{0};
};
WaitingCallbacks* g_pWaitingCallbacks = nullptr;

void WaitForTheOtherCallback(CSession* pSession, LONGLONG, const char*, DWORD, DWORD nKind)
{
    WaitingCallbacks& state = *g_pWaitingCallbacks;
    if (nKind != RECV_DATA)
        return;
    int self = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        self = state.sessions[0] == nullptr || state.sessions[0] == pSession ? 0 : 1;
        if (state.sessions[self] != nullptr)
            return; // waited once already
        state.sessions[self] = pSession;
    }
    ::SetEvent(state.arrived[self].Get());
    if (::WaitForSingleObject(state.arrived[1 - self].Get(), test_support::ScaledBound(10000)) ==
        WAIT_OBJECT_0)
        ++state.sawTheOther;
}

TEST_F(HttpsClientTest, WorkersGrowWithTheRequestsInProgress)
{
    {
        AsyncClient client;
        EXPECT_EQ(client.Fetch(Peer().Url("/bytes/100")).error, 0u);
        EXPECT_LE(client.Manager().RunningThreads(), 2) << "a single request starts no worker per processor";
    }
    WaitingCallbacks state;
    g_pWaitingCallbacks = &state;
    AsyncClient client;
    ASSERT_GE(client.Manager().WorkerLimit(), 2);
    Outcome outcomes[2];
    std::vector<std::thread> threads;
    for (Outcome& outcome : outcomes)
        threads.emplace_back([&] {
            outcome = client.Fetch(Peer().Url("/bytes/5000"), [](CHTTPSessionResult& r) {
                r.m_pfnRecvCallback = &WaitForTheOtherCallback;
            });
        });
    for (std::thread& thread : threads)
        thread.join();
    g_pWaitingCallbacks = nullptr;
    for (const Outcome& outcome : outcomes)
    {
        EXPECT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, 0u);
    }
    EXPECT_EQ(state.sawTheOther.load(), 2);
    EXPECT_LE(client.Manager().RunningThreads(), client.Manager().WorkerLimit());
}

TEST_F(HttpsClientTest, StopLeavesNoWorkerAndNoConnection)
{
    {
        // Lets the system start whatever threads it keeps for sockets and TLS.
        AsyncClient warmUp;
        warmUp.Fetch(Peer().Url("/bytes/10"));
    }
    const int threadsBefore = async_test::ThreadCount();
    {
        AsyncClient client;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.Fetch(Peer().Url("/bytes/100")).error, 0u);
        EXPECT_GT(async_test::ThreadCount(), threadsBefore);
        const DWORD started = ::GetTickCount();
        client.Manager().Stop();
        EXPECT_LT(::GetTickCount() - started, 15000u);
        EXPECT_EQ(client.Manager().CompletionPort(), nullptr);
        EXPECT_EQ(client.Manager().RunningThreads(), 0);
        EXPECT_EQ(client.Pool().m_pSessionList, nullptr);
    }
    EXPECT_TRUE(test_support::WaitUntil([&] { return async_test::ThreadCount() <= threadsBefore; }, 5000))
        << async_test::ThreadCount() << " threads, " << threadsBefore << " before";
    const test_support::PeerLog log = LogWhenAllClosed(Peer());
    EXPECT_EQ(log.Count("close"), log.ConnectionCount());
}

// Stopping after a finished request closes its kept connection on the manager's one worker,
// which queues the TLS close notification. No wait for a send may run out there: that send's
// completion is one only another worker could take off the port.
TEST_F(HttpsClientTest, StopAfterAFinishedRequestRunsOutNoSendWait)
{
    AsyncClient client;
    ASSERT_EQ(client.Fetch(Peer().Url("/bytes/100")).error, 0u);
    client.Manager().Stop();
    EXPECT_EQ(client.Manager().SendWaitsRunOut(), 0);
    EXPECT_EQ(client.Manager().RunningThreads(), 0);
}

TEST(HttpsClientFailures, CertificateThatDoesNotValidateFailsTheHandshake)
{
    const wchar_t* const certificates[] = {L"untrusted-localhost", L"other-name", L"expired"};
    for (const wchar_t* certificate : certificates)
    {
        SCOPED_TRACE(std::string(certificate, certificate + wcslen(certificate)));
        HttpsPeerOptions options;
        options.certificate = certificate;
        HttpsPeer peer(options);
        AsyncClient client;
        const Outcome outcome = client.Fetch(peer.Url("/bytes/10"));
        ASSERT_TRUE(outcome.signalled);
        EXPECT_NE(outcome.error & ERROR_NETWORK_SSL_CONNECT, 0u) << std::hex << outcome.error;
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(peer.Log().Count("request"), 0u) << "the request went out over an unchecked connection";
    }
}

TEST(HttpsClientFailures, FailuresBeforeAConnectionCompleteTheRequestAtOnce)
{
    const unsigned short freePort = async_test::UnusedLoopbackPort();

    struct Case
    {
        std::string url;
        DWORD expected;
    };
    const Case cases[] = {
        {"https://no-such-host.invalid/x", ERROR_NETWORK_CONNECT},
        {"http://127.0.0.1:" + std::to_string(freePort) + "/x", ERROR_NETWORK_CONNECT},
        {"https://127.0.0.1:" + std::to_string(freePort) + "/x", ERROR_NETWORK_CONNECT},
        {"http://localhost/" + std::string(4096, 'a'), ERROR_NETWORK_CONNECT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url.substr(0, 60));
        AsyncClient client;
        CSession* pUsed = nullptr;
        const Outcome outcome = client.Fetch(c.url, {}, [&](CSession& s) { pUsed = &s; });
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, c.expected);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.completions, 1);
        ASSERT_NE(pUsed, nullptr);
        EXPECT_EQ(pUsed->m_nConnectionState, CONNECTION_NONE);
        EXPECT_FALSE(pUsed->m_bRequesting);
        EXPECT_FALSE(pUsed->m_bInUse);
        EXPECT_EQ(pUsed->m_pSSL, nullptr);
    }
}

// The deadline covers everything before the response too: the handshake on the workers, and
// the lookup and connect that Request runs on the caller's thread.
TEST(HttpsClientFailures, DeadlineBoundsTheHandshakeAndTheConnect)
{
    async_test::SilentListener listener;
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.Port()) + "/x";
    struct Case
    {
        const char* name;
        bool fill;
        DWORD expected;
    };
    const Case cases[] = {
        {"handshake", false, ERROR_NETWORK_WAIT_TIMEOUT},
        {"connect", true, ERROR_NETWORK_WAIT_TIMEOUT | ERROR_NETWORK_CONNECT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.fill)
            listener.Fill();
        AsyncClient client;
        client.Manager().SetRequestDeadline(1000);
        const DWORD started = ::GetTickCount();
        const Outcome outcome = client.Fetch(url);
        ASSERT_TRUE(outcome.signalled);
        EXPECT_LT(::GetTickCount() - started, 8000u);
        EXPECT_EQ(outcome.error & c.expected, c.expected) << std::hex << outcome.error;
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.completions, 1);
    }
}

struct BlockingCallback
{
    YCommon::CScopedKernelHandle entered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> left{false};
};
BlockingCallback* g_pBlockingCallback = nullptr;

// Holds its worker longer than Stop spends on the pools (about 3 s while this session cannot
// close) and on one report interval together.
void BlockOnce(CSession*, LONGLONG, const char*, DWORD, DWORD nKind)
{
    if (nKind != RECV_DATA || g_pBlockingCallback->left)
        return;
    ::SetEvent(g_pBlockingCallback->entered.Get());
    ::Sleep(STOP_REPORT_INTERVAL_MS + 5000);
    g_pBlockingCallback->left = true;
}

// A worker busy in a caller's callback when Stop comes: Stop returns only after it has ended,
// so that nothing runs on a manager (or a result) about to be destroyed.
TEST(HttpsClientFailures, StopReturnsOnlyOnceABusyWorkerHasEnded)
{
    HttpsPeer peer;
    BlockingCallback state;
    g_pBlockingCallback = &state;
    CHTTPSessionResult result;
    result.m_pfnRecvCallback = &BlockOnce;
    {
        AsyncClient client;
        CSession* pSession = client.Pool().GetAvailableSession(CStringA(peer.Url("/bytes/10").c_str()));
        pSession->m_pResult = &result;
        pSession->SetURL(CStringA(peer.Url("/bytes/10").c_str()));
        ASSERT_EQ(client.Manager().Request(pSession), 0u);
        ASSERT_EQ(::WaitForSingleObject(state.entered.Get(),
                                        test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
                  WAIT_OBJECT_0);
        client.Manager().Stop();
        EXPECT_TRUE(state.left) << "Stop returned while a worker was still in the callback";
        EXPECT_EQ(client.Manager().RunningThreads(), 0);
    }
    g_pBlockingCallback = nullptr;
}

TEST(HttpsClientFailures, RequestOnAManagerThatNeverStartedOrWithoutAResult)
{
    CNetworkManager manager;
    CHTTPSessionPool pool;
    manager.AddSessionPool(&pool);
    CHTTPSessionResult result;
    CSession* pSession = pool.GetAvailableSession(CStringA("https://localhost/x"));
    pSession->m_pResult = &result;
    pSession->SetURL(CStringA("https://localhost/x"));
    EXPECT_EQ(manager.Request(pSession), static_cast<DWORD>(ERROR_NETWORK_NOT_STARTED));
    EXPECT_EQ(::WaitForSingleObject(result.m_hEvent.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(result.m_nError, static_cast<DWORD>(ERROR_NETWORK_NOT_STARTED));

    manager.Start();
    pSession = pool.GetAvailableSession(CStringA("https://localhost/x"));
    EXPECT_EQ(manager.Request(pSession) & ERROR_NETWORK_NO_SESSION_RESULT,
              static_cast<DWORD>(ERROR_NETWORK_NO_SESSION_RESULT));
    EXPECT_FALSE(pSession->m_bInUse);
    manager.Stop();
    manager.Stop(); // a second Stop does nothing
}

} // namespace

namespace
{

TEST(PlainHttpClient, BodiesOfEveryFramingArriveWhole)
{
    HttpsPeerOptions options;
    options.plain = true;
    HttpsPeer peer(options);
    const char* const paths[] = {"/bytes/300000", "/chunked/200000/plain-lines", "/until-close/100000",
                                 "/chunked/70000/whole/plain-lines"};
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        AsyncClient client;
        const size_t size = std::stoul(std::string(path).substr(std::string(path).find('/', 1) + 1));
        const Outcome outcome = client.Fetch(peer.Url(path));
        ASSERT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, 0u);
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(IsPattern(outcome.body, size)) << outcome.body.size();
    }
}

} // namespace

namespace
{

// Streams a body after the request head: memory blocks (larger than a send piece and than a
// TLS record) and a file, echoed back by the peer, over TLS and over plain HTTP.
TEST(AsyncClientUpload, BodiesSentAfterTheHeadArriveWholeAndInOrder)
{
    test_support::ScratchFolder folder(L"async-upload");
    const std::wstring filePath = folder / L"upload.bin";
    const std::string fileBytes = test_support::PeerPatternBytes(7, 70000);
    ASSERT_TRUE(test_support::WriteFileBytes(filePath, fileBytes));
    const std::string block = test_support::PeerPatternBytes(0, 100000);
    const std::string tail(1696, 'z');

    for (const bool plain : {false, true})
    {
        SCOPED_TRACE(plain ? "plain" : "tls");
        HttpsPeerOptions options;
        options.plain = plain;
        HttpsPeer peer(options);
        AsyncClient client;
        CHTTPSessionResult result;
        const std::string url = peer.Url("/echo");
        auto* pSession = static_cast<CHTTPSession*>(client.Pool().GetAvailableSession(CStringA(url.c_str())));
        pSession->m_pResult = &result;
        pSession->SetURL(CStringA(url.c_str()));
        const size_t bodySize = block.size() + fileBytes.size() + tail.size();
        pSession->SetHeader("Content-Length", std::to_string(bodySize).c_str());
        ASSERT_EQ(client.Manager().Request(pSession), 0u);
        // Queued before the head has gone out: they wait for it.
        EXPECT_EQ(pSession->SendData(block.data(), static_cast<std::int64_t>(block.size()), nullptr, FALSE),
                  0u);
        EXPECT_EQ(pSession->SendFile(CString(filePath.c_str()), FALSE), 0u);
        EXPECT_EQ(pSession->SendData(tail.data(), static_cast<std::int64_t>(tail.size()), nullptr, TRUE), 0u);
        ASSERT_EQ(::WaitForSingleObject(result.m_hEvent.Get(),
                                        test_support::ScaledBound(async_test::REQUEST_LIMIT_MS)),
                  WAIT_OBJECT_0);
        EXPECT_EQ(result.m_nError, 0u);
        ASSERT_NE(result.m_pBuffer, nullptr);
        const std::string echoed(result.m_pBuffer, static_cast<size_t>(result.m_nRecvSize));
        ASSERT_GE(echoed.size(), bodySize);
        EXPECT_TRUE(echoed.compare(echoed.size() - bodySize, bodySize, block + fileBytes + tail) == 0);
        // The response is complete: the queue takes no more body.
        EXPECT_EQ(pSession->SendData(tail.data(), 10, nullptr, FALSE),
                  static_cast<DWORD>(ERROR_NETWORK_SEND_STOP));
    }
}

// Requests that race the server closing its idle connections: a kept session is reset for a
// new request while a worker may be closing its connection. Every request must complete once.
TEST(AsyncClientUpload, RequestsRacingIdleClosesEachCompleteOnce)
{
    HttpsPeer peer;
    AsyncClient client;
    int good = 0;
    for (int i = 0; i < 30; ++i)
    {
        // The peer closes the connection 0 to 9 ms after the response.
        const Outcome outcome = client.Fetch(peer.Url("/idle-close/" + std::to_string(i % 10) + "/2000"));
        // A close that meets the request on its way out may fail it, but never hangs it.
        if (outcome.signalled && outcome.completions == 1 &&
            (outcome.error == 0 || (outcome.error & ERROR_NETWORK_ABNORMAL_CLOSE) != 0))
            ++good;
        if (outcome.error == 0)
        {
            EXPECT_TRUE(IsPattern(outcome.body, 2000));
        }
    }
    EXPECT_EQ(good, 30);
}

} // namespace
