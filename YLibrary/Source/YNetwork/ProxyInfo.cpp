/*
 * Builds a tunnel through an HTTP or SOCKS5 proxy over a blocking IPv4 socket. ConnectToProxy
 * resolves the proxy and connects. Each Connect method then bounds the handshake's sends and
 * receives, runs the proxy's handshake, and on success lifts those bounds and hands the socket to
 * the caller. CTunnelSocket closes the socket on every early return, so only the successful path
 * gives it away. Every failure ends in Fail, which stores the flags in the record and, when asked,
 * in the caller's own variable.
 */
#include "ProxyInfo.h"

#include "Base64.h"
#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "ResponseHead.h"

#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace YNetwork
{

PROXY_INFO* g_pProxyInfo = nullptr;

namespace
{

// The reply head of a CONNECT is small; a proxy that sends more before its blank line is not
// one this client talks to.
constexpr int PROXY_REPLY_HEAD_LIMIT = 8192;

// Closes the socket it holds unless released.
class CTunnelSocket
{
public:
    CTunnelSocket() = default;
    // Runs on each early return of the functions that hold one, so a half-built tunnel is closed
    // there.
    ~CTunnelSocket()
    {
        if (m_hSocket != INVALID_SOCKET)
            ::closesocket(m_hSocket);
    }
    CTunnelSocket(const CTunnelSocket&) = delete;
    CTunnelSocket& operator=(const CTunnelSocket&) = delete;
    SOCKET Get() const { return m_hSocket; }
    void Set(SOCKET hSocket) { m_hSocket = hSocket; }
    // Gives up ownership: the destructor then sees INVALID_SOCKET and closes nothing.
    SOCKET Release()
    {
        const SOCKET hSocket = m_hSocket;
        m_hSocket = INVALID_SOCKET;
        return hSocket;
    }

private:
    SOCKET m_hSocket = INVALID_SOCKET;
};

// First IPv4 address of `strHost`:`strPort`; false with the resolver's error in `nError`.
bool ResolveIPv4(const CStringA& strHost, const CStringA& strPort, sockaddr_in& address, int& nError)
{
    addrinfo hints{};
    // IPv4 only, matching the AF_INET socket and the 4-byte address of the SOCKS5 request; only
    // the first answer is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* pAnswer = nullptr;
    nError = ::getaddrinfo(strHost, strPort, &hints, &pAnswer);
    // A resolver that reports success but gives no answer also counts as a failure, with nError
    // left at 0.
    if (nError != 0 || pAnswer == nullptr)
        return false;
    // The address is copied out before the list is freed, since ai_addr points into that list.
    memcpy(&address, pAnswer->ai_addr, sizeof(address));
    ::freeaddrinfo(pAnswer);
    return true;
}

bool SendAll(SOCKET hSocket, const char* pData, int nLength)
{
    // send may take fewer bytes than asked, so the loop moves past what it took; a zero length
    // sends nothing and succeeds.
    while (nLength > 0)
    {
        const int nSent = ::send(hSocket, pData, nLength, 0);
        // Both 0 and SOCKET_ERROR end the attempt, including a send that runs past the SO_SNDTIMEO
        // set by SetReplyTimeout.
        if (nSent <= 0)
            return false;
        pData += nSent;
        nLength -= nSent;
    }
    return true;
}

// Exactly `nLength` bytes; false when the proxy closes, fails or is silent for too long first.
bool RecvExact(SOCKET hSocket, unsigned char* pInto, int nLength)
{
    while (nLength > 0)
    {
        const int nReceived = ::recv(hSocket, reinterpret_cast<char*>(pInto), nLength, 0);
        // 0 means the proxy closed; SOCKET_ERROR includes the timeout once SO_RCVTIMEO runs out.
        if (nReceived <= 0)
            return false;
        pInto += nReceived;
        nLength -= nReceived;
    }
    return true;
}

// Bounds each blocking send and recv of the handshake. 0 means waits without limit, and the
// Connect methods set it before handing the socket over, so the handshake's limit does not carry
// into the tunnel.
void SetReplyTimeout(SOCKET hSocket, DWORD dwMilliseconds)
{
    ::setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwMilliseconds),
                 sizeof(dwMilliseconds));
    ::setsockopt(hSocket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&dwMilliseconds),
                 sizeof(dwMilliseconds));
}

// IPv4 TCP socket, no lingering on close, connected to the proxy. `pszKind` names the tunnel in
// the trace lines.
SOCKET ConnectToProxy(const PROXY_INFO& proxy, const char* pszKind, const char* pszFunction)
{
    CTunnelSocket hSocket;
    hSocket.Set(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (hSocket.Get() == INVALID_SOCKET)
    {
        CTraceLog::Log(FailureCategory(),
                       L"Request Error: ERROR_NETWORK_INVALID_SOCKET(Proxy-%S)(%d), %S in %S %d", pszKind,
                       ::WSAGetLastError(), pszFunction, __FILE__, __LINE__);
        return INVALID_SOCKET;
    }
    sockaddr_in address{};
    int nError = 0;
    if (!ResolveIPv4(proxy.m_strHost, proxy.m_strPort, address, nError))
    {
        CTraceLog::Log(FailureCategory(),
                       L"Request Error: ERROR_NETWORK_GETADDRINFO(Proxy-%S)(%d), %S in %S %d", pszKind,
                       nError, pszFunction, __FILE__, __LINE__);
        return INVALID_SOCKET;
    }
    // l_onoff 1 with l_linger 0 makes closesocket abort the connection at once instead of waiting
    // for unsent data. The option stays on the socket that is handed out.
    const linger noLinger{1, 0};
    ::setsockopt(hSocket.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger),
                 sizeof(noLinger));
    // A blocking connect: the reply timeouts are set only after it, so they do not bound it.
    if (::WSAConnect(hSocket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address), nullptr,
                     nullptr, nullptr, nullptr) == SOCKET_ERROR)
    {
        CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_WSACONNECT(%d), %S in %S %d",
                       ::WSAGetLastError(), pszFunction, __FILE__, __LINE__);
        return INVALID_SOCKET;
    }
    return hSocket.Release();
}

} // namespace

// Every failed attempt ends here. m_nError keeps the flags on this record, *pnFlags gives them to
// a caller whose record other threads may share, and INVALID_SOCKET is passed back as the return
// value.
SOCKET PROXY_INFO::Fail(DWORD nFlags, DWORD* pnFlags)
{
    m_nError = nFlags;
    if (pnFlags != nullptr)
        *pnFlags = nFlags;
    return INVALID_SOCKET;
}

SOCKET PROXY_INFO::ConnectHTTPProxy(const CStringA& strHost, const CStringA& strPort, DWORD dwReplyTimeoutMs,
                                    DWORD* pnFlags)
{
    static const char* const FUNCTION = "YNetwork::PROXY_INFO::ConnectHTTPProxy";
    CTunnelSocket hSocket;
    hSocket.Set(ConnectToProxy(*this, "http", FUNCTION));
    if (hSocket.Get() == INVALID_SOCKET)
        return Fail(ERROR_NETWORK_CONNECT, pnFlags);
    SetReplyTimeout(hSocket.Get(), dwReplyTimeoutMs);

    // For host h and port 443 the head is "CONNECT h:443 HTTP/1.1", a Host line with the same
    // h:443, an optional Proxy-Authorization line, then the blank line that ends the head.
    std::string strRequest = "CONNECT ";
    strRequest += strHost.GetString();
    strRequest += ":";
    strRequest += strPort.GetString();
    strRequest += " HTTP/1.1\r\nHost: ";
    strRequest += strHost.GetString();
    strRequest += ":";
    strRequest += strPort.GetString();
    strRequest += "\r\n";
    // Basic authentication is sent only when both user and password are set; the header value is
    // the Base64 of user:password.
    if (!m_strUser.IsEmpty() && !m_strPassword.IsEmpty())
    {
        const CStringA strCredentials = m_strUser + ":" + m_strPassword;
        strRequest += "Proxy-Authorization: Basic ";
        strRequest += YCommon::Base64EncodeString(strCredentials).GetString();
        strRequest += "\r\n";
    }
    strRequest += "\r\n";
    // When the send fails, bSent stays false, the read loop below never runs, and the status stays
    // -1.
    const bool bSent = SendAll(hSocket.Get(), strRequest.data(), static_cast<int>(strRequest.size()));
    // The request carries the credentials: it is not kept any longer than needed.
    SecureZeroMemory(strRequest.data(), strRequest.size());

    // The whole reply head, up to its blank line and not a byte further: what follows belongs
    // to the tunnel (the server's side of the TLS handshake).
    std::string strHead;
    bool bComplete = false;
    // One byte per recv, so nothing past the blank line is taken. The loop also stops at the
    // limit, on close, on error or on timeout, and each of these leaves bComplete false.
    while (bSent && static_cast<int>(strHead.size()) < PROXY_REPLY_HEAD_LIMIT)
    {
        char ch = 0;
        if (::recv(hSocket.Get(), &ch, 1, 0) != 1)
            break;
        strHead += ch;
        if (strHead.size() >= 4 && strHead.compare(strHead.size() - 4, 4, "\r\n\r\n") == 0)
        {
            bComplete = true;
            break;
        }
    }
    // An incomplete head gives -1, which fails like any status outside 2xx.
    const int nStatus = bComplete ? NetworkLibrary::ParseStatusLine(strHead) : -1;
    // Any 2xx reply means the tunnel is up: the reply timeouts are lifted and the socket is given
    // to the caller.
    if (nStatus >= 200 && nStatus <= 299)
    {
        SetReplyTimeout(hSocket.Get(), 0);
        return hSocket.Release();
    }
    CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_HTTP_PROXY_CONNECT(%d), %S in %S %d",
                   nStatus, FUNCTION, __FILE__, __LINE__);
    // 407 means the proxy wants credentials. It is reported as an authentication failure and
    // always traced as a warning; every other status, -1 included, is a plain connect failure.
    if (nStatus == 407)
    {
        CTraceLog::Log(L"NetworkWarn", L"Request Error: ERROR_NETWORK_PROXY_AUTH_FAIL(%d), %S in %S %d",
                       nStatus, FUNCTION, __FILE__, __LINE__);
        return Fail(ERROR_NETWORK_PROXY_AUTH_FAIL, pnFlags);
    }
    return Fail(ERROR_NETWORK_CONNECT, pnFlags);
}

SOCKET PROXY_INFO::ConnectSOCKS5Proxy(const CStringA& strHost, const CStringA& strPort,
                                      DWORD dwReplyTimeoutMs, DWORD* pnFlags)
{
    static const char* const FUNCTION = "YNetwork::PROXY_INFO::ConnectSOCKS5Proxy";
    // SOCKS version 5; method 0x00 is no authentication and 0x02 is username/password.
    constexpr unsigned char SOCKS_VERSION = 0x05;
    constexpr unsigned char METHOD_NONE = 0x00;
    constexpr unsigned char METHOD_PASSWORD = 0x02;
    CTunnelSocket hSocket;
    hSocket.Set(ConnectToProxy(*this, "socks5", FUNCTION));
    if (hSocket.Get() == INVALID_SOCKET)
        return Fail(ERROR_NETWORK_CONNECT, pnFlags);
    SetReplyTimeout(hSocket.Get(), dwReplyTimeoutMs);

    // Exactly one method is offered, chosen by whether both credentials are set.
    const bool bAuthenticate = !m_strUser.IsEmpty() && !m_strPassword.IsEmpty();
    const unsigned char nOffered = bAuthenticate ? METHOD_PASSWORD : METHOD_NONE;
    // The greeting is the version, the number of methods (1), then that one method.
    const char greeting[3] = {SOCKS_VERSION, 0x01, static_cast<char>(nOffered)};
    unsigned char reply[2] = {};
    // The proxy must pick the one method offered; 0xFF means it accepts none.
    if (!SendAll(hSocket.Get(), greeting, sizeof(greeting)) || !RecvExact(hSocket.Get(), reply, 2) ||
        reply[0] != SOCKS_VERSION || reply[1] != nOffered)
    {
        CTraceLog::Log(L"NetworkError", L"Request Error: AUTH METHODS FAILED, %S in %S %d", FUNCTION,
                       __FILE__, __LINE__);
        return Fail(ERROR_NETWORK_CONNECT, pnFlags);
    }

    if (reply[1] == METHOD_PASSWORD)
    {
        // One length byte each: a longer user or password cannot be sent without cutting it.
        const int nUser = m_strUser.GetLength();
        const int nPassword = m_strPassword.GetLength();
        bool bAccepted = nUser <= 255 && nPassword <= 255;
        if (bAccepted)
        {
            std::string strAuth;
            // Username/password subnegotiation: version 1, then each field preceded by its length
            // byte. For example, user "ab" and password "xyz" give 01 02 'a' 'b' 03 'x' 'y' 'z',
            // which is 8 bytes.
            strAuth += '\x01';
            strAuth += static_cast<char>(nUser);
            strAuth.append(m_strUser.GetString(), static_cast<size_t>(nUser));
            strAuth += static_cast<char>(nPassword);
            strAuth.append(m_strPassword.GetString(), static_cast<size_t>(nPassword));
            bAccepted = SendAll(hSocket.Get(), strAuth.data(), static_cast<int>(strAuth.size())) &&
                        RecvExact(hSocket.Get(), reply, 2) && reply[1] == 0;
            SecureZeroMemory(strAuth.data(), strAuth.size());
        }
        if (!bAccepted)
        {
            CTraceLog::Log(L"NetworkError", L"Request Error: SOCKS5 AUTHENTICATION FAILED, %S in %S %d",
                           FUNCTION, __FILE__, __LINE__);
            return Fail(ERROR_NETWORK_PROXY_AUTH_FAIL, pnFlags);
        }
    }

    // The target is resolved here, not by the proxy, and sent as an IPv4 address. A name without
    // an IPv4 address fails before the proxy is asked anything.
    sockaddr_in target{};
    int nResolve = 0;
    if (!ResolveIPv4(strHost, strPort, target, nResolve))
    {
        CTraceLog::Log(FailureCategory(), L"Request Error: ERROR_NETWORK_GETADDRINFO(%d), %S in %S %d",
                       nResolve, FUNCTION, __FILE__, __LINE__);
        return Fail(ERROR_NETWORK_CONNECT, pnFlags);
    }
    // The port goes in network byte order: "443" is 443 = 0x01BB, so bytes 8 and 9 are 0x01 and
    // 0xBB. A port string without digits gives 0.
    const unsigned nPort = static_cast<unsigned>(std::strtoul(strPort, nullptr, 10));
    // The request is version 5, command 0x01 (connect), reserved 0, address type 0x01 (IPv4), then
    // the 4 address bytes, already in network order from the resolver, and the two port bytes.
    char request[10] = {SOCKS_VERSION, 0x01, 0x00, 0x01};
    memcpy(request + 4, &target.sin_addr, 4);
    request[8] = static_cast<char>((nPort >> 8) & 0xFF);
    request[9] = static_cast<char>(nPort & 0xFF);

    // The reply's bound address is as long as its type says: 4 or 16 bytes, or a name with a
    // length byte; all of it is read, so nothing of it reaches the tunnel.
    unsigned char head[4] = {};
    // The reply head is version, reply code (0 is success), reserved byte, and address type.
    bool bUp = SendAll(hSocket.Get(), request, sizeof(request)) && RecvExact(hSocket.Get(), head, 4) &&
               head[0] == SOCKS_VERSION && head[1] == 0;
    if (bUp)
    {
        int nAddress = 0;
        // Types 0x01 (IPv4) and 0x04 (IPv6) have fixed lengths, while 0x03 (a name) is preceded by
        // its length byte; any other type fails the tunnel.
        if (head[3] == 0x01)
            nAddress = 4;
        else if (head[3] == 0x04)
            nAddress = 16;
        else if (head[3] == 0x03)
        {
            unsigned char nNameLength = 0;
            bUp = RecvExact(hSocket.Get(), &nNameLength, 1);
            nAddress = nNameLength;
        }
        else
            bUp = false;
        // The largest read is a 255-byte name plus 2 port bytes, so 258 bytes always suffice.
        unsigned char bound[256 + 2] = {};
        bUp = bUp && RecvExact(hSocket.Get(), bound, nAddress + 2);
    }
    if (!bUp)
    {
        CTraceLog::Log(L"NetworkError", L"Request Error: SOCKS5 CONNECT FAILED, %S in %S %d", FUNCTION,
                       __FILE__, __LINE__);
        return Fail(ERROR_NETWORK_CONNECT, pnFlags);
    }
    // The handshake is done, so waits on the tunnel are no longer limited.
    SetReplyTimeout(hSocket.Get(), 0);
    return hSocket.Release();
}

} // namespace YNetwork
