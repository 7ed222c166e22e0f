/*
 * Runs TLS over a blocking socket through SChannel's security function table. CreateSSLContext
 * loads the table and acquires credentials. SSLConnect then runs the handshake, feeding received
 * ciphertext to InitializeSecurityContextW and sending the tokens it produces, checks the server
 * certificate and sizes the send buffer. The caller must set `established` before SSLSend or
 * SSLRecv will move data. SSLSend encrypts one record at a time into sendBuffer. SSLRecv decrypts
 * records in place inside receiveBuffer and hands the plaintext out across calls through
 * pendingPlain and pendingLength. SSLClose sends close_notify, frees the context and closes the
 * socket.
 */
#include "BlockingTls.h"

#include "ServerCertificateCheck.h"
#include "TlsCredentials.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace NetworkLibrary
{

namespace
{
void DeleteContext(SSL_CONTEXT& c) noexcept
{
    // Only a valid handle is deleted, and the handle is then invalidated, so a second call
    // (FreeSSLContext after a failed SSLConnect) does nothing.
    if (SecIsValidHandle(&c.context) && c.table != nullptr)
        c.table->DeleteSecurityContext(&c.context);
    SecInvalidateHandle(&c.context);
}

// Sends a token the package allocated, then frees it. False when the send failed.
bool SendAndFreeToken(SOCKET s, SSL_CONTEXT& c, SecBuffer& token, const CRequestDeadline* deadline) noexcept
{
    bool sent = true;
    // An allocated token is freed even when it is empty. The pointer is cleared, so a later
    // FreeToken on the same buffer frees nothing twice.
    if (token.pvBuffer != nullptr)
    {
        if (token.cbBuffer > 0)
            sent = SendWhole(s, static_cast<const char*>(token.pvBuffer), static_cast<int>(token.cbBuffer),
                             deadline);
        c.table->FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
    }
    return sent;
}

void FreeToken(SSL_CONTEXT& c, SecBuffer& token) noexcept
{
    if (token.pvBuffer != nullptr)
        c.table->FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
}

// Ends SSLRecv with `value`: forgets any ciphertext and plaintext held. Keeps the socket
// error of the receive that ended it, so a caller can tell a time-out from an end.
int EndReceive(SSL_CONTEXT& c, int value) noexcept
{
    const int error = ::WSAGetLastError();
    // Everything held is dropped, so pending plaintext and ciphertext not yet decrypted are both
    // lost. A later SSLRecv starts from an empty buffer or ends at once, because `established` is
    // false.
    c.cipherStart = nullptr;
    c.pendingPlain = nullptr;
    c.pendingLength = 0;
    c.receiveLength = 0;
    ::WSASetLastError(error);
    return value;
}

// Appends one receive behind the ciphertext held. Returns what recv returned.
int ReceiveMore(SOCKET s, SSL_CONTEXT& c, const CRequestDeadline* deadline) noexcept
{
    // Reads only into the space behind the bytes already held, so a receive never writes past the
    // 1 MiB buffer.
    const int received = BoundedRecv(s, reinterpret_cast<char*>(c.receiveBuffer.get()) + c.receiveLength,
                                     kTlsReceiveBufferSize - c.receiveLength, deadline);
    if (received > 0)
        c.receiveLength += received;
    return received;
}
} // namespace

SSL_CONTEXT* CreateSSLContext() noexcept
{
    SSL_CONTEXT* c = new (std::nothrow) SSL_CONTEXT();
    if (c == nullptr)
        return nullptr;
    c->table = GetBlockingSecurityInterface();
    // A failure at either step frees the partly built context through FreeSSLContext, which skips
    // handles that were never set.
    if (c->table == nullptr || AcquireTlsCredentials(c->table, c->credentials) != SEC_E_OK)
    {
        FreeSSLContext(c);
        return nullptr;
    }
    return c;
}

void FreeSSLContext(SSL_CONTEXT* c) noexcept
{
    if (c == nullptr)
        return;
    DeleteContext(*c);
    if (SecIsValidHandle(&c->credentials) && c->table != nullptr)
        c->table->FreeCredentialsHandle(&c->credentials);
    delete c;
}

SECURITY_STATUS SSLConnect(SOCKET s, SSL_CONTEXT* c, const wchar_t* host,
                           const CRequestDeadline* deadline) noexcept
{
    if (c == nullptr || c->table == nullptr || host == nullptr || !SecIsValidHandle(&c->credentials))
        return SEC_E_INTERNAL_ERROR;
    PSecurityFunctionTableW table = c->table;

    SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    TimeStamp expiry = {};
    // The first call has no input and produces the opening token, with `host` as the target name.
    // Only SEC_I_CONTINUE_NEEDED goes on; any other status fails, and an early SEC_E_OK is
    // reported as SEC_E_INTERNAL_ERROR.
    SECURITY_STATUS status = table->InitializeSecurityContextW(
        &c->credentials, nullptr, const_cast<wchar_t*>(host), kTlsRequestFlags, 0, SECURITY_NATIVE_DREP,
        nullptr, 0, &c->context, &outputDesc, &attributes, &expiry);
    if (status != SEC_I_CONTINUE_NEEDED)
    {
        FreeToken(*c, output);
        if (status != SEC_E_OK)
        {
            // A failed first call may not have set the handle, so it is invalidated before
            // DeleteContext runs.
            SecInvalidateHandle(&c->context); // two statements in MinGW's headers
        }
        DeleteContext(*c);
        return status == SEC_E_OK ? SEC_E_INTERNAL_ERROR : status;
    }
    if (!SendAndFreeToken(s, *c, output, deadline))
    {
        DeleteContext(*c);
        return SEC_E_INTERNAL_ERROR;
    }

    // The receive buffer stays with the context after the handshake: SSLRecv later decrypts inside
    // it.
    c->receiveBuffer.reset(new (std::nothrow) unsigned char[kTlsReceiveBufferSize]);
    if (!c->receiveBuffer)
    {
        DeleteContext(*c);
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    c->receiveLength = 0;
    c->cipherStart = nullptr;

    SecBuffer input[2] = {};
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS)
    {
        // A receive happens when nothing is held or the package needs more of a message.
        // Otherwise, bytes kept as extra from the previous round are fed in first, with no read
        // from the socket.
        if (c->receiveLength == 0 || status == SEC_E_INCOMPLETE_MESSAGE)
        {
            if (ReceiveMore(s, *c, deadline) <= 0)
            {
                DeleteContext(*c);
                return SEC_E_INTERNAL_ERROR;
            }
        }

        input[0] = {static_cast<ULONG>(c->receiveLength), SECBUFFER_TOKEN, c->receiveBuffer.get()};
        // The empty second buffer is where SChannel reports SECBUFFER_EXTRA: received bytes past
        // the message it consumed.
        input[1] = {0, SECBUFFER_EMPTY, nullptr};
        SecBufferDesc inputDesc = {SECBUFFER_VERSION, 2, input};
        output = {0, SECBUFFER_TOKEN, nullptr};
        // Later rounds pass the existing context and no target name, and receive no new handle.
        status = table->InitializeSecurityContextW(&c->credentials, &c->context, nullptr, kTlsRequestFlags, 0,
                                                   SECURITY_NATIVE_DREP, &inputDesc, 0, nullptr, &outputDesc,
                                                   &attributes, &expiry);

        // The token of an error carries the TLS alert for the server.
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR)))
        {
            if (!SendAndFreeToken(s, *c, output, deadline))
            {
                DeleteContext(*c);
                return SEC_E_INTERNAL_ERROR;
            }
        }
        // Frees a token that was not sent, for example on a failure without
        // ISC_RET_EXTENDED_ERROR. A sent token was already cleared by SendAndFreeToken.
        FreeToken(*c, output);

        if (status == SEC_E_OK)
            break;
        // receiveLength is kept, so the next round's receive appends to the partial message.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            continue;
        if (status != SEC_I_CONTINUE_NEEDED)
        {
            // An error, or the server asks for a client certificate, which this client never has.
            DeleteContext(*c);
            return status;
        }
        // The extra bytes belong to the next handshake message and move to the buffer's front.
        // With receiveLength 3000 and 200 extra, bytes 2800 to 2999 become 0 to 199, and
        // receiveLength becomes 200.
        if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0)
        {
            std::memmove(c->receiveBuffer.get(),
                         c->receiveBuffer.get() + c->receiveLength - input[1].cbBuffer, input[1].cbBuffer);
            c->receiveLength = static_cast<int>(input[1].cbBuffer);
        }
        else
        {
            c->receiveLength = 0;
        }
    }

    // SChannel may not have checked the certificate (some implementations accept any), so the
    // chain and the name are checked here, before a byte of the request goes out.
    const DWORD certificateError = CheckServerCertificate(table, c->context, host);
    if (certificateError != 0)
    {
        DeleteContext(*c);
        return static_cast<SECURITY_STATUS>(certificateError);
    }

    // Bytes past the final handshake message are already application records. They are kept at
    // cipherStart, so the first SSLRecv decrypts them before it reads the socket.
    if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0)
    {
        std::memmove(c->receiveBuffer.get(), c->receiveBuffer.get() + c->receiveLength - input[1].cbBuffer,
                     input[1].cbBuffer);
        c->receiveLength = static_cast<int>(input[1].cbBuffer);
        c->cipherStart = c->receiveBuffer.get();
    }
    else
    {
        c->receiveLength = 0;
        c->cipherStart = nullptr;
    }

    // The stream sizes fix each record's header, trailer and largest message; SSLSend and the send
    // buffer depend on them.
    status = table->QueryContextAttributesW(&c->context, SECPKG_ATTR_STREAM_SIZES, &c->sizes);
    if (status != SEC_E_OK)
        return status;
    // Room for exactly one whole record.
    c->sendBuffer.reset(
        new (std::nothrow) unsigned char[c->sizes.cbHeader + c->sizes.cbMaximumMessage + c->sizes.cbTrailer]);
    return c->sendBuffer ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
}

int SSLSend(SOCKET s, SSL_CONTEXT* c, const char* data, int length, const CRequestDeadline* deadline) noexcept
{
    // A null context means a plain connection: the send's own result is returned.
    if (c == nullptr)
    {
        const int sent = BoundedSend(s, data, length, deadline);
        return sent == SOCKET_ERROR ? -1 : sent;
    }
    if (length < 0 || !c->sendBuffer || !c->established)
        return -1;
    if (length == 0)
        return 0;

    // At most one record per call. With length 40000 and cbMaximumMessage 16384, the call sends
    // 16384 and returns it, and the caller sends the rest in later calls.
    const ULONG piece = std::min(static_cast<ULONG>(length), c->sizes.cbMaximumMessage);
    unsigned char* header = c->sendBuffer.get();
    unsigned char* body = header + c->sizes.cbHeader;
    // The data is copied behind the header space because EncryptMessage encrypts in place and
    // writes the header and trailer around it.
    std::memcpy(body, data, piece);

    SecBuffer buffers[4] = {
        {c->sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
        {piece, SECBUFFER_DATA, body},
        {c->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    if (FAILED(c->table->EncryptMessage(&c->context, 0, &desc, 0)))
        return -1;

    // The record's size is read from the buffers after EncryptMessage, which may have written a
    // trailer shorter than cbTrailer.
    const ULONG record = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!SendWhole(s, reinterpret_cast<const char*>(header), static_cast<int>(record), deadline))
    {
        // A record only partly sent leaves the session unusable, so later sends fail and receives
        // end.
        c->established = false;
        return -1;
    }
    return static_cast<int>(piece);
}

int SSLRecv(SOCKET s, SSL_CONTEXT* c, char* buffer, int length, const CRequestDeadline* deadline) noexcept
{
    if (c == nullptr)
    {
        const int received = BoundedRecv(s, buffer, length, deadline);
        return received == SOCKET_ERROR ? -1 : received;
    }
    if (buffer == nullptr || length <= 0 || !c->receiveBuffer)
        return -1;

    int copied = 0;
    for (;;)
    {
        // Plaintext left from an earlier decryption is served first. If the caller's buffer fills,
        // the rest stays pending for the next call.
        if (c->pendingLength > 0)
        {
            const int piece = std::min(c->pendingLength, length - copied);
            std::memcpy(buffer + copied, c->pendingPlain, static_cast<size_t>(piece));
            copied += piece;
            c->pendingPlain += piece;
            c->pendingLength -= piece;
            if (c->pendingLength > 0)
                return copied;
        }

        // Once the session has ended, only plaintext already decrypted is handed out; after that
        // the result is 0.
        if (!c->established)
            return copied > 0 ? copied : EndReceive(*c, 0);

        if (c->cipherStart == nullptr)
        {
            // Never block for more while holding plaintext for the caller.
            if (copied > 0)
                return copied;
            // Nothing undecrypted is held and pendingLength is 0 here, so the buffer can start
            // again from the front.
            c->receiveLength = 0;
            const int received = ReceiveMore(s, *c, deadline);
            // 0 means the peer closed the connection and gives 0. A failure gives -1, and
            // EndReceive keeps the receive's socket error.
            if (received <= 0)
            {
                c->established = false;
                return EndReceive(*c, received == 0 ? 0 : -1);
            }
            c->cipherStart = c->receiveBuffer.get();
        }

        unsigned char* const bufferStart = c->receiveBuffer.get();
        // The number of undecrypted bytes from cipherStart to the end of the data held.
        const int cipherLength = c->receiveLength - static_cast<int>(c->cipherStart - bufferStart);
        SecBuffer buffers[4] = {
            {static_cast<ULONG>(cipherLength), SECBUFFER_DATA, c->cipherStart},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        // DecryptMessage works in place, so the plaintext it returns points into receiveBuffer.
        // That plaintext must be handed out before the buffer is reused, which is why a receive
        // only happens with nothing pending.
        const SECURITY_STATUS status = c->table->DecryptMessage(&c->context, &desc, 0, nullptr);

        if (status == SEC_E_INCOMPLETE_MESSAGE)
        {
            if (copied > 0)
                return copied;
            // The buffer is full but the record is still incomplete. If the record starts at the
            // front, it is longer than the buffer. Otherwise the partial record moves to the
            // front: a cipherStart at offset 1048000 moves its 576 bytes to offset 0.
            if (c->receiveLength == kTlsReceiveBufferSize)
            {
                if (c->cipherStart == bufferStart)
                {
                    ::WSASetLastError(SEC_E_INCOMPLETE_MESSAGE);
                    return EndReceive(*c, -1); // no record is that long
                }
                std::memmove(bufferStart, c->cipherStart, static_cast<size_t>(cipherLength));
                c->receiveLength = cipherLength;
                c->cipherStart = bufferStart;
            }
            const int received = ReceiveMore(s, *c, deadline);
            if (received <= 0)
            {
                c->established = false;
                return EndReceive(*c, received == 0 ? 0 : -1);
            }
            continue;
        }

        const SecBuffer* data = nullptr;
        const SecBuffer* extra = nullptr;
        // The first DATA buffer and the first EXTRA buffer are taken from the three buffers after
        // the first.
        for (int i = 1; i < 4; ++i)
        {
            if (data == nullptr && buffers[i].BufferType == SECBUFFER_DATA)
                data = &buffers[i];
            if (extra == nullptr && buffers[i].BufferType == SECBUFFER_EXTRA)
                extra = &buffers[i];
        }

        // The server's close_notify: SEC_I_CONTEXT_EXPIRED, or under some SChannels a
        // successful decryption without any data.
        if (status == SEC_I_CONTEXT_EXPIRED || status == SEC_I_RENEGOTIATE ||
            (status == SEC_E_OK && data == nullptr))
        {
            c->established = false;
            c->cipherStart = nullptr;
            return copied > 0 ? copied : EndReceive(*c, 0);
        }
        if (status != SEC_E_OK)
        {
            if (copied > 0)
                return copied;
            ::WSASetLastError(status);
            return EndReceive(*c, -1);
        }

        // The plaintext stays inside receiveBuffer; the next round of the loop copies it out.
        c->pendingPlain = static_cast<unsigned char*>(data->pvBuffer);
        c->pendingLength = static_cast<int>(data->cbBuffer);
        // Extra bytes are further records at the tail of the data held. With receiveLength 5000
        // and 1200 extra, cipherStart points to offset 3800; with none, it is null and the next
        // round reads the socket.
        c->cipherStart = (extra != nullptr && extra->cbBuffer > 0)
                             ? bufferStart + c->receiveLength - static_cast<int>(extra->cbBuffer)
                             : nullptr;
    }
}

void SSLClose(SOCKET s, SSL_CONTEXT* c, const CRequestDeadline* deadline) noexcept
{
    if (c != nullptr && c->established && SecIsValidHandle(&c->context) && c->table != nullptr)
    {
        DWORD shutdownToken = SCHANNEL_SHUTDOWN;
        SecBuffer control = {sizeof(shutdownToken), SECBUFFER_TOKEN, &shutdownToken};
        SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
        // After SCHANNEL_SHUTDOWN is applied, the next InitializeSecurityContextW produces the
        // close_notify alert as its output token.
        if (c->table->ApplyControlToken(&c->context, &controlDesc) == SEC_E_OK)
        {
            SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output};
            ULONG attributes = 0;
            TimeStamp expiry = {};
            const SECURITY_STATUS status = c->table->InitializeSecurityContextW(
                &c->credentials, &c->context, nullptr, kTlsRequestFlags, 0, SECURITY_NATIVE_DREP, nullptr, 0,
                nullptr, &outputDesc, &attributes, &expiry);
            // The alert goes out only with a socket and a call that did not fail. It is sent
            // within the deadline.
            if (s != INVALID_SOCKET && !FAILED(status))
                SendAndFreeToken(s, *c, output, deadline);
            FreeToken(*c, output);
        }
        c->established = false;
    }
    // The context is freed and the socket closed on every path, whether or not close_notify was
    // sent.
    FreeSSLContext(c);
    if (s != INVALID_SOCKET)
        ::closesocket(s);
}

} // namespace NetworkLibrary
