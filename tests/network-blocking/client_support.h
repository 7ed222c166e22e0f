#pragma once
// What the blocking-client tests share: one plain and one HTTPS peer for a whole suite, a
// fetched body that frees itself, and a scope that changes the blocking client's time bound.
#include "BlockingHttpClient.h"
#include "BlockingSocket.h"
#include "https_peer.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

// One response as GetInternetData delivered it.
struct Fetched
{
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
    std::int64_t size = -1;
    int status = 0;
    double seconds = 0;

    bool Delivered() const { return data != nullptr; }
    std::string Body() const
    {
        return data ? std::string(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(size))
                    : std::string();
    }
};

// `url` is narrow (CStringA) or wide (CString) text.
template <typename Url> Fetched FetchText(const Url& url, NetworkLibrary::REQUEST_INFO* options = nullptr)
{
    Fetched fetched;
    NetworkLibrary::REQUEST_INFO defaults;
    NetworkLibrary::REQUEST_INFO& info = options != nullptr ? *options : defaults;
    const auto start = std::chrono::steady_clock::now();
    fetched.data.reset(NetworkLibrary::GetInternetData(url, fetched.size, &info));
    fetched.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fetched.status = info.m_nStatus;
    return fetched;
}

inline Fetched Fetch(const std::string& url, NetworkLibrary::REQUEST_INFO* options = nullptr)
{
    return FetchText(CStringA(url.c_str()), options);
}

// Sets the blocking client's bound on connect, send and receive for one scope.
class BlockingTimeoutScope
{
public:
    explicit BlockingTimeoutScope(DWORD milliseconds) : m_saved(NetworkLibrary::GetBlockingTimeout())
    {
        NetworkLibrary::SetBlockingTimeout(milliseconds);
    }
    ~BlockingTimeoutScope() { NetworkLibrary::SetBlockingTimeout(m_saved); }
    BlockingTimeoutScope(const BlockingTimeoutScope&) = delete;
    BlockingTimeoutScope& operator=(const BlockingTimeoutScope&) = delete;

private:
    DWORD m_saved;
};

// Suites over both kinds of peer: the test's parameter says which.
class PeerSuite : public ::testing::TestWithParam<bool>
{
public:
    static void SetUpTestSuite()
    {
        try
        {
            test_support::HttpsPeerOptions plain;
            plain.plain = true;
            s_plain = std::make_unique<test_support::HttpsPeer>(plain);
            s_tls = std::make_unique<test_support::HttpsPeer>();
        }
        catch (const std::exception& error)
        {
            s_startError = error.what();
        }
    }
    static void TearDownTestSuite()
    {
        s_plain.reset();
        s_tls.reset();
    }

protected:
    // Every request of these tests ends within this bound (ten seconds, not the product's
    // thirty): a fault that would hang fails the test instead.
    void SetUp() override
    {
        ASSERT_TRUE(s_plain && s_tls) << "the test peers did not start: " << s_startError;
        m_timeout = std::make_unique<BlockingTimeoutScope>(test_support::ScaledBound(10000));
    }
    void TearDown() override { m_timeout.reset(); }

    static bool Secure() { return GetParam(); }
    static test_support::HttpsPeer& Peer() { return Secure() ? *s_tls : *s_plain; }
    static test_support::HttpsPeer& PlainPeer() { return *s_plain; }
    static std::string Url(const std::string& path) { return Peer().Url(path); }

private:
    static inline std::unique_ptr<test_support::HttpsPeer> s_plain;
    static inline std::unique_ptr<test_support::HttpsPeer> s_tls;
    static inline std::string s_startError;
    std::unique_ptr<BlockingTimeoutScope> m_timeout;
};

inline std::string TransportName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Https" : "Http";
}
