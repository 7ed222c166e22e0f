// The HTTPS test peer and the per-run certificates as the network tests rely on them: reached
// through WinHTTP, the test CA's "localhost" leaf is trusted in the test prefix and the other
// certificates are refused; the peer's log shows connections and requests as they happened.
#include "https_peer.h"
#include "linux_process.h"
#include "time_scale.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

using namespace test_support;

namespace
{

struct InternetCloser
{
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// What one GET through WinHTTP gave.
struct Fetched
{
    DWORD error = 0; // the failing call's error, 0 when the response came
    DWORD status = 0;
    std::string body;
};

// GETs each of `paths` from localhost:`port` over one WinHTTP connection (kept alive between
// them when the server allows it); the first failure ends the run.
std::vector<Fetched> Fetch(unsigned short port, const std::vector<std::wstring>& paths, bool secure = true)
{
    std::vector<Fetched> results;
    const UniqueInternet session(::WinHttpOpen(L"peer-selftest", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    const UniqueInternet connection(session ? ::WinHttpConnect(session.get(), L"localhost", port, 0)
                                            : nullptr);
    for (const std::wstring& path : paths)
    {
        Fetched fetched;
        const UniqueInternet request(
            connection
                ? ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)
                : nullptr);
        // Ten seconds (widened) for every step: a peer that stops answering fails the test, not hangs it.
        const int bound = static_cast<int>(test_support::ScaledBound(10000));
        if (request)
            ::WinHttpSetTimeouts(request.get(), bound, bound, bound, bound);
        if (!request ||
            !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  0, 0) ||
            !::WinHttpReceiveResponse(request.get(), nullptr))
        {
            fetched.error = ::GetLastError();
            results.push_back(fetched);
            return results;
        }
        DWORD size = sizeof(fetched.status);
        ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &fetched.status, &size, WINHTTP_NO_HEADER_INDEX);
        char buffer[65536];
        DWORD read = 0;
        while (::WinHttpReadData(request.get(), buffer, sizeof(buffer), &read) && read > 0)
            fetched.body.append(buffer, read);
        results.push_back(fetched);
    }
    return results;
}

Fetched FetchOne(unsigned short port, const std::wstring& path, bool secure = true)
{
    return Fetch(port, {path}, secure).front();
}

} // namespace

TEST(HttpsPeer, ServesGeneratedBodiesUnderTheTrustedCertificate)
{
    HttpsPeer peer;
    for (const size_t size : {size_t{0}, size_t{1000}, size_t{1001}, size_t{300000}})
    {
        const Fetched fetched = FetchOne(peer.Port(), L"/bytes/" + std::to_wstring(size));
        EXPECT_EQ(fetched.error, 0u) << size;
        EXPECT_EQ(fetched.status, 200u) << size;
        EXPECT_EQ(fetched.body.size(), size);
        EXPECT_EQ(FirstPatternMismatch(fetched.body.data(), fetched.body.size()), std::nullopt) << size;
    }
}

TEST(HttpsPeer, OtherCertificatesAreRefused)
{
    struct Case
    {
        const wchar_t* certificate;
        bool sendChain;
    };
    for (const Case& c : {Case{L"untrusted-localhost", true}, Case{L"untrusted-localhost", false},
                          Case{L"other-name", true}, Case{L"expired", true}})
    {
        HttpsPeerOptions options;
        options.certificate = c.certificate;
        options.sendChain = c.sendChain;
        HttpsPeer peer(options);
        const Fetched fetched = FetchOne(peer.Port(), L"/bytes/10");
        EXPECT_NE(fetched.error, 0u) << c.certificate << (c.sendChain ? L" with its CA" : L" alone");
        EXPECT_EQ(fetched.status, 0u) << c.certificate;
    }
}

TEST(HttpsPeer, LogShowsKeptAndClosedConnections)
{
    HttpsPeer peer;
    // The second request reuses the first one's connection; "close" ends it, so the third
    // needs a new one.
    const std::vector<Fetched> fetched = Fetch(peer.Port(), {L"/bytes/5", L"/close/7", L"/bytes/3"});
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_EQ(fetched[1].body, PeerPatternBytes(0, 7));
    EXPECT_EQ(fetched[2].body, PeerPatternBytes(0, 3));

    ASSERT_TRUE(peer.WaitForLog([](const PeerLog& log) { return log.Requests().size() == 3; }, 10000));
    const std::vector<PeerRequest> requests = peer.Log().Requests();
    EXPECT_EQ(requests[0].Target(), "/bytes/5");
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[0].connection);
    EXPECT_EQ(requests[0].Header("host"), "localhost:" + std::to_string(peer.Port()));
    EXPECT_EQ(requests[0].Header("User-Agent"), "peer-selftest");
    EXPECT_EQ(requests[0].Header("X-Absent"), std::nullopt);
    EXPECT_EQ(peer.Log().Fields("close", requests[0].connection), std::vector<std::string>{"server"});
}

TEST(HttpsPeer, ServesPlainHttp)
{
    HttpsPeerOptions options;
    options.plain = true;
    HttpsPeer peer(options);
    EXPECT_EQ(peer.Url("/bytes/1"), "http://localhost:" + std::to_string(peer.Port()) + "/bytes/1");
    const Fetched fetched = FetchOne(peer.Port(), L"/chunked/70000", false);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.body, PeerPatternBytes(0, 70000));
}

TEST(HttpsPeer, StopsWhenAsked)
{
    HttpsPeer peer;
    EXPECT_TRUE(peer.Running());
    EXPECT_EQ(peer.Stop(), 0);
    EXPECT_FALSE(peer.Running());
    EXPECT_NE(FetchOne(peer.Port(), L"/bytes/1").error, 0u);
}

TEST(HttpsPeer, PeerThatCannotStartFailsWithItsOutput)
{
    HttpsPeerOptions options;
    options.certificate = L"no-such-certificate";
    try
    {
        HttpsPeer peer(options);
        ADD_FAILURE() << "a peer without its certificate listened";
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        EXPECT_NE(message.find("ended before it listened"), std::string::npos) << message;
        EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    }
}
