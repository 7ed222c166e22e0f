#pragma once
// TLS over a blocking socket for the blocking HTTP client: one SSL_CONTEXT per connection.
// Every function also serves a plain connection: given a null context, SSLSend and SSLRecv
// are plain send and recv, and SSLClose only closes the socket. Given the request's deadline,
// every send and receive of theirs ends with it (see BoundedRecv); without one they rely on the
// socket's own time-outs.
#include "BlockingSocket.h"
#include "SecurityInterface.h"

#include <memory>

namespace NetworkLibrary
{

// 1 MiB for the ciphertext received and not yet decrypted.
constexpr int kTlsReceiveBufferSize = 1048576;

struct SSL_CONTEXT
{
    SSL_CONTEXT() noexcept
    {
        SecInvalidateHandle(&credentials);
        SecInvalidateHandle(&context);
    }
    SSL_CONTEXT(const SSL_CONTEXT&) = delete;
    SSL_CONTEXT& operator=(const SSL_CONTEXT&) = delete;

    // Set by the caller once SSLConnect has succeeded; cleared by a failed send, by the
    // server's end of the TLS session and by the close step.
    bool established = false;
    PSecurityFunctionTableW table = nullptr;
    CredHandle credentials;
    CtxtHandle context;
    SecPkgContext_StreamSizes sizes = {};
    std::unique_ptr<unsigned char[]> sendBuffer; // header + maximum message + trailer
    std::unique_ptr<unsigned char[]> receiveBuffer;
    int receiveLength = 0;                 // bytes held, from the buffer's start
    unsigned char* cipherStart = nullptr;  // first byte not yet decrypted, or null
    unsigned char* pendingPlain = nullptr; // decrypted, not yet handed out
    int pendingLength = 0;
};

// A context with the blocking client's security function table and newly acquired TLS
// credentials; null when the table cannot be loaded or the credentials not acquired.
SSL_CONTEXT* CreateSSLContext() noexcept;

// Frees everything the context holds and the context itself (null is allowed). Does not talk
// to the server: see SSLClose.
void FreeSSLContext(SSL_CONTEXT* context) noexcept;

// Runs the client handshake on the connected socket `s` for `host`, then checks the server's
// certificate for that host. Returns SEC_E_OK, or the failing status (SEC_E_INTERNAL_ERROR
// for a failed send or receive, the certificate check's error for a refused certificate);
// on failure the security context is deleted.
SECURITY_STATUS SSLConnect(SOCKET s, SSL_CONTEXT* context, const wchar_t* host,
                           const CRequestDeadline* deadline = nullptr) noexcept;

// Sends at most one record's worth of `data`. Returns the count of bytes taken, or -1.
int SSLSend(SOCKET s, SSL_CONTEXT* context, const char* data, int length,
            const CRequestDeadline* deadline = nullptr) noexcept;

// Receives up to `length` bytes of plaintext. Returns their count (> 0), 0 when the server
// has ended the connection or the TLS session, or -1 on failure. A -1 from a receive that ran
// out of time leaves WSAGetLastError() at WSAETIMEDOUT (WSAECANCELLED when canceled).
int SSLRecv(SOCKET s, SSL_CONTEXT* context, char* buffer, int length,
            const CRequestDeadline* deadline = nullptr) noexcept;

// Sends the close_notify of an established session, frees the context (null is allowed) and
// closes the socket (INVALID_SOCKET is allowed). The close_notify is not sent once the
// deadline has passed.
void SSLClose(SOCKET s, SSL_CONTEXT* context, const CRequestDeadline* deadline = nullptr) noexcept;

} // namespace NetworkLibrary
