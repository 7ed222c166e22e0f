/*
 * Runs the client side of TLS for one session through the system security package's function
 * table. Handshake starts the context and queues its first token behind a posted receive, and
 * ContinueHandshake feeds each received handshake message back until the package reports success.
 * It then checks the server certificate, sizes the send buffer and tells the manager the
 * connection is up. After that, ciphertext collects in m_pRecvBuffer through ReceiveTail and
 * AddReceived, Decrypt turns it into plain bytes in the session's receive buffer, Encrypt seals
 * what was written at PlainTextBuffer, and Shutdown queues the close notice. Outgoing tokens
 * travel through the session's send queue, which takes them over.
 */
#include "Ssl.h"

#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "NetworkTrace.h"
#include "SecurityInterface.h"
#include "ServerCertificateCheck.h"
#include "Session.h"
#include "TlsCredentials.h"

#include <algorithm>
#include <cstring>

namespace YNetwork
{

// Extra bytes left in the session buffer after the handshake are copied into the TLS buffer, so
// that buffer must hold a full session buffer.
static_assert(TLS_RECV_BUFFER_SIZE >= SESSION_RECV_BUFFER_SIZE,
              "the handshake's extra bytes fit the TLS buffer");

// Loaded while the program's statics are built, so that the first request finds it ready.
PSecurityFunctionTableW g_pSecurityInterface = NetworkLibrary::LoadSecurityInterface();

PSecurityFunctionTableW SecurityInterface()
{
    // A statics order that reaches here first still gets the table.
    if (g_pSecurityInterface == nullptr)
        g_pSecurityInterface = NetworkLibrary::LoadSecurityInterface();
    return g_pSecurityInterface;
}

// Both handles start invalid; m_bCredentials and m_bContext, not the handles, tell whether they
// must be freed.
CSSL::CSSL(CSession* pSession) : m_pSession(pSession)
{
    SecInvalidateHandle(&m_hCredentials);
    SecInvalidateHandle(&m_hContext);
}

CSSL::~CSSL()
{
    // The context goes before the credentials it was made with.
    DeleteContext();
    if (m_bCredentials)
    {
        if (PSecurityFunctionTableW pTable = SecurityInterface())
            pTable->FreeCredentialsHandle(&m_hCredentials);
    }
    delete[] m_pSendBuffer;
    delete[] m_pRecvBuffer;
}

// The release function handed to the send queue with each token: buffers the package allocated go
// back through FreeContextBuffer, and null is ignored.
void CSSL::FreeTokenBuffer(void* pToken)
{
    if (pToken != nullptr)
        if (PSecurityFunctionTableW pTable = SecurityInterface())
            pTable->FreeContextBuffer(pToken);
}

// Credentials are acquired once per CSSL and kept across handshakes. A failure leaves
// m_bCredentials false, so the next call tries again.
bool CSSL::AcquireCredentials()
{
    if (m_bCredentials)
        return true;
    PSecurityFunctionTableW pTable = SecurityInterface();
    if (pTable == nullptr)
        return false;
    if (NetworkLibrary::AcquireTlsCredentials(pTable, m_hCredentials) != SEC_E_OK)
        return false;
    m_bCredentials = TRUE;
    return true;
}

void CSSL::DeleteContext()
{
    if (!m_bContext)
        return;
    if (PSecurityFunctionTableW pTable = SecurityInterface())
        pTable->DeleteSecurityContext(&m_hContext);
    m_bContext = FALSE;
}

bool CSSL::QueueToken(SecBuffer& token)
{
    // The SecBuffer's pointer is cleared first, so the caller no longer holds memory the queue may
    // free. Only a result of 0 counts as queued and sent.
    void* pToken = token.pvBuffer;
    token.pvBuffer = nullptr;
    const DWORD nFlags =
        m_pSession->m_SendInfo.AddSource(pToken, token.cbBuffer, &CSSL::FreeTokenBuffer, SEND_TOKEN);
    // A refused token stays ours; one that was queued belongs to the queue even when its send
    // failed.
    if (nFlags == ERROR_NETWORK_SEND_STOP)
        FreeTokenBuffer(pToken);
    return nFlags == 0;
}

bool CSSL::Handshake(const wchar_t* pszHost)
{
    PSecurityFunctionTableW pTable = SecurityInterface();
    if (pTable == nullptr || !m_bCredentials)
        return false;
    // Kept in the member: the package is given a pointer into it, and the certificate check after
    // the handshake compares against it.
    m_strHost = pszHost;
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outToken};
    ULONG nAttributes = 0;
    const SECURITY_STATUS nStatus = pTable->InitializeSecurityContextW(
        &m_hCredentials, nullptr, const_cast<SEC_WCHAR*>(m_strHost.c_str()), NetworkLibrary::kTlsRequestFlags,
        0, SECURITY_NATIVE_DREP, nullptr, 0, &m_hContext, &outDesc, &nAttributes, nullptr);
    // Anything but SEC_I_CONTINUE_NEEDED fails the first step, SEC_E_OK included; a context it
    // made is marked only so that DeleteContext frees it.
    if (nStatus != SEC_I_CONTINUE_NEEDED)
    {
        FreeTokenBuffer(outToken.pvBuffer);
        if (nStatus == SEC_E_OK)
            m_bContext = TRUE;
        DeleteContext();
        return false;
    }
    m_bContext = TRUE;
    m_nStatus = nStatus;
    if (outToken.cbBuffer != 0 && outToken.pvBuffer != nullptr)
    {
        // The TLS receive buffer is allocated once and reused by later handshakes on this object.
        if (m_pRecvBuffer == nullptr)
            m_pRecvBuffer = new BYTE[TLS_RECV_BUFFER_SIZE];
        m_nRecvLength = 0;
        // The receive is posted before the first token is queued. If posting fails, the token
        // never reached the queue and is freed here.
        if (m_pSession->WSARecv() != 0)
        {
            FreeTokenBuffer(outToken.pvBuffer);
            return false;
        }
        if (!QueueToken(outToken))
            return false;
    }
    else
        FreeTokenBuffer(outToken.pvBuffer);
    return true;
}

DWORD CSSL::ContinueHandshake()
{
    // Only statuses that ask for more input carry on. Any other status, SEC_E_OK included, gives
    // ERROR_NETWORK_SSL_CONNECT.
    if (m_nStatus != SEC_I_CONTINUE_NEEDED && m_nStatus != SEC_E_INCOMPLETE_MESSAGE &&
        m_nStatus != SEC_I_INCOMPLETE_CREDENTIALS)
        return ERROR_NETWORK_SSL_CONNECT;
    PSecurityFunctionTableW pTable = SecurityInterface();
    CSession& session = *m_pSession;
    // The first buffer holds every handshake byte received so far; the empty second one comes back
    // as SECBUFFER_EXTRA when the input held more than one message.
    SecBuffer inBuffers[2] = {
        {static_cast<ULONG>(session.m_nRecvLength), SECBUFFER_TOKEN, session.m_RecvBuffer.get()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outToken};
    ULONG nAttributes = 0;
    const SECURITY_STATUS nStatus = pTable->InitializeSecurityContextW(
        &m_hCredentials, &m_hContext, nullptr, NetworkLibrary::kTlsRequestFlags, 0, SECURITY_NATIVE_DREP,
        &inDesc, 0, nullptr, &outDesc, &nAttributes, nullptr);
    // Stored so that the next call's status check knows whether the handshake may go on.
    m_nStatus = nStatus;

    // The extended-error token is the alert that tells the server why.
    if (nStatus == SEC_E_OK || nStatus == SEC_I_CONTINUE_NEEDED ||
        (FAILED(nStatus) && (nAttributes & ISC_RET_EXTENDED_ERROR) != 0))
    {
        if (outToken.cbBuffer != 0 && outToken.pvBuffer != nullptr)
        {
            if (!QueueToken(outToken))
                return ERROR_NETWORK_SSL_CONNECT;
        }
        else
            FreeTokenBuffer(outToken.pvBuffer);
    }
    else
        FreeTokenBuffer(outToken.pvBuffer);

    // Bytes at the end of the session buffer that the package did not consume. With 1000 received
    // and 120 extra, they start at offset 880.
    const int nExtra =
        inBuffers[1].BufferType == SECBUFFER_EXTRA ? static_cast<int>(inBuffers[1].cbBuffer) : 0;
    if (nStatus == SEC_E_OK)
    {
        // The package accepts whatever certificate the server shows on some systems: the chain
        // and the host name are checked here, before a byte of the request goes out.
        const DWORD dwCertificate =
            NetworkLibrary::CheckServerCertificate(pTable, m_hContext, m_strHost.c_str());
        if (dwCertificate != 0)
        {
            CTraceLog::Log(L"NetworkError", L"Server certificate Error: 0x%X - SessionID: %d, %S in %S %d",
                           dwCertificate, session.GetSessionID(), YNET_WHERE);
            session.m_nLastError = dwCertificate;
            DeleteContext();
            return ERROR_NETWORK_SSL_CONNECT;
        }
        // After success, extra bytes are the start of encrypted records; they move to the TLS
        // buffer, where Decrypt begins.
        if (nExtra > 0)
        {
            memcpy(m_pRecvBuffer, session.m_RecvBuffer.get() + session.m_nRecvLength - nExtra,
                   static_cast<size_t>(nExtra));
            m_nRecvLength = nExtra;
            m_pCipherStart = m_pRecvBuffer;
        }
        else
        {
            m_nRecvLength = 0;
            m_pCipherStart = nullptr;
        }
        // The stream sizes fix the header, largest message and trailer, so m_pSendBuffer holds one
        // whole record.
        m_nStatus = pTable->QueryContextAttributesW(&m_hContext, SECPKG_ATTR_STREAM_SIZES, &m_StreamSizes);
        if (m_nStatus == SEC_E_OK)
        {
            delete[] m_pSendBuffer;
            m_pSendBuffer =
                new BYTE[m_StreamSizes.cbHeader + m_StreamSizes.cbMaximumMessage + m_StreamSizes.cbTrailer];
        }
        // The handshake bytes are used up, so the session buffer is emptied before OnConnect
        // starts the request.
        session.m_nRecvLength = 0;
        m_bEstablished = TRUE;
        if (session.m_pManager != nullptr)
            session.m_pManager->OnConnect(&session);
        return 0;
    }
    // The message is not complete yet. m_nRecvLength stays as it is, so the next receive appends
    // to the bytes already held, and the stored status lets the next call continue.
    if (nStatus == SEC_E_INCOMPLETE_MESSAGE)
        return 0;
    if (nStatus != SEC_I_CONTINUE_NEEDED)
    {
        // Errors, and a server that asks for a client certificate, which this client never has.
        CTraceLog::Log(L"NetworkError", L"Handshake Error Status: 0x%X - SessionID: %d, %S in %S %d",
                       static_cast<unsigned>(nStatus), session.GetSessionID(), YNET_WHERE);
        DeleteContext();
        return ERROR_NETWORK_SSL_CONNECT;
    }
    if (nExtra > 0)
    {
        memmove(session.m_RecvBuffer.get(), session.m_RecvBuffer.get() + session.m_nRecvLength - nExtra,
                static_cast<size_t>(nExtra));
        session.m_nRecvLength = nExtra;
    }
    else
        session.m_nRecvLength = 0;
    return 0;
}

SECURITY_STATUS CSSL::DecryptAt(BYTE* pFrom, SecBuffer*& pData, SecBuffer*& pExtra, SecBuffer (&buffers)[4])
{
    // Decrypts in place, from pFrom to the end of the held ciphertext. The pointers found below
    // point into the caller's `buffers`, and buffer 0 is not scanned.
    buffers[0] = {static_cast<ULONG>(m_pRecvBuffer + m_nRecvLength - pFrom), SECBUFFER_DATA, pFrom};
    buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[2] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS nStatus = SecurityInterface()->DecryptMessage(&m_hContext, &desc, 0, nullptr);
    pData = nullptr;
    pExtra = nullptr;
    for (int i = 1; i < 4; ++i)
    {
        if (pData == nullptr && buffers[i].BufferType == SECBUFFER_DATA)
            pData = &buffers[i];
        if (pExtra == nullptr && buffers[i].BufferType == SECBUFFER_EXTRA)
            pExtra = &buffers[i];
    }
    return nStatus;
}

DWORD CSSL::Decrypt()
{
    CSession& session = *m_pSession;
    bool bFailed = false;
    SecBuffer buffers[4];
    SecBuffer* pData = nullptr;
    SecBuffer* pExtra = nullptr;

    // Takes the plain bytes and what follows them out of a successful decryption.
    auto take = [&]() -> bool {
        if (pData == nullptr)
        {
            CTraceLog::Log(L"NetworkError", L"Decrypt Error - pSecBuffer is NULL, %S in %S %d",
                           "YNetwork::CSSL::Decrypt", __FILE__, __LINE__);
            return false;
        }
        m_pPending = static_cast<BYTE*>(pData->pvBuffer);
        m_nPending = static_cast<int>(pData->cbBuffer);
        m_pCipherStart =
            pExtra != nullptr ? m_pRecvBuffer + m_nRecvLength - static_cast<int>(pExtra->cbBuffer) : nullptr;
        return true;
    };

    // Each outer pass fills the session buffer's free room with plain bytes, decrypting records as
    // needed, then hands the batch to OnRecv. Plain bytes that do not fit stay pending for the
    // next pass.
    for (;;)
    {
        // Recomputed on each pass, after OnRecv has taken the previous batch.
        const int nFree = SESSION_RECV_BUFFER_SIZE - session.m_nRecvLength;
        if (!m_bEstablished)
            break;
        if (m_nPending == 0)
        {
            if (m_pCipherStart == nullptr)
                break;
            const SECURITY_STATUS nStatus = DecryptAt(m_pCipherStart, pData, pExtra, buffers);
            if (nStatus == SEC_E_INCOMPLETE_MESSAGE)
            {
                // A partial record that does not start at the front is moved there. For example,
                // 300 bytes at offset 16000 move to offset 0, leaving m_nRecvLength at 300 and
                // room after them for the rest.
                if (m_nRecvLength == TLS_RECV_BUFFER_SIZE || m_pCipherStart != m_pRecvBuffer)
                {
                    // Room for the rest of the record: the undecrypted bytes go to the front.
                    const int nKeep = static_cast<int>(m_pRecvBuffer + m_nRecvLength - m_pCipherStart);
                    memmove(m_pRecvBuffer, m_pCipherStart, static_cast<size_t>(nKeep));
                    m_nRecvLength = nKeep;
                    m_pCipherStart = m_pRecvBuffer;
                }
                break;
            }
            // The package reports the server's close notice this way: the connection ends, with no
            // error returned below.
            if (nStatus == SEC_I_CONTEXT_EXPIRED)
            {
                m_bEstablished = FALSE;
                bFailed = true;
                break;
            }
            if (nStatus != SEC_E_OK)
            {
                CTraceLog::Log(L"NetworkError", L"Decrypt Error Status: 0x%X, %S in %S %d",
                               static_cast<unsigned>(nStatus), "YNetwork::CSSL::Decrypt", __FILE__, __LINE__);
                bFailed = true;
                break;
            }
            if (!take())
            {
                bFailed = true;
                break;
            }
        }

        int nCopied = 0;
        for (;;)
        {
            // Bounded by the room left; a full session buffer gives 0, and the rest stays pending.
            const int nCopy = std::min(m_nPending, nFree - nCopied);
            memcpy(session.m_RecvBuffer.get() + session.m_nRecvLength + nCopied, m_pPending,
                   static_cast<size_t>(nCopy));
            nCopied += nCopy;
            m_pPending += nCopy;
            m_nPending -= nCopy;
            if (m_nPending > 0)
                break;
            m_pPending = nullptr;
            // All ciphertext is used up, so the buffer empties and the next receive writes at its
            // front.
            if (m_pCipherStart == nullptr)
            {
                m_nRecvLength = 0;
                break;
            }
            const SECURITY_STATUS nStatus = DecryptAt(m_pCipherStart, pData, pExtra, buffers);
            if (nStatus == SEC_E_OK)
            {
                if (!take())
                {
                    bFailed = true;
                    break;
                }
                continue;
            }
            // A renegotiation request is handled like the end of the connection.
            if (nStatus == SEC_I_CONTEXT_EXPIRED || nStatus == SEC_I_RENEGOTIATE)
            {
                m_bEstablished = FALSE;
                break;
            }
            // m_pCipherStart still points at the partial record; AddReceived appends the rest
            // after it.
            if (nStatus == SEC_E_INCOMPLETE_MESSAGE)
                break;
            CTraceLog::Log(L"NetworkError", L"Decrypt Error Status: 0x%X, %S in %S %d",
                           static_cast<unsigned>(nStatus), "YNetwork::CSSL::Decrypt", __FILE__, __LINE__);
            bFailed = true;
            break;
        }
        // Plain bytes already taken reach the session even when a later record failed.
        if (nCopied > 0)
        {
            session.m_nRecvLength += nCopied;
            const DWORD nFlags = session.OnRecv();
            if (nFlags != 0)
                return nFlags;
        }
        // Another pass runs only when a batch was delivered, which gives OnRecv the chance to free
        // room.
        if (bFailed || nCopied == 0)
            break;
    }

    // After a failure, every buffered TLS byte is dropped. Only a failure on a live context is an
    // error; a context the server ended closes the session and returns 0.
    if (bFailed)
    {
        m_pCipherStart = nullptr;
        m_pPending = nullptr;
        m_nPending = 0;
        m_nRecvLength = 0;
        if (m_bEstablished)
            return ERROR_NETWORK_SSL_DECRYPT;
    }
    if (!m_bEstablished)
    {
        YNET_TRACE(L"Session is closed by Server - SessionID: %d", session.GetSessionID());
        session.RequestClose();
    }
    return 0;
}

BYTE* CSSL::PlainTextBuffer() const
{
    // Callers write the plain bytes after the header room, so Encrypt seals them in place.
    return m_pSendBuffer != nullptr ? m_pSendBuffer + m_StreamSizes.cbHeader : nullptr;
}

// nLength goes in as the plain byte count and comes back as the record's length. With a 5-byte
// header, 100 bytes of data and a 20-byte trailer it becomes 125, and the record starts at
// m_pSendBuffer. Too many bytes or a failure give 0 and null.
const BYTE* CSSL::Encrypt(DWORD& nLength)
{
    if (m_pSendBuffer == nullptr || nLength > m_StreamSizes.cbMaximumMessage)
    {
        nLength = 0;
        return nullptr;
    }
    SecBuffer buffers[4] = {
        {m_StreamSizes.cbHeader, SECBUFFER_STREAM_HEADER, m_pSendBuffer},
        {nLength, SECBUFFER_DATA, m_pSendBuffer + m_StreamSizes.cbHeader},
        {m_StreamSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, m_pSendBuffer + m_StreamSizes.cbHeader + nLength},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (FAILED(SecurityInterface()->EncryptMessage(&m_hContext, 0, &desc, 0)))
    {
        nLength = 0;
        return nullptr;
    }
    nLength = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    return m_pSendBuffer;
}

char* CSSL::ReceiveTail(DWORD& nLength)
{
    // The room after the ciphertext already held; a full buffer gives 0.
    nLength = static_cast<DWORD>(TLS_RECV_BUFFER_SIZE - m_nRecvLength);
    return reinterpret_cast<char*>(m_pRecvBuffer + m_nRecvLength);
}

void CSSL::AddReceived(DWORD nBytes)
{
    // New ciphertext starts where the last receive ended; plain bytes still pending before it
    // stay where they are.
    if (m_pCipherStart == nullptr)
        m_pCipherStart = m_pRecvBuffer + m_nRecvLength;
    m_nRecvLength += static_cast<int>(nBytes);
}

void CSSL::DiscardBuffered()
{
    // Drops held ciphertext and pending plain bytes; the context and credentials are kept.
    m_nRecvLength = 0;
    m_pCipherStart = nullptr;
    m_pPending = nullptr;
    m_nPending = 0;
}

void CSSL::Shutdown()
{
    PSecurityFunctionTableW pTable = SecurityInterface();
    if (m_bEstablished && pTable != nullptr)
    {
        // Applying SCHANNEL_SHUTDOWN and then calling InitializeSecurityContextW makes the package
        // produce the close-notice token, which is queued like a handshake token.
        DWORD dwType = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof(dwType), SECBUFFER_TOKEN, &dwType};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        if (pTable->ApplyControlToken(&m_hContext, &controlDesc) == SEC_E_OK)
        {
            SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outToken};
            ULONG nAttributes = 0;
            pTable->InitializeSecurityContextW(&m_hCredentials, &m_hContext, nullptr,
                                               NetworkLibrary::kTlsRequestFlags, 0, SECURITY_NATIVE_DREP,
                                               nullptr, 0, nullptr, &outDesc, &nAttributes, nullptr);
            if (outToken.cbBuffer != 0 && outToken.pvBuffer != nullptr)
                QueueToken(outToken);
            else
                FreeTokenBuffer(outToken.pvBuffer);
        }
        m_bEstablished = FALSE;
    }
    // The context is deleted whether or not the notice went out; credentials stay for the next
    // Handshake.
    DeleteContext();
}

} // namespace YNetwork
