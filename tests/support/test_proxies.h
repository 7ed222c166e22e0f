#pragma once
// The scripted proxies (tests/fixtures/proxies/) for test programs: an HTTP CONNECT proxy and a
// SOCKS5 proxy on 127.0.0.1, each tunnelling to a loopback target (the HTTPS peer), so a TLS
// handshake runs through them. Their logs show what they received; a password never appears
// there, only whether the credentials matched.
//
//     test_support::HttpsPeer peer;
//     test_support::HttpConnectProxy proxy({L"ok"});
//     ... the client connects through 127.0.0.1:proxy.Port() to peer.Url("/bytes/10") ...
//     proxy.Log().Fields("reply")  ->  {"200 (ok)"}
#include "https_peer.h"

#include <string>
#include <vector>

namespace test_support
{

struct HttpConnectProxyOptions
{
    // The reply to a CONNECT: "ok", "ok-split" (the 200 reply in two writes), "ok-long" (a
    // 1,500-byte 200 reply), "deny" (407), "deny-body" (407 with "Content-Length: 1200" and that
    // body), "close" (closes at once), "auth" (200 when the Basic credentials are user and
    // password, else 407).
    std::wstring mode = L"ok";
    std::wstring user;
    std::wstring password;
    unsigned lifetimeSeconds = 120;
    DWORD readyLimitMs = 60000;
};

class HttpConnectProxy : public PythonPeer
{
public:
    explicit HttpConnectProxy(const HttpConnectProxyOptions& options = {})
        : PythonPeer(L"proxies/http_connect_proxy.py",
                     {L"--mode", options.mode, L"--user", options.user, L"--password", options.password},
                     options.lifetimeSeconds, options.readyLimitMs)
    {
    }
};

struct Socks5ProxyOptions
{
    // "none": chooses no authentication; "password": chooses username/password and checks them.
    std::wstring auth = L"none";
    std::wstring user;
    std::wstring password;
    // Answers the greeting with method 0xFF.
    bool refuse = false;
    // Address type of the bound address in the connect reply: "ipv4" (a 10-byte reply), "ipv6"
    // (22 bytes), "domain" (16 bytes for "localhost").
    std::wstring bound = L"ipv4";
    // REP byte of the connect reply (0: success).
    unsigned connectReply = 0;
    // Every reply in 1-byte pieces.
    bool shortWrites = false;
    unsigned lifetimeSeconds = 120;
    DWORD readyLimitMs = 60000;
};

class Socks5Proxy : public PythonPeer
{
public:
    explicit Socks5Proxy(const Socks5ProxyOptions& options = {})
        : PythonPeer(L"proxies/socks5_proxy.py", Arguments(options), options.lifetimeSeconds,
                     options.readyLimitMs)
    {
    }

private:
    static std::vector<std::wstring> Arguments(const Socks5ProxyOptions& options)
    {
        std::vector<std::wstring> arguments = {L"--auth",          options.auth,
                                               L"--user",          options.user,
                                               L"--password",      options.password,
                                               L"--bound",         options.bound,
                                               L"--connect-reply", std::to_wstring(options.connectReply)};
        if (options.refuse)
            arguments.push_back(L"--refuse");
        if (options.shortWrites)
            arguments.push_back(L"--short-writes");
        return arguments;
    }
};

} // namespace test_support
