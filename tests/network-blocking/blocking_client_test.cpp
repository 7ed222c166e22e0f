/*
 * Drives the blocking HTTP client against a local test peer. The peer's path chooses the shape of
 * its answer: framing, redirects, broken heads, stalls, resets. The PeerSuite suites are
 * instantiated for both transports, plain and TLS, so each check runs over both. Beside body and
 * status, the tests check memory and file caps, the caller's own buffer, the request head,
 * uploads, time bounds, cancellation, and who closes each connection. The plain TEST cases that
 * follow build their own peer, name lookup or socket, and set their own time bound.
 */
#include "client_support.h"
#include "delayed_event.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "wait_until.h"

#include "NetworkApi.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

using namespace NetworkLibrary;
using test_support::PeerPatternBytes;

namespace
{
// One expected outcome for a path on the peer. A failed request expects delivered false and an
// empty body, so its expected size is 0.
struct RouteCase
{
    const char* path;
    int status;       // 0: no head was read
    bool delivered;   // a body came back (complete or cut short by the server)
    std::string body; // what came back
};

// After eight followed redirects the ninth is not followed. Its own body, this text, comes back
// with status 302.
const std::string kRedirected = "redirected";

std::vector<RouteCase> RouteCases()
{
    // Every expected body is PeerPatternBytes from offset 0, so a body cut short is a prefix of
    // the same pattern. For example, /cut/100000/30000 expects the first 30000 bytes with status
    // 200, delivered. The rows after the marker comment must fail. They include empty bodies, 204
    // and 304, a 9-digit chunk size where 8 digits pass, a head with a NUL, a bad Content-Length,
    // and a redirect with no target.
    return {
        {"/bytes/100000", 200, true, PeerPatternBytes(0, 100000)},
        {"/bytewise/300", 200, true, PeerPatternBytes(0, 300)},
        {"/chunked/200000", 200, true, PeerPatternBytes(0, 200000)}, // extensions, size lines split anywhere
        {"/chunked/200000/whole", 200, true, PeerPatternBytes(0, 200000)},
        {"/chunked/70000/plain-lines", 200, true, PeerPatternBytes(0, 70000)},
        {"/until-close/70000", 200, true, PeerPatternBytes(0, 70000)},
        {"/status/404/50", 404, true, PeerPatternBytes(0, 50)},
        {"/continue/500", 200, true, PeerPatternBytes(0, 500)},
        {"/continue/500/together", 200, true, PeerPatternBytes(0, 500)},
        {"/tricky-headers/1000", 200, true, PeerPatternBytes(0, 1000)},
        {"/big-head/20000/split", 200, true, PeerPatternBytes(0, 5)},
        {"/cut/100000/30000", 200, true, PeerPatternBytes(0, 30000)},
        {"/cut/100000/30000/no-notify", 200, true, PeerPatternBytes(0, 30000)},
        {"/tls-split/3000", 200, true, PeerPatternBytes(0, 3000)},
        {"/tls-split/20000/700", 200, true, PeerPatternBytes(0, 20000)},
        {"/tls-coalesced/5000/100", 200, true, PeerPatternBytes(0, 5000)},
        {"/raw/chunk-size-8-digits", 200, true, "hello"},
        {"/raw/close-in-size-line", 200, true, "hello"},
        {"/redirect/302/absolute/bytes/10", 200, true, PeerPatternBytes(0, 10)},
        {"/redirect/301/relative/bytes/10", 200, true, PeerPatternBytes(0, 10)},
        {"/redirect/303/padded/bytes/10", 200, true, PeerPatternBytes(0, 10)},
        {"/redirect/307/relative/chunked/100", 200, true, PeerPatternBytes(0, 100)},
        {"/redirects/8/bytes/10", 200, true, PeerPatternBytes(0, 10)},
        {"/redirects/9/bytes/10", 302, true, kRedirected}, // the ninth is delivered as it is
        // Responses that fail the request.
        {"/bytes/0", 200, false, ""},
        {"/status/204", 204, false, ""},
        {"/status/304", 304, false, ""},
        {"/big-head/40000", 0, false, ""},
        {"/raw/chunk-size-9-digits", 200, false, ""},
        {"/raw/no-status-line", 0, false, ""},
        {"/raw/nul-after-status", 0, false, ""}, // a head with a NUL is refused whole
        {"/raw/nul-in-reason", 0, false, ""},
        {"/raw/nul-in-location", 0, false, ""},
        {"/length/-1/10", 200, false, ""},
        {"/length/1x/10", 200, false, ""},
        {"/redirect/302/none", 302, false, ""},
    };
}
} // namespace

// Parameterised by the transport flag that Secure() reads. It adds nothing to PeerSuite and exists
// to name the suite.
class BlockingClientRoutes : public PeerSuite
{
};

TEST_P(BlockingClientRoutes, DeliversEachRouteAsTheServerFramedIt)
{
    for (const RouteCase& c : RouteCases())
    {
        const Fetched fetched = Fetch(Url(c.path));
        EXPECT_EQ(c.delivered, fetched.Delivered()) << c.path;
        EXPECT_EQ(c.status, fetched.status) << c.path;
        // fetched.size is signed, so the expected size is widened to match. A refused request
        // expects 0.
        EXPECT_EQ(static_cast<std::int64_t>(c.body.size()), fetched.size) << c.path;
        // EXPECT_TRUE is used so that a mismatch does not print two bodies that may run to
        // megabytes.
        EXPECT_TRUE(c.body == fetched.Body()) << c.path << ": the body differs";
        // No response may leave the client waiting for a close the server never sends.
        EXPECT_LT(fetched.seconds, 5.0) << c.path;
    }
}

TEST_P(BlockingClientRoutes, ACompleteBodyInMemoryIsFollowedByANul)
{
    const Fetched fetched = Fetch(Url("/bytes/1000"));
    ASSERT_TRUE(fetched.Delivered());
    // Index 1000 is one past the body: the in-memory result is expected to end with a NUL.
    EXPECT_EQ(0, fetched.data.get()[1000]);
}

TEST_P(BlockingClientRoutes, AResetInTheBodyLeavesWhatArrivedBeforeIt)
{
    const Fetched fetched = Fetch(Url("/reset/100000/30000"));
    ASSERT_TRUE(fetched.Delivered());
    EXPECT_LT(fetched.size, 100000);
    // A reset still delivers what came before it, and that part must match the pattern with no
    // gap.
    EXPECT_EQ(std::nullopt,
              test_support::FirstPatternMismatch(fetched.data.get(), static_cast<size_t>(fetched.size)));
}

TEST_P(BlockingClientRoutes, BodiesBeyondTheFirstBlockGrowIt)
{
    // 2600000 bytes is more than the first block holds, so the buffer must grow without losing or
    // shifting any byte.
    const Fetched fetched = Fetch(Url("/bytes/2600000"));
    ASSERT_TRUE(fetched.Delivered());
    ASSERT_EQ(2600000, fetched.size);
    EXPECT_EQ(std::nullopt, test_support::FirstPatternMismatch(fetched.data.get(), 2600000));
}

TEST_P(BlockingClientRoutes, MemoryLimitsRefuseTheBody)
{
    const struct
    {
        const char* path;
        std::int64_t maxMemory;
        bool delivered;
    } cases[] = {
        {"/bytes/100000", 100000, true},
        {"/bytes/100001", 100000, false},
        {"/chunked/200000", 50000, false}, // its 70000-byte chunk is refused by its size line
        {"/until-close/70000", 69999, false},
    };
    for (const auto& c : cases)
    {
        REQUEST_INFO info;
        // The cap includes its own value: 100000 bytes pass a 100000 cap, and 100001 fail. The
        // until-close body has no length ahead, so it fails only once its 70000th byte passes
        // 69999.
        info.m_nMaxMemory = c.maxMemory;
        const Fetched fetched = Fetch(Url(c.path), &info);
        EXPECT_EQ(c.delivered, fetched.Delivered()) << c.path;
        // Every row that delivers is a 100000-byte body, so the expected size is 100000 or, when
        // refused, 0.
        EXPECT_EQ(c.delivered ? 100000 : 0, fetched.size) << c.path;
    }
}

TEST_P(BlockingClientRoutes, TheCallersBufferIsFilledButNeverGrown)
{
    // The 0xEE fill makes the NUL written after the body show at index 1000.
    std::vector<unsigned char> buffer(2000, 0xEE);
    REQUEST_INFO info;
    info.m_pBuffer = buffer.data();
    info.m_nBufferCapacity = static_cast<std::int64_t>(buffer.size());
    std::int64_t size = -1;
    unsigned char* body = GetInternetData(CStringA(Url("/bytes/1000").c_str()), size, &info);
    // The caller's buffer itself is expected back, not a copy.
    EXPECT_EQ(buffer.data(), body);
    ASSERT_EQ(1000, size);
    EXPECT_EQ(PeerPatternBytes(0, 1000), std::string(buffer.begin(), buffer.begin() + 1000));
    EXPECT_EQ(0, buffer[1000]);

    // 2001 bytes exceed the 2000-byte capacity. The buffer is not grown, so the call gives null
    // and size 0.
    body = GetInternetData(CStringA(Url("/bytes/2001").c_str()), size, &info);
    EXPECT_EQ(nullptr, body);
    EXPECT_EQ(0, size);
}

TEST_P(BlockingClientRoutes, DownloadsIntoAFileWithinItsCap)
{
    test_support::ScratchFolder folder;
    const std::wstring file = folder / L"download.bin";
    const struct
    {
        const char* path;
        std::int64_t cap;  // negative: none
        std::int64_t size; // 0: refused
    } cases[] = {
        {"/bytes/150000", -1, 150000},
        {"/chunked/90000", -1, 90000},
        {"/cut/50000/20000", -1, 20000},
        {"/bytes/150000", 150000, 150000},
        {"/bytes/150001", 150000, 0},
        {"/chunked/90000", 90000, 90000},
        {"/chunked/90000", 89999, 0},
        {"/chunked/200000", 50000, 0}, // its 70000-byte chunk is refused by its size line
        {"/until-close/70000", 69999, 0},
        {"/bytes/10", 0, 0},
    };
    for (const auto& c : cases)
    {
        REQUEST_INFO info;
        // With a download file set, the in-memory result is expected to be empty even on success.
        // size reports the bytes written to the file.
        info.m_strDownloadFile = file.c_str();
        info.m_nMaxFileSize = c.cap;
        const Fetched fetched = Fetch(Url(c.path), &info);
        const std::string what = std::string(c.path) + " within " + std::to_string(c.cap);
        EXPECT_FALSE(fetched.Delivered()) << what;
        EXPECT_EQ(c.size, fetched.size) << what;
        const std::string written = test_support::ReadFileBytes(file);
        // A refused download may leave part of the body in the file, but never more bytes than the
        // cap. With cap 0 that means an empty file.
        if (c.size != 0)
            EXPECT_TRUE(PeerPatternBytes(0, static_cast<size_t>(c.size)) == written) << what;
        else
            EXPECT_LE(static_cast<std::int64_t>(written.size()), c.cap)
                << what << ": no byte beyond the cap is written";
    }
}

TEST_P(BlockingClientRoutes, RequestHeadCarriesHostPortAndHeadersInNameOrder)
{
    REQUEST_INFO info;
    info.SetHeader("X-B", "2");
    info.SetHeader("X-A", "1");
    info.SetHeader("User-Agent", "mine");
    info.SetHeader("Connection", "close");
    const Fetched fetched = Fetch(Url("/echo/a%20b/c d/<x>#fragment"), &info);
    ASSERT_TRUE(fetched.Delivered());
    // The headers were set out of order but are expected sorted by name. The client's own
    // User-Agent and Connection replace the ones set above. Blanks and angle brackets are escaped,
    // an existing %20 is left as it is, and the fragment is not sent.
    const std::string expected = "GET /echo/a%20b/c%20d/%3Cx%3E HTTP/1.1\r\n"
                                 "Host: localhost:" +
                                 std::to_string(Peer().Port()) +
                                 "\r\n"
                                 "Connection: Keep-Alive\r\n"
                                 "User-Agent: NetworkLibrary\r\n"
                                 "X-A: 1\r\n"
                                 "X-B: 2\r\n"
                                 "\r\n";
    EXPECT_EQ(expected, fetched.Body());
}

TEST_P(BlockingClientRoutes, WideUrlKeepsCharactersOutsideTheAnsiCodePage)
{
    // The path holds characters no ANSI code page need carry. They are expected on the wire as
    // percent-escaped UTF-8.
    const std::wstring url =
        test_support::wine_paths_detail::FromUtf8(Url("")) + L"/echo/\uD30C\uC77C \u03B1\u20AC";
    const Fetched fetched = FetchText(CString(url.c_str()));
    ASSERT_TRUE(fetched.Delivered());
    EXPECT_EQ(0u, fetched.Body().find("GET /echo/%ED%8C%8C%EC%9D%BC%20%CE%B1%E2%82%AC HTTP/1.1\r\n"))
        << fetched.Body();
}

TEST_P(BlockingClientRoutes, RedirectSendsTheSameMethodHeadersAndBodyAgain)
{
    const std::string payload = "name=value&other=1";
    REQUEST_INFO info;
    info.m_strMethod = "POST";
    info.SetHeader("Content-Length", CStringA(std::to_string(payload.size()).c_str()));
    info.m_pBody = reinterpret_cast<const unsigned char*>(payload.data());
    info.m_nBodyLength = static_cast<std::int64_t>(payload.size());
    // A 307 must send the same method, headers and body again, so the echo shows a POST to /echo
    // with Content-Length 18 and the payload at its end.
    const Fetched fetched = Fetch(Url("/redirect/307/relative/echo"), &info);
    ASSERT_TRUE(fetched.Delivered());
    const std::string body = fetched.Body();
    EXPECT_EQ(0u, body.find("POST /echo HTTP/1.1\r\n")) << body;
    EXPECT_NE(std::string::npos, body.find("\r\nContent-Length: 18\r\n")) << body;
    EXPECT_EQ(payload, body.substr(body.size() - payload.size()));
    // One redirect was followed, so the eight allowed (see the redirect rows of the route table)
    // drop to seven.
    EXPECT_EQ(7, info.m_nRedirectsLeft);
}

TEST_P(BlockingClientRoutes, UploadsAFileLargerThanOneRecord)
{
    test_support::ScratchFolder folder;
    const std::wstring file = folder / L"upload.bin";
    const std::string content = PeerPatternBytes(7, 100000);
    // The file is longer than m_nUploadLength. Only the first 100000 bytes may be sent, and the
    // echo's tail must be exactly those.
    ASSERT_TRUE(test_support::WriteFileBytes(file, content + "not sent"));

    REQUEST_INFO info;
    info.m_strMethod = "PUT";
    info.SetHeader("Content-Length", "100000");
    info.m_strUploadFile = file.c_str();
    info.m_nUploadLength = 100000;
    const Fetched fetched = Fetch(Url("/echo"), &info);
    ASSERT_TRUE(fetched.Delivered());
    const std::string body = fetched.Body();
    ASSERT_GT(body.size(), content.size());
    EXPECT_TRUE(body.substr(body.size() - content.size()) == content);

    info.m_strUploadFile = (folder / L"missing.bin").c_str();
    // A missing upload file fails the request.
    EXPECT_FALSE(Fetch(Url("/echo"), &info).Delivered());
}

TEST_P(BlockingClientRoutes, SilentOrTricklingServerEndsTheRequestAtTheTimeBound)
{
    // The process's time bound is 1500 ms for this scope. Each request is expected to last at
    // least 1 s and end before 8 s.
    BlockingTimeoutScope shortBound(1500);
    // The last one sends a byte every 400 ms: no single receive waits long, the whole does.
    for (const char* path : {"/never-answer", "/stall/100000/1000", "/slow/100/400/1"})
    {
        const Fetched fetched = Fetch(Url(path));
        EXPECT_FALSE(fetched.Delivered()) << path;
        EXPECT_EQ(0, fetched.size) << path;
        EXPECT_GE(fetched.seconds, 1.0) << path;
        EXPECT_LT(fetched.seconds, 8.0) << path;
    }
}

TEST_P(BlockingClientRoutes, TheRequestsOwnTimeLimitTakesThePlaceOfTheProcesssBound)
{
    REQUEST_INFO info;
    // The request's own 1000 ms limit applies, so the fetch is expected to end near one second,
    // long before the suite's ten.
    info.m_nTimeLimitMs = 1000;
    const Fetched fetched = Fetch(Url("/slow/100/400/1"), &info);
    EXPECT_FALSE(fetched.Delivered());
    EXPECT_GE(fetched.seconds, 0.8);
    EXPECT_LT(fetched.seconds, 5.0) << "the suite's bound is ten seconds";
}

TEST_P(BlockingClientRoutes, TheCancelEventEndsTheRequestWhereverItWaits)
{
    // More than the system's buffers on both ends hold while the peer reads nothing.
    const std::string body(16 << 20, 'b');
    const struct
    {
        const char* path;
        int setAfterMs; // 0: set before the call
        bool withBody;
    } cases[] = {
        {"/bytes/10", 0, false},
        {"/never-answer", 300, false},
        {"/stall/100000/1000", 300, false},
        {"/slow/100/400/1", 300, false},
        {"/early/10/10000", 300, true}, // the send of the body waits for room
    };
    for (const auto& c : cases)
    {
        // Each request is expected to end within two seconds of the event being set, for example
        // before 2.3 s when it is set at 300 ms.
        const test_support::DelayedEvent cancel(c.setAfterMs);
        REQUEST_INFO info;
        info.m_hCancelEvent = cancel.Get();
        if (c.withBody)
        {
            info.m_strMethod = "POST";
            info.SetHeader("Content-Length", std::to_string(body.size()).c_str());
            info.m_pBody = reinterpret_cast<const unsigned char*>(body.data());
            info.m_nBodyLength = static_cast<std::int64_t>(body.size());
        }
        const Fetched fetched = Fetch(Url(c.path), &info);
        EXPECT_FALSE(fetched.Delivered()) << c.path;
        EXPECT_EQ(0, fetched.size) << c.path;
        EXPECT_LT(fetched.seconds, c.setAfterMs / 1000.0 + 2.0)
            << c.path << ": the suite's bound is ten seconds";
    }
}

TEST_P(BlockingClientRoutes, ClosesEveryConnectionItOpened)
{
    // Responses after which the server keeps the connection: the client must end it, also on
    // the redirect and failure paths.
    test_support::HttpsPeerOptions options;
    // A peer of its own, so its log holds only these three fetches. The redirect needs a second
    // connection, which makes four in all.
    options.plain = !Secure();
    test_support::HttpsPeer peer(options);
    Fetch(peer.Url("/redirect/302/relative/bytes/10"));
    Fetch(peer.Url("/status/204"));
    Fetch(peer.Url("/bytes/0"));
    const bool allClosed = peer.WaitForLog(
        [](const test_support::PeerLog& log) {
            return log.ConnectionCount() == 4 && log.Count("close") == 4;
        },
        5000);
    EXPECT_TRUE(allClosed) << "connections " << peer.Log().ConnectionCount() << ", closed "
                           << peer.Log().Count("close");
    // Every close must be reported as the client's, not the server's.
    for (const std::string& reason : peer.Log().Fields("close"))
        EXPECT_EQ("client", reason);
}

// Runs each test once per transport value, with TransportName naming the instance.
INSTANTIATE_TEST_SUITE_P(Transports, BlockingClientRoutes, ::testing::Values(false, true), TransportName);

class BlockingClientRedirects : public PeerSuite
{
};

TEST_P(BlockingClientRedirects, NeverLeavesTlsForAPlainConnection)
{
    // The last part of the path, 11 for TLS and 12 for plain, lets the plain peer's log show
    // whether this run's redirect was followed.
    const std::string target = "/redirect/302/http/" + std::to_string(PlainPeer().Port()) + "/status/200/" +
                               (Secure() ? "11" : "12");
    const Fetched fetched = Fetch(Url(target));
    if (Secure())
    {
        EXPECT_FALSE(fetched.Delivered());
        EXPECT_EQ(0, fetched.size);
        // Over TLS the plain redirect must fail, and the plain peer must never have seen this
        // run's target.
        for (const auto& request : PlainPeer().Log().Requests())
            EXPECT_NE("/status/200/11", request.Target());
    }
    else
    {
        ASSERT_TRUE(fetched.Delivered());
        EXPECT_EQ(PeerPatternBytes(0, 12), fetched.Body());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, BlockingClientRedirects, ::testing::Values(false, true), TransportName);

TEST(BlockingClient, RefusesUrlsOf2048BytesOrMore)
{
    BlockingTimeoutScope bound(test_support::ScaledBound(10000));
    test_support::HttpsPeerOptions options;
    options.plain = true;
    test_support::HttpsPeer peer(options);
    const std::string base = peer.Url("/status/200/3/");
    // fits is exactly 2047 bytes, so tooLong reaches 2048 and must be refused before any request
    // is sent.
    const std::string fits = base + std::string(2047 - base.size(), 'a');
    const std::string tooLong = fits + "a";
    EXPECT_TRUE(Fetch(fits).Delivered());
    EXPECT_FALSE(Fetch(tooLong).Delivered());
    // Only the fitting URL may reach the peer.
    EXPECT_EQ(1u, peer.Log().Requests().size());
}

namespace
{
// A name lookup that takes its time: it waits until released (ten seconds at most) and then
// finds nothing.
struct SlowLookup
{
    // Has getaddrinfo's signature, so it can take its place in a NetworkApi table.
    static INT WSAAPI Run(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA* result)
    {
        ::WaitForSingleObject(release, test_support::ScaledBound(10000));
        *result = nullptr;
        // Counts the lookups that have returned, including those whose request has already given
        // up on them.
        ++finished;
        return WSAHOST_NOT_FOUND;
    }
    static inline HANDLE release = nullptr;
    static inline std::atomic<int> finished{0};
};
} // namespace

TEST(BlockingClient, WaitsBeforeTheResponseEndWithTheRequest)
{
    const test_support::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SlowLookup::release = release.get();
    SlowLookup::finished = 0;
    NetworkApi slowLookup = RealNetworkApi();
    // Only getaddrinfo is replaced; the rest of the table is the real API.
    slowLookup.getaddrinfo = &SlowLookup::Run;
    test_support::HttpsPeerOptions silent;
    // The silent peer accepts a connection but never answers, so the TLS handshake waits.
    silent.silent = true;
    const test_support::HttpsPeer silentPeer(silent);
    // The name of the first is never looked up for real: the slow lookup stands in for the
    // system's.
    const std::string lookup = "https://lookup.invalid/";
    const std::string handshake = silentPeer.Url("/");
    const struct
    {
        // A reference, so the loop can tell the lookup rows from the handshake rows by address.
        const std::string& url;
        DWORD boundMs;
        int cancelAfterMs;
        double atLeast;
        double below;
    } cases[] = {
        {lookup, 1000, test_support::DelayedEvent::NEVER, 0.8, 4.0},
        {lookup, 10000, 300, 0.2, 3.0},
        {handshake, 1000, test_support::DelayedEvent::NEVER, 0.8, 4.0},
        {handshake, 10000, 300, 0.2, 3.0},
    };
    for (const auto& c : cases)
    {
        std::optional<CNetworkApiOverride> lookupOverride;
        // The slow lookup is installed only for the lookup rows, and only for this pass of the
        // loop.
        if (&c.url == &lookup)
            lookupOverride.emplace(slowLookup);
        BlockingTimeoutScope bound(c.boundMs);
        const test_support::DelayedEvent cancel(c.cancelAfterMs);
        REQUEST_INFO info;
        info.m_hCancelEvent = cancel.Get();
        const Fetched fetched = Fetch(c.url, &info);
        // The rows with a bound of 10000 ms are the ones ended by the cancel event at 300 ms.
        const std::string what = c.url + (c.cancelAfterMs > 0 ? ", canceled" : ", out of time");
        EXPECT_FALSE(fetched.Delivered()) << what;
        EXPECT_GE(fetched.seconds, c.atLeast) << what;
        EXPECT_LT(fetched.seconds, c.below) << what;
    }
    // The lookups left behind end by themselves once they get their answer.
    ::SetEvent(release.get());
    // The two lookup rows each leave one lookup blocked. Setting the event lets both return, so
    // finished is expected to reach 2.
    EXPECT_TRUE(test_support::WaitUntil([] { return SlowLookup::finished == 2; }, 10000));
}

TEST(BlockingClient, ConnectGivesUpAtTheTimeBound)
{
    // A listener whose queue is full lets new connections wait unanswered.
    WSADATA data = {};
    // The test uses Winsock directly, so it starts Winsock itself and cleans it up at the end.
    ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
    CScopedSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero port lets the system pick one, and getsockname reads it back for the URL.
    ASSERT_EQ(0, ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    int length = sizeof(address);
    ASSERT_EQ(0, ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length));
    // A backlog of 1. The eight non-blocking connects below fill it, and the sleep gives them time
    // to queue.
    ASSERT_EQ(0, ::listen(listener.Get(), 1));
    std::vector<std::unique_ptr<CScopedSocket>> fillers;
    for (int i = 0; i < 8; ++i)
    {
        auto filler = std::make_unique<CScopedSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        u_long nonBlocking = 1;
        ::ioctlsocket(filler->Get(), FIONBIO, &nonBlocking);
        ::connect(filler->Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(std::move(filler));
    }
    ::Sleep(200);

    BlockingTimeoutScope shortBound(1500);
    // This connect finds the queue full, so it is expected to wait until the 1500 ms bound and not
    // be refused at once.
    const Fetched fetched = Fetch("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    EXPECT_FALSE(fetched.Delivered());
    EXPECT_GE(fetched.seconds, 1.0) << "the connection was refused at once, not left waiting";
    EXPECT_LT(fetched.seconds, 8.0);
    // The filler sockets close before the listener, and Winsock is cleaned up last.
    fillers.clear();
    listener.Reset();
    ::WSACleanup();
}
