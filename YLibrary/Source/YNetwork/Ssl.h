#pragma once
// The TLS state of one asynchronous "https" connection over SChannel: its credentials, the
// handshake (first step on the requesting thread, the rest on completion-port workers as the
// server's bytes arrive), the decryption of received records into the session's buffer, the
// encryption of each outgoing record and the close notification. Owned by its session and
// destroyed when the session's connection closes. Takes no lock of its own.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <atomic>
#include <string>

namespace YNetwork
{

class CSession;

// The security function table of the process, loaded during static construction (null when
// it cannot be loaded).
extern PSecurityFunctionTableW g_pSecurityInterface;
PSecurityFunctionTableW SecurityInterface();

// Ciphertext collected after the handshake: room for more than one receive buffer of the session
// in plain bytes, so that a fast connection takes its bytes in few receives (each costs calls
// into the system and a trip through the completion port), which Decrypt then hands on in
// session-buffer fills. It also takes what the handshake's last receive held beyond the
// handshake, up to a whole session buffer.
constexpr int TLS_RECV_BUFFER_SIZE = 2097152;

class CSSL
{
public:
    explicit CSSL(CSession* pSession);
    ~CSSL();
    CSSL(const CSSL&) = delete;
    CSSL& operator=(const CSSL&) = delete;

    // Acquires the client credentials once; false on failure.
    bool AcquireCredentials();
    // First handshake step for `pszHost`: posts the first receive and queues the first token.
    // False when the step failed; the caller closes the socket.
    bool Handshake(const wchar_t* pszHost);
    // Later steps over the bytes in the session's receive buffer: 0 (more to come, or done, in
    // which case the manager's OnConnect has run), or ERROR_NETWORK_SSL_CONNECT.
    DWORD ContinueHandshake();
    // Decrypts what arrived in the TLS receive buffer into the session's buffer, running the
    // session's OnRecv after each fill: 0, OnRecv's flags, or ERROR_NETWORK_SSL_DECRYPT.
    DWORD Decrypt();
    // Encrypts the `nLength` plain bytes already placed at PlainTextBuffer(); returns the record
    // with its length in `nLength`, or null with 0.
    const BYTE* Encrypt(DWORD& nLength);
    // Where the caller puts plain bytes for Encrypt; null before the handshake has completed.
    BYTE* PlainTextBuffer() const;
    DWORD MaxMessageSize() const { return m_pSendBuffer != nullptr ? m_StreamSizes.cbMaximumMessage : 0; }
    // The free tail of the TLS receive buffer, for the next receive.
    char* ReceiveTail(DWORD& nLength);
    // `nBytes` arrived at the tail.
    void AddReceived(DWORD nBytes);
    // Forgets buffered ciphertext and plain bytes not yet handed on.
    void DiscardBuffered();
    // Queues the close notification (when established) and deletes the context.
    void Shutdown();

    // Release callback of queued tokens.
    static void FreeTokenBuffer(void* pToken);

    SECURITY_STATUS m_nStatus = 0;
    BOOL m_bCredentials = FALSE;
    std::atomic<BOOL> m_bEstablished{FALSE};
    CredHandle m_hCredentials{};
    CtxtHandle m_hContext{};
    BOOL m_bContext = FALSE;
    SecPkgContext_StreamSizes m_StreamSizes{};
    BYTE* m_pSendBuffer = nullptr;
    BYTE* m_pRecvBuffer = nullptr;
    int m_nRecvLength = 0;
    BYTE* m_pCipherStart = nullptr;
    BYTE* m_pPending = nullptr;
    int m_nPending = 0;
    CSession* const m_pSession;

private:
    // Queues a token that the package allocated; false when it could not be queued.
    bool QueueToken(SecBuffer& token);
    void DeleteContext();
    // DecryptMessage over [pFrom, end of received data); the plain and extra buffers out.
    SECURITY_STATUS DecryptAt(BYTE* pFrom, SecBuffer*& pData, SecBuffer*& pExtra, SecBuffer (&buffers)[4]);

    std::wstring m_strHost;
};

} // namespace YNetwork
