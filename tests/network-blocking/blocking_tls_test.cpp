/*
 * Checks the blocking TLS layer against local HTTPS peers from the test support code.
 * TestConnection opens a socket with the client's bounded connect and then adds a TLS context and
 * handshake on top, so tests can call SSLConnect, SSLSend and SSLRecv directly. The certificate
 * test first checks the status of a direct handshake against each peer. It then repeats the
 * request through Fetch, so the handshake and the full client must refuse the same servers. Other
 * tests cover host name matching, reads smaller than a record, receive timeouts and the argument
 * checks of the certificate functions.
 */
#include "BlockingTls.h"
#include "ServerCertificateCheck.h"
#include "client_support.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <string>

using namespace NetworkLibrary;

namespace
{
// A connected socket to localhost:`port` (with the bounded connect of the client).
class TestConnection
{
public:
    // Resolves localhost and tries only the first address returned; on any failure the object
    // keeps INVALID_SOCKET, which Connected reports, instead of throwing.
    explicit TestConnection(unsigned short port)
    {
        WSADATA data = {};
        // Kept so the destructor calls WSACleanup only to balance a WSAStartup that succeeded.
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &list) != 0)
            return;
        m_socket = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
        // Connect and the send and receive timeouts share one scaled ten-second bound; if either
        // step fails the socket is closed, so a test never gets a socket with only part of its
        // setup done.
        if (m_socket != INVALID_SOCKET &&
            (ConnectWithin(m_socket, list->ai_addr, static_cast<int>(list->ai_addrlen),
                           CRequestDeadline(test_support::ScaledBound(10000), nullptr)) != 0 ||
             !SetIoTimeouts(m_socket, test_support::ScaledBound(10000))))
        {
            ::closesocket(m_socket);
            m_socket = INVALID_SOCKET;
        }
        ::freeaddrinfo(list);
    }
    ~TestConnection()
    {
        SSLClose(m_socket, m_tls);
        if (m_started)
            ::WSACleanup();
    }
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    // Creates the TLS context and runs the handshake; returns its status.
    SECURITY_STATUS Handshake(const wchar_t* host = L"localhost")
    {
        m_tls = CreateSSLContext();
        // A context that could not be created is reported as SEC_E_INTERNAL_ERROR, and no
        // handshake is tried on the socket.
        if (m_tls == nullptr)
            return SEC_E_INTERNAL_ERROR;
        const SECURITY_STATUS status = SSLConnect(m_socket, m_tls, host);
        // Established is set only on SEC_E_OK; the small-reads test later expects this flag to be
        // false once the server has closed.
        m_tls->established = status == SEC_E_OK;
        return status;
    }

    bool SendAll(const std::string& text)
    {
        // SSLSend may take only part of the text, so the loop moves on by each returned count; a
        // zero or negative count stops it with false.
        for (size_t sent = 0; sent < text.size();)
        {
            const int piece =
                SSLSend(m_socket, m_tls, text.data() + sent, static_cast<int>(text.size() - sent));
            if (piece <= 0)
                return false;
            sent += static_cast<size_t>(piece);
        }
        return true;
    }

    bool Connected() const { return m_socket != INVALID_SOCKET; }
    SOCKET Socket() const { return m_socket; }
    SSL_CONTEXT* Tls() const { return m_tls; }

private:
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
    SSL_CONTEXT* m_tls = nullptr;
};

// One row of the certificate test: the certificate the peer presents, whether it sends its chain,
// the highest TLS version it offers (empty for no limit), and the handshake status expected.
struct CertificateCase
{
    const wchar_t* certificate;
    bool sendChain;
    const wchar_t* maxTls;
    SECURITY_STATUS expected; // 1: any failure
    const char* what;
};
} // namespace

TEST(BlockingTls, ServerCertificatesAreCheckedEvenWhereSChannelAcceptsAny)
{
    // Only the TLS 1.1 and 1.0 rows use the sentinel 1, so for them any non-OK status passes.
    const CertificateCase cases[] = {
        {L"localhost", true, L"", SEC_E_OK, "trusted leaf and CA"},
        {L"localhost", false, L"", SEC_E_OK, "trusted leaf alone"},
        {L"other-name", true, L"", CERT_E_CN_NO_MATCH, "leaf for another name"},
        {L"expired", true, L"", CERT_E_EXPIRED, "expired leaf"},
        {L"untrusted-localhost", true, L"", CERT_E_UNTRUSTEDROOT, "untrusted CA sent along"},
        {L"untrusted-localhost", false, L"", CERT_E_UNTRUSTEDROOT, "untrusted leaf alone"},
        {L"localhost", true, L"1.1", 1, "server offers TLS 1.1 at most"},
        {L"localhost", true, L"1.0", 1, "server offers TLS 1.0 at most"},
    };
    // Bounds the Fetch calls below, so a peer that stalls fails its case instead of hanging the
    // test.
    BlockingTimeoutScope bound(test_support::ScaledBound(10000));
    for (const CertificateCase& c : cases)
    {
        test_support::HttpsPeerOptions options;
        options.certificate = c.certificate;
        options.sendChain = c.sendChain;
        options.maxTls = c.maxTls;
        options.lifetimeSeconds = 60;
        std::unique_ptr<test_support::HttpsPeer> peer;
        // A peer that cannot start is recorded as a failure for that row, and the loop goes on, so
        // the other rows still run.
        try
        {
            peer = std::make_unique<test_support::HttpsPeer>(options);
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << c.what << ": " << error.what();
            continue;
        }

        {
            // Scoped so the direct connection is closed before the client makes its own request to
            // the same peer.
            TestConnection connection(peer->Port());
            ASSERT_TRUE(connection.Connected()) << c.what;
            const SECURITY_STATUS status = connection.Handshake();
            if (c.expected == 1)
            {
                EXPECT_NE(SEC_E_OK, status) << c.what;
            }
            else
            {
                EXPECT_EQ(c.expected, status) << c.what << ": 0x" << std::hex << status;
            }
        }

        // The same peer is then asked through the full client, which must deliver the body only
        // where the handshake above succeeded; with the direct connection that makes at least two
        // connections.
        const Fetched fetched = Fetch(peer->Url("/bytes/10"));
        EXPECT_EQ(c.expected == SEC_E_OK, fetched.Delivered()) << c.what;
        // A refused server was reached, but never sees the request.
        EXPECT_GE(peer->Log().ConnectionCount(), 2u) << c.what;
        if (c.expected != SEC_E_OK)
        {
            EXPECT_TRUE(peer->Log().Requests().empty()) << c.what;
        }
    }
}

TEST(BlockingTls, TheHostNameIsPartOfTheCheck)
{
    test_support::HttpsPeer peer;
    TestConnection connection(peer.Port());
    ASSERT_TRUE(connection.Connected());
    // Only the host name given to the handshake changes, so the expected status is the name
    // mismatch.
    EXPECT_EQ(CERT_E_CN_NO_MATCH, connection.Handshake(L"other-name.test"));
}

TEST(BlockingTls, SmallReadsCarryPlaintextOverFromRecordToRecord)
{
    test_support::HttpsPeer peer;
    TestConnection connection(peer.Port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_EQ(SEC_E_OK, connection.Handshake());
    ASSERT_TRUE(connection.SendAll("GET /tls-coalesced/5000/100/close HTTP/1.1\r\nHost: localhost\r\n\r\n"));

    std::string received;
    // Seven bytes is far smaller than a TLS record, so each decrypted record has to be handed out
    // over many calls, with the rest kept for the next call.
    char piece[7];
    // The cap of 10000 reads ends the loop if the stream never closes; the 5000-byte body alone
    // needs 715 reads of seven bytes, plus those for the headers.
    for (int reads = 0; reads < 10000; ++reads)
    {
        const int count = SSLRecv(connection.Socket(), connection.Tls(), piece, sizeof(piece));
        ASSERT_GE(count, 0);
        if (count == 0)
            break;
        EXPECT_LE(count, static_cast<int>(sizeof(piece)));
        received.append(piece, static_cast<size_t>(count));
    }
    // The body starts after the blank line that ends the headers, and it must equal the peer's
    // pattern bytes 0 to 5000 exactly.
    const size_t bodyStart = received.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyStart);
    EXPECT_TRUE(test_support::PeerPatternBytes(0, 5000) == received.substr(bodyStart + 4));
    EXPECT_FALSE(connection.Tls()->established) << "the server's close ends the session";
}

TEST(BlockingTls, ReceiveTimeOutIsReportedAsSuch)
{
    test_support::HttpsPeer peer;
    TestConnection connection(peer.Port());
    ASSERT_TRUE(connection.Connected());
    // Cut to one second before the handshake, so the request that is never answered times out
    // quickly.
    ASSERT_TRUE(SetIoTimeouts(connection.Socket(), 1000));
    ASSERT_EQ(SEC_E_OK, connection.Handshake());
    ASSERT_TRUE(connection.SendAll("GET /never-answer HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    char buffer[100];
    // A timeout must come back as -1 with WSAETIMEDOUT left as the Winsock error, not as 0, which
    // the reads above take as a close.
    EXPECT_EQ(-1, SSLRecv(connection.Socket(), connection.Tls(), buffer, sizeof(buffer)));
    EXPECT_EQ(WSAETIMEDOUT, ::WSAGetLastError());
}

TEST(CheckServerCertificate, RefusesMissingArguments)
{
    CtxtHandle none;
    // With an invalidated handle, a null interface or a null first argument, each call must return
    // SEC_E_INTERNAL_ERROR, cast because the functions return DWORD.
    SecInvalidateHandle(&none);
    EXPECT_EQ(static_cast<DWORD>(SEC_E_INTERNAL_ERROR), CheckServerCertificate(nullptr, none, L"localhost"));
    EXPECT_EQ(static_cast<DWORD>(SEC_E_INTERNAL_ERROR),
              CheckServerCertificate(GetBlockingSecurityInterface(), none, L"localhost"));
    EXPECT_EQ(static_cast<DWORD>(SEC_E_INTERNAL_ERROR), CheckCertificateForHost(nullptr, L"localhost"));
}
