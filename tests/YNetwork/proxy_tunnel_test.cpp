// Requests through the scripted proxies: the HTTP CONNECT tunnel and SOCKS5, each carrying the
// TLS handshake to the HTTPS peer, and the ways a proxy refuses. The proxy is the process-wide
// setting, set by each test and cleared after it.
#include "async_client.h"
#include "Base64.h"
#include "ProxyInfo.h"
#include "TraceLog.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "shared_https_peer.h"
#include "silent_listener.h"
#include "test_proxies.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

using namespace YNetwork;
using async_test::AsyncClient;
using async_test::Outcome;
using test_support::HttpsPeer;

namespace
{

constexpr const char* PROXY_USER = "tunnel-user";
constexpr const char* PROXY_PASSWORD = "s3cret-Pa55";

// Points the process's proxy setting at a record for the scope.
class ScopedProxy
{
public:
    ScopedProxy(const char* type, unsigned short port, const char* user = "", const char* password = "")
    {
        m_info.m_strType = type;
        m_info.m_strHost = "127.0.0.1";
        m_info.m_strPort = std::to_string(port).c_str();
        m_info.m_strUser = user;
        m_info.m_strPassword = password;
        g_pProxyInfo = &m_info;
    }
    ~ScopedProxy() { g_pProxyInfo = nullptr; }
    ScopedProxy(const ScopedProxy&) = delete;
    ScopedProxy& operator=(const ScopedProxy&) = delete;
    PROXY_INFO& Info() { return m_info; }
    const PROXY_INFO& Info() const { return m_info; }

private:
    PROXY_INFO m_info;
};

// Every trace line of the network categories goes to a file for the scope.
class ScopedNetworkTrace
{
public:
    ScopedNetworkTrace() : m_folder(L"proxy-trace"), m_path(m_folder / L"trace.log")
    {
        for (const wchar_t* category : {L"Network", L"NetworkError", L"NetworkWarn"})
            CTraceLog::EnableCategory(category);
        CTraceLog::SetTraceFile(m_path.c_str());
        CTraceLog::SetOutputs(TRACE_OUTPUT_FILE);
    }
    ~ScopedNetworkTrace()
    {
        CTraceLog::SetOutputs(0);
        CTraceLog::CloseTraceFile();
        CTraceLog::ClearCategories();
    }
    // The trace as UTF-8 (the file holds UTF-16LE).
    std::string Text() const
    {
        const std::string bytes = test_support::ReadFileBytes(m_path);
        const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        if (text.empty())
            return std::string();
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<size_t>(length), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                              nullptr);
        return narrow;
    }

private:
    test_support::ScratchFolder m_folder;
    std::wstring m_path;
};

class ProxyTunnelTest : public test_support::SharedHttpsPeerTest
{
protected:
    // Fetches a body from the peer through the proxy setting in force: the request completes
    // once, with `expected` as its error (0: with the whole body).
    static void FetchThroughTheProxy(DWORD expected)
    {
        AsyncClient client;
        const Outcome outcome = client.Fetch(Peer().Url("/bytes/3000"));
        EXPECT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.error, expected) << std::hex << outcome.error;
        EXPECT_EQ(outcome.completions, 1);
        if (expected == 0)
        {
            EXPECT_EQ(outcome.body, test_support::PeerPatternBytes(0, 3000));
        }
    }
};

TEST_F(ProxyTunnelTest, NoProxyIsUsedUnlessTheSettingIsSet)
{
    ASSERT_EQ(g_pProxyInfo, nullptr);
    AsyncClient client;
    EXPECT_EQ(client.Fetch(Peer().Url("/bytes/100")).error, 0u);
}

TEST_F(ProxyTunnelTest, HttpConnectTunnelCarriesTheHandshakeOrFailsAsTheReplySays)
{
    struct Case
    {
        const wchar_t* mode;
        bool credentials;
        const char* password;
        DWORD expected;
    };
    const Case cases[] = {
        {L"ok", false, "", 0},
        {L"ok-split", false, "", 0}, // the reply head in two pieces
        {L"ok-long", false, "", 0},  // a head longer than one read
        {L"auth", true, PROXY_PASSWORD, 0},
        {L"auth", true, "wrong", ERROR_NETWORK_PROXY_AUTH_FAIL},
        {L"deny", false, "", ERROR_NETWORK_PROXY_AUTH_FAIL},
        {L"deny-body", false, "", ERROR_NETWORK_PROXY_AUTH_FAIL},
        {L"close", false, "", ERROR_NETWORK_CONNECT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode, c.mode + wcslen(c.mode)) + " " + c.password);
        test_support::HttpConnectProxyOptions options;
        options.mode = c.mode;
        options.user = L"tunnel-user";
        options.password = L"s3cret-Pa55";
        test_support::HttpConnectProxy proxy(options);
        const ScopedNetworkTrace trace;
        const ScopedProxy setting("HTTP", proxy.Port(), c.credentials ? PROXY_USER : "",
                                  c.credentials ? c.password : "");
        FetchThroughTheProxy(c.expected);
        EXPECT_EQ(setting.Info().m_nError, 0u) << "the request wrote into the process's record";

        const auto requests = proxy.Log().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].requestLine,
                  "CONNECT localhost:" + std::to_string(Peer().Port()) + " HTTP/1.1");
        EXPECT_EQ(requests[0].Header("Proxy-Authorization").has_value(), c.credentials);
        const std::string traced = trace.Text();
        EXPECT_EQ(traced.find(c.password[0] ? c.password : PROXY_PASSWORD), std::string::npos);
        EXPECT_EQ(traced.find(YCommon::Base64EncodeString("tunnel-user:s3cret-Pa55").GetString()),
                  std::string::npos);
    }
}

TEST_F(ProxyTunnelTest, Socks5TunnelReadsEveryReplyWholeAndFailsOnRefusal)
{
    struct Case
    {
        const char* label;
        test_support::Socks5ProxyOptions options;
        const char* user;
        const char* password;
        DWORD expected;
    };
    auto options = [](const wchar_t* auth, const wchar_t* bound, bool shortWrites = false,
                      bool refuse = false, unsigned reply = 0) {
        test_support::Socks5ProxyOptions o;
        o.auth = auth;
        o.user = L"tunnel-user";
        o.password = L"s3cret-Pa55";
        o.bound = bound;
        o.shortWrites = shortWrites;
        o.refuse = refuse;
        o.connectReply = reply;
        return o;
    };
    const Case cases[] = {
        {"no authentication", options(L"none", L"ipv4"), "", "", 0},
        {"bound IPv6 address", options(L"none", L"ipv6"), "", "", 0},
        {"bound domain name", options(L"none", L"domain"), "", "", 0},
        {"replies a byte at a time", options(L"none", L"domain", true), "", "", 0},
        {"password accepted", options(L"password", L"ipv4"), PROXY_USER, PROXY_PASSWORD, 0},
        {"password refused", options(L"password", L"ipv4"), PROXY_USER, "wrong",
         ERROR_NETWORK_PROXY_AUTH_FAIL},
        {"no acceptable method", options(L"none", L"ipv4", false, true), "", "", ERROR_NETWORK_CONNECT},
        {"connect refused", options(L"none", L"ipv4", false, false, 5), "", "", ERROR_NETWORK_CONNECT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        test_support::Socks5Proxy proxy(c.options);
        const ScopedNetworkTrace trace;
        const ScopedProxy setting("SOCKS5", proxy.Port(), c.user, c.password);
        FetchThroughTheProxy(c.expected);
        EXPECT_EQ(trace.Text().find(PROXY_PASSWORD), std::string::npos);
    }
}

// The tunnel is built on a thread of its own and may go on after its request has given up at the
// deadline. Neither it nor the request writes into the process's record, which the embedding
// program may change or free meanwhile: here it puts a new record into the old one's memory as soon
// as the proxy has the connection, and the request gives up while the tunnel still waits.
TEST_F(ProxyTunnelTest, AnAttemptLeavesTheRecordAloneWhateverBecomesOfIt)
{
    // Takes the connection and never replies: the tunnel waits for the reply as long as the
    // manager's progress limit, past the request's deadline.
    async_test::SilentListener proxy;
    const ScopedNetworkTrace trace;
    ScopedProxy setting("HTTP", proxy.Port());
    std::atomic<bool> reused{false};
    std::thread program([&] {
        if (!proxy.WaitForConnection(10000))
            return;
        g_pProxyInfo = nullptr;
        PROXY_INFO* const record = &setting.Info();
        record->~PROXY_INFO();
        new (record) PROXY_INFO();
        reused = true;
    });
    AsyncClient client(3000);
    client.Manager().SetRequestDeadline(1000);
    const Outcome outcome = client.Fetch(Peer().Url("/bytes/10"));
    program.join();
    ASSERT_TRUE(reused) << "the proxy never had the connection";
    constexpr DWORD GIVEN_UP = ERROR_NETWORK_CONNECT | ERROR_NETWORK_WAIT_TIMEOUT;
    EXPECT_EQ(outcome.error, GIVEN_UP) << std::hex << outcome.error;
    EXPECT_EQ(setting.Info().m_nError, 0u) << "the request wrote into a record that was no longer its own";

    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return trace.Text().find("ERROR_NETWORK_HTTP_PROXY_CONNECT") != std::string::npos; }, 10000))
        << "the tunnel did not end";
    EXPECT_EQ(setting.Info().m_nError, 0u);
}

TEST_F(ProxyTunnelTest, UnknownProxyTypeFailsTheRequest)
{
    test_support::Socks5Proxy proxy;
    const ScopedProxy setting("socks5", proxy.Port());
    AsyncClient client;
    const Outcome outcome = client.Fetch(Peer().Url("/bytes/10"));
    ASSERT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_NETWORK_CONNECT));
    EXPECT_EQ(proxy.Log().ConnectionCount(), 0u);
}

} // namespace
